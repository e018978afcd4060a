/*
 * Configures the shared updater with this chip's prefix, version pattern, image path, reset pin
 * and programmer.
 */
#include "hal/Lt9611uxcFirmwareUpdater.h"

#include "hal/Lt9611uxcFlash.h"

Lt9611uxcFirmwareUpdater::Lt9611uxcFirmwareUpdater(GpioController& gpio, const DataConvertor& convertor)
    : LtFirmwareUpdater(gpio, convertor, {PREFIX, VERSION_PATTERN, IMAGE_FILE, RESET_PIN, LT9611UX_Firmware_Upgrade})
{
}
