#pragma once
// One row of the parameter list UsbDevice (list instance ".1"), which whichever USB/IP side runs
// creates: a published device with its connection switch, front-panel port, type, ids, bus id
// and strings. The row instance is derived from the bus id (GetOidFromBusid).
#include "usb/UsbDeviceTypes.h"

#include "csf/CParam.h"

#include <string>

struct UsbDeviceRow_t {
    int connect = 1;
    int port = 0;
    UsbDeviceType_e type = USB_DEVICE_TYPE_NOT_SUPPORTED;
    int vendorId = 0;
    int productId = 0;
    std::string busId;
    std::string manufacturer; // empty when the device names none
    std::string product;
};

inline constexpr const char* USB_DEVICE_LIST = "UsbDevice";
inline constexpr const char* USB_DEVICE_LIST_INSTANCE = ".1";

// The row as inserted for a device just published.
UsbDeviceRow_t MakeUsbDeviceRow(const UsbDeviceInfo_t& info, const std::string& manufacturer,
                                const std::string& product);
// Its variables by name, each as decimal or plain text, ready for the row's insertion.
CSF::CParam UsbDeviceRowData(const UsbDeviceRow_t& row);
