#pragma once
// The vocabulary of the USB extension: a device model's identity, the kind of device taken from
// its first interface, and one attached device as the monitors report it. Plain values.
#include <cstdint>
#include <string>

struct UsbDeviceId_t {
    uint16_t vendorId = 0;
    uint16_t productId = 0;

    bool operator==(const UsbDeviceId_t& other) const
    {
        return vendorId == other.vendorId && productId == other.productId;
    }
    bool operator!=(const UsbDeviceId_t& other) const { return !(*this == other); }
};

// Also published as usbdeviceType and used for the kinds of gadget functions.
enum UsbDeviceType_e {
    USB_DEVICE_TYPE_NOT_SUPPORTED = 0,
    USB_DEVICE_TYPE_HID_KEYBOARD = 1,
    USB_DEVICE_TYPE_HID_MOUSE = 2,
    USB_DEVICE_TYPE_VIDEO = 3,
    USB_DEVICE_TYPE_AUDIO = 4,
    USB_DEVICE_TYPE_HID_OTHER = 5,
};

struct UsbDeviceInfo_t {
    UsbDeviceId_t id;
    uint8_t busNumber = 0;
    uint8_t deviceAddress = 0;
    // The kernel's name of the device ("1-1.2"): the key of rows, udev reports and USB/IP binds.
    std::string busId;
    UsbDeviceType_e type = USB_DEVICE_TYPE_NOT_SUPPORTED;
};
