/*
 * Plugs the LT86121EX's name prefix, version pattern, image file and reset pin into
 * LtFirmwareUpdater, which programs through the driver table's upgrade slot.
 */
#include "hal/Lt86121exFirmwareUpdater.h"

#include "hal/Lt86121exFlash.h"

namespace {

int UpgradeFirmware(const char* imagePath, const uint8_t* version)
{
    return lt86121ex_get_driver_address_table()->fw_upgrade(imagePath, version);
}

} // namespace

Lt86121exFirmwareUpdater::Lt86121exFirmwareUpdater(GpioController& gpio, const DataConvertor& convertor)
    : LtFirmwareUpdater(gpio, convertor, {PREFIX, VERSION_PATTERN, IMAGE_FILE, RESET_PIN, UpgradeFirmware})
{
}
