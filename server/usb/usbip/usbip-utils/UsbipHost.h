#pragma once
// The export side's work on the kernel's usbip-host driver: releasing a device from its driver
// and binding it to usbip-host, and the reverse. Devices are looked up by bus id in
// "/sys/bus/usb/devices" under the device root. Bind and unbind take no lock of their own; the
// export side calls them from one thread. A failed bind leaves no match_busid entry behind.
#include <string>

// 0, or -1 after an error message.
int usbip_bind_device(const char* busid);
int usbip_unbind_device(const char* busid);
// Writes "add <bus id>" or "del <bus id>" to usbip-host's match_busid: 0 or -1.
int modify_match_busid(const char* busid, int add);

namespace UsbipUtils {

struct SysfsDevice_t {
    std::string path;   // the real path, as the kernel names it ("/sys/devices/...")
    std::string driver; // empty when no driver holds it
};

// Looks a USB device up by bus id; false when there is none or the bus id could name anything
// outside the devices directory.
bool FindUsbDevice(const std::string& busId, SysfsDevice_t& device);

} // namespace UsbipUtils
