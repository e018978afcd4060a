#pragma once
// Start-up firmware update of the LT86121EX: "LT86121EX..." images, "/tmp/lt86121ex.bin",
// reset on MIO pin 23; programmed through the flash programmer's entry-point table.
#include "hal/LtFirmwareUpdater.h"

class Lt86121exFirmwareUpdater : public LtFirmwareUpdater {
public:
    static constexpr const char* PREFIX = "LT86121EX";
    static constexpr const char* VERSION_PATTERN = "LT86121EX_V%d.%d_%*[^_]";
    static constexpr const char* IMAGE_FILE = "/tmp/lt86121ex.bin";
    static constexpr uint32_t RESET_PIN = 23;

    Lt86121exFirmwareUpdater(GpioController& gpio, const DataConvertor& convertor);
};
