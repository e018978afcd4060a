#include "usb/UsbDeviceIdentity.h"

#include "libuac/uac_context.h"
#include "libuac/uac_device.h"
#include "usb/HidApi.h"
#include "usb/UvcLib.h"
#include "xp/DeviceRoot.h"

#include <hidapi/hidapi.h>

#include <cstdio>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr uint8_t CLASS_AUDIO = 1;
constexpr uint8_t CLASS_HID = 3;
constexpr uint8_t CLASS_VIDEO = 14;
constexpr uint8_t HID_PROTOCOL_NONE = 0;
constexpr uint8_t HID_PROTOCOL_KEYBOARD = 1;
constexpr uint8_t HID_PROTOCOL_MOUSE = 2;

// The host connector sits behind an internal hub on bus 1; the front ports count the hub's
// ports backwards.
constexpr size_t SHORTEST_PORTED_BUS_ID = 5;
constexpr const char* FRONT_PORT_2_PATH = "1-1.1";
constexpr const char* FRONT_PORT_1_PATH = "1-1.2";
// "1-1.2" <-> ".1.1.2": the dash sits at index 1 of a one-digit bus's id.
constexpr size_t OID_DASH_INDEX = 2;
constexpr size_t BUSID_DASH_INDEX = 1;

UsbDeviceType_e HidType(uint8_t protocol)
{
    switch (protocol) {
    case HID_PROTOCOL_NONE: return USB_DEVICE_TYPE_HID_OTHER;
    case HID_PROTOCOL_KEYBOARD: return USB_DEVICE_TYPE_HID_KEYBOARD;
    case HID_PROTOCOL_MOUSE: return USB_DEVICE_TYPE_HID_MOUSE;
    default: return USB_DEVICE_TYPE_NOT_SUPPORTED;
    }
}

} // namespace

UsbDeviceType_e GetUsbDeviceType(uint8_t interfaceClass, uint8_t interfaceProtocol)
{
    switch (interfaceClass) {
    case CLASS_HID: return HidType(interfaceProtocol);
    case CLASS_VIDEO: return USB_DEVICE_TYPE_VIDEO;
    case CLASS_AUDIO: return USB_DEVICE_TYPE_AUDIO;
    default: return USB_DEVICE_TYPE_NOT_SUPPORTED;
    }
}

int GetUsbDevicePort(std::string busId)
{
    if (busId.size() < SHORTEST_PORTED_BUS_ID) {
        return 0;
    }
    // A substring search on purpose: a device behind a further hub takes the port of its jack.
    if (busId.find(FRONT_PORT_2_PATH) != std::string::npos) {
        return 2;
    }
    if (busId.find(FRONT_PORT_1_PATH) != std::string::npos) {
        return 1;
    }
    return 0;
}

CSF::COid GetOidFromBusid(const std::string& busId)
{
    // Row instances also come from clients, so a text too short for the mapping gives nothing
    // instead of an index past its end.
    std::string text = "." + busId;
    if (text.size() <= OID_DASH_INDEX) {
        return CSF::COid();
    }
    text[OID_DASH_INDEX] = '.';
    return CSF::COid(text);
}

std::string GetBusidFromOid(const CSF::COid& oid)
{
    const std::string& text = oid.OidStr();
    if (text.size() <= BUSID_DASH_INDEX + 1) {
        return std::string();
    }
    std::string busId = text.substr(1);
    busId[BUSID_DASH_INDEX] = '-';
    return busId;
}

bool HasHidFunctions(const UsbDeviceId_t& id)
{
    HidApi& hid = HidApi::Get();
    hid_device_info* list = hid.Enumerate(id.vendorId, id.productId);
    if (list == nullptr) {
        return false;
    }
    hid.FreeEnumeration(list);
    return true;
}

bool HasUvcFunctions(const UsbDeviceId_t& id)
{
    UvcLib& uvc = UvcLib::Get();
    uvc_context* context = nullptr;
    if (uvc.Init(&context) < 0) {
        std::printf("uvc_init failed\n");
        return false;
    }
    uvc_device* device = nullptr;
    const bool found = uvc.FindDevice(context, &device, id.vendorId, id.productId, nullptr) >= 0 && device != nullptr;
    if (found) {
        uvc.UnrefDevice(device);
    }
    uvc.Exit(context);
    return found;
}

bool HasUacFunctions(const UsbDeviceId_t& id)
{
    // The library's exceptions go to the caller; the context and list are released either way.
    auto context = uac::uac_context::create();
    for (const auto& device : context->get_device_list()) {
        if (device->get_vendor_id() == id.vendorId && device->get_product_id() == id.productId) {
            return true;
        }
    }
    return false;
}

bool ResetUsbDevice(uint8_t busNumber, uint8_t deviceAddress)
{
    char path[32];
    std::snprintf(path, sizeof(path), "/dev/bus/usb/%03d/%03d", busNumber, deviceAddress);
    const int fd = ::open(XP::DeviceRoot::Resolve(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("Open dev %s failed\n", path);
        return false;
    }
    if (::ioctl(fd, USBDEVFS_RESET, 0) < 0) {
        std::printf("Error in ioctl\n");
        ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}
