#pragma once
// The values the USB host seam speaks in: descriptors as the host library parses them (the
// class-specific bytes of each level kept as they came from the device), result codes and
// transfer states. The numbers are libusb's, so a code passes through the seam unchanged and a
// caller may report it as the library's own.
#include <cstdint>
#include <vector>

enum UsbHostResult_e : int {
    USB_HOST_SUCCESS = 0,
    USB_HOST_ERROR_IO = -1,
    USB_HOST_ERROR_INVALID_PARAM = -2,
    USB_HOST_ERROR_ACCESS = -3,
    USB_HOST_ERROR_NO_DEVICE = -4,
    USB_HOST_ERROR_NOT_FOUND = -5,
    USB_HOST_ERROR_BUSY = -6,
    USB_HOST_ERROR_TIMEOUT = -7,
    USB_HOST_ERROR_OVERFLOW = -8,
    USB_HOST_ERROR_PIPE = -9,
    USB_HOST_ERROR_INTERRUPTED = -10,
    USB_HOST_ERROR_NO_MEM = -11,
    USB_HOST_ERROR_NOT_SUPPORTED = -12,
    USB_HOST_ERROR_OTHER = -99,
};

enum UsbTransferStatus_e : int {
    USB_TRANSFER_COMPLETED = 0,
    USB_TRANSFER_ERROR = 1,
    USB_TRANSFER_TIMED_OUT = 2,
    USB_TRANSFER_CANCELLED = 3,
    USB_TRANSFER_STALL = 4,
    USB_TRANSFER_NO_DEVICE = 5,
    USB_TRANSFER_OVERFLOW = 6,
};

enum UsbHotplugEvent_e : int {
    USB_HOTPLUG_ARRIVED = 1,
    USB_HOTPLUG_LEFT = 2,
};

// Endpoint attribute bits 0-1.
enum UsbTransferType_e : uint8_t {
    USB_TRANSFER_TYPE_CONTROL = 0,
    USB_TRANSFER_TYPE_ISOCHRONOUS = 1,
    USB_TRANSFER_TYPE_BULK = 2,
    USB_TRANSFER_TYPE_INTERRUPT = 3,
};

struct UsbDeviceDescriptor_t {
    uint8_t bLength = 0;
    uint8_t bDescriptorType = 0;
    uint16_t bcdUSB = 0;
    uint8_t bDeviceClass = 0;
    uint8_t bDeviceSubClass = 0;
    uint8_t bDeviceProtocol = 0;
    uint8_t bMaxPacketSize0 = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
    uint8_t bNumConfigurations = 0;
};

struct UsbEndpointDescriptor_t {
    uint8_t bEndpointAddress = 0;
    uint8_t bmAttributes = 0;
    uint16_t wMaxPacketSize = 0;
    uint8_t bInterval = 0;
    std::vector<uint8_t> extra; // class-specific descriptors following the endpoint
};

struct UsbInterfaceDescriptor_t {
    uint8_t bInterfaceNumber = 0;
    uint8_t bAlternateSetting = 0;
    uint8_t bNumEndpoints = 0;
    uint8_t bInterfaceClass = 0;
    uint8_t bInterfaceSubClass = 0;
    uint8_t bInterfaceProtocol = 0;
    uint8_t iInterface = 0;
    std::vector<UsbEndpointDescriptor_t> endpoints;
    std::vector<uint8_t> extra; // class-specific descriptors between the interface and its endpoints
};

// One interface: its alternate settings in descriptor order.
struct UsbInterface_t {
    std::vector<UsbInterfaceDescriptor_t> altsettings;
};

struct UsbConfigDescriptor_t {
    uint16_t wTotalLength = 0;
    uint8_t bNumInterfaces = 0;
    uint8_t bConfigurationValue = 0;
    uint8_t iConfiguration = 0;
    uint8_t bmAttributes = 0;
    uint8_t MaxPower = 0;
    std::vector<UsbInterface_t> interfaces;
    std::vector<uint8_t> extra;
};

// The setup stage of a control transfer.
struct UsbControlSetup_t {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
};
