#pragma once
// Start-up firmware update of the LT8668SX: "LT8668SX..." images, "/tmp/lt8668sx.bin", reset
// on MIO pin 0; programmed through the flash programmer's entry-point table.
#include "hal/LtFirmwareUpdater.h"

class Lt8668sxFirmwareUpdater : public LtFirmwareUpdater {
public:
    static constexpr const char* PREFIX = "LT8668SX";
    static constexpr const char* VERSION_PATTERN = "LT8668SX_HDMI+TypeC_To_2Port_DSI_V%d.%d_%*[^_]";
    static constexpr const char* IMAGE_FILE = "/tmp/lt8668sx.bin";
    static constexpr uint32_t RESET_PIN = 0;

    Lt8668sxFirmwareUpdater(GpioController& gpio, const DataConvertor& convertor);
};
