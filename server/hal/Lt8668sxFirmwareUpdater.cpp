/*
 * Binds the generic start-up firmware updater to the LT8668SX: its image prefix, version pattern,
 * image file, reset pin and the programmer's firmware entry point.
 */
#include "hal/Lt8668sxFirmwareUpdater.h"

#include "hal/Lt8668sxFlash.h"

namespace {

int UpgradeFirmware(const char* imagePath, const uint8_t* version)
{
    return lt8668sx_get_driver_address_table()->fw_upgrade(RTEMS_UPDATE_FW, imagePath, version);
}

} // namespace

Lt8668sxFirmwareUpdater::Lt8668sxFirmwareUpdater(GpioController& gpio, const DataConvertor& convertor)
    : LtFirmwareUpdater(gpio, convertor, {PREFIX, VERSION_PATTERN, IMAGE_FILE, RESET_PIN, UpgradeFirmware})
{
}
