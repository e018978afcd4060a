#pragma once
// The device record of the USB/IP protocol as the host library hands it around, and the codes
// shared by both sides. The record is 312 bytes in the order it travels on the wire; integers
// are in host order except between a pack to network order and its send.
// Speeds are the kernel's own (enum usb_device_speed); the vhci attach takes them.
#include <cstdint>
#include <linux/usb/ch9.h>

constexpr int SYSFS_PATH_MAX = 256;
constexpr int SYSFS_BUS_ID_SIZE = 32;

struct usbip_usb_device {
    char path[SYSFS_PATH_MAX];
    char busid[SYSFS_BUS_ID_SIZE];
    uint32_t busnum;
    uint32_t devnum;
    uint32_t speed;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bConfigurationValue;
    uint8_t bNumConfigurations;
    uint8_t bNumInterfaces;
};
static_assert(sizeof(usbip_usb_device) == 312, "the device record is 312 bytes on the wire");

// The interface record; travels unchanged (single bytes only).
struct usbip_usb_interface {
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t padding;
};

// Reply statuses of the protocol.
enum {
    ST_OK = 0x00,
    ST_NA = 0x01,
    ST_DEV_BUSY = 0x02,
    ST_DEV_ERR = 0x03,
    ST_NODEV = 0x04,
    ST_ERROR = 0x05,
};

// The text of a reply status; "unknown op_common status" for codes outside the protocol.
const char* usbip_op_common_status_string(int status);
