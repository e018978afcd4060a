#pragma once
// What one UAC1 gadget function relays: which directions the device has, the format chosen for
// each and the device it stands for. A plain value, copied into each function.
#include "usb/StreamFormatInfo.h"
#include "usb/UsbDeviceTypes.h"

struct UacFuncConfig {
    bool micPresent = false;
    bool spkPresent = false;
    StreamFormatInfo micFormat;
    StreamFormatInfo spkFormat;
    UsbDeviceId_t device;
};
