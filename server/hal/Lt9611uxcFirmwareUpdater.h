#pragma once
// Start-up firmware update of the LT9611UXC: "LT9611UXC..." images with a three-part version,
// "/tmp/lt9611uxc.bin", reset on MIO pin 1; programmed by LT9611UX_Firmware_Upgrade.
#include "hal/LtFirmwareUpdater.h"

class Lt9611uxcFirmwareUpdater : public LtFirmwareUpdater {
public:
    static constexpr const char* PREFIX = "LT9611UXC";
    static constexpr const char* VERSION_PATTERN = "LT9611UXC_DSI_V%d.%d.%d_%*[^_]";
    static constexpr const char* IMAGE_FILE = "/tmp/lt9611uxc.bin";
    static constexpr uint32_t RESET_PIN = 1;

    Lt9611uxcFirmwareUpdater(GpioController& gpio, const DataConvertor& convertor);
};
