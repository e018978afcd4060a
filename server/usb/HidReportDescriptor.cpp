/*
 * Fetches the HID report descriptor of an interface named like "1-1.2:1.0". The name is checked
 * and split into a bus id and an interface number. The kernel's report_descriptor attribute of a
 * HID device bound under that interface is tried first. Only when that yields no bytes is a
 * GET_DESCRIPTOR control request sent through the USB host layer to a device with the same bus id.
 * Nothing stays open after a call, and the output vector is assigned only on success.
 */
#include "usb/HidReportDescriptor.h"

#include "usbhost/UsbHost.h"
#include "usbhost/UsbHostDevice.h"
#include "usbhost/UsbHostHandle.h"
#include "xp/DeviceRoot.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

constexpr const char* USB_DEVICES_DIR = "/sys/bus/usb/devices/";
// GET_DESCRIPTOR, standard request to an interface, device to host; the high byte of wValue
// is the descriptor type (0x22: HID report), wIndex the interface number.
constexpr uint8_t REQUEST_TYPE_IN_STANDARD_INTERFACE = 0x81;
constexpr uint8_t REQUEST_GET_DESCRIPTOR = 0x06;
constexpr uint16_t REPORT_DESCRIPTOR_VALUE = 0x2200;
// The kernel's limit of a HID report descriptor.
constexpr uint16_t MAX_DESCRIPTOR_SIZE = 4096;
constexpr unsigned CONTROL_TIMEOUT_MS = 1000;

struct InterfaceName_t {
    std::string busId; // "1-1.2"
    int interfaceNumber = 0;
};

// "1-1.2:1.0"; the path becomes part of a file name, so nothing else passes.
bool ParseInterfaceName(const std::string& path, InterfaceName_t& name)
{
    // colon is the first ':' and dot the last '.', so "1-1.2:1.0" gives busId "1-1.2" and
    // interface number 0 from the "0" after the last dot.
    const size_t colon = path.find(':');
    const size_t dot = path.rfind('.');
    // The name rejected here includes: characters other than digits, '-', '.' and ':'; no colon or
    // a leading one; no dot after the colon; a trailing dot; any ".."; or more than three
    // characters after the last dot. The last two rules leave stoi one to three digits, so it
    // cannot throw.
    if (path.empty() || path.find_first_not_of("0123456789-.:") != std::string::npos || colon == std::string::npos ||
        colon == 0 || dot == std::string::npos || dot < colon || dot + 1 >= path.size() ||
        path.find("..") != std::string::npos || dot + 4 < path.size() ||
        path.find_first_not_of("0123456789", dot + 1) != std::string::npos) {
        return false;
    }
    name.busId = path.substr(0, colon);
    name.interfaceNumber = std::stoi(path.substr(dot + 1));
    return true;
}

// The HID device the kernel bound to the interface is a subdirectory "0003:046D:C31C.0001".
bool ReadFromSysfs(const std::string& interfaceName, std::vector<uint8_t>& descriptor)
{
    // With an error_code, a directory that cannot be opened makes the loop run zero times, and
    // false is returned instead of an exception.
    std::error_code error;
    const std::filesystem::path dir = XP::DeviceRoot::Resolve(USB_DEVICES_DIR + interfaceName);
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::filesystem::path file = entry.path() / "report_descriptor";
        std::ifstream in(file, std::ios::binary);
        // Only subdirectories whose names contain ':' count, and only when their report_descriptor
        // could be opened; files and unbound entries are passed over.
        if (entry.path().filename().string().find(':') == std::string::npos || !in) {
            continue;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty attribute is treated as absent, so the search moves on and, if every entry
        // fails, the device query runs.
        if (!bytes.empty()) {
            descriptor = std::move(bytes);
            return true;
        }
    }
    return false;
}

bool ReadFromDevice(const InterfaceName_t& name, std::vector<uint8_t>& descriptor)
{
    std::unique_ptr<UsbHost> host = UsbHost::Create();
    std::vector<std::shared_ptr<UsbHostDevice>> devices;
    if (!host || host->GetDeviceList(devices) < 0) {
        return false;
    }
    for (const auto& device : devices) {
        std::shared_ptr<UsbHostHandle> handle;
        // Devices are matched on bus id alone; the interface number travels in the request's
        // wIndex instead.
        if (device->GetBusId() != name.busId || device->Open(handle) != 0) {
            continue;
        }
        std::vector<uint8_t> bytes(MAX_DESCRIPTOR_SIZE);
        const UsbControlSetup_t setup{REQUEST_TYPE_IN_STANDARD_INTERFACE, REQUEST_GET_DESCRIPTOR,
                                      REPORT_DESCRIPTOR_VALUE, static_cast<uint16_t>(name.interfaceNumber)};
        // The buffer has the maximum size, so one request can return the whole descriptor; only a
        // positive count is taken as bytes received.
        const int got = handle->ControlTransfer(setup, bytes.data(), MAX_DESCRIPTOR_SIZE, CONTROL_TIMEOUT_MS);
        if (got > 0) {
            bytes.resize(static_cast<size_t>(got));
            descriptor = std::move(bytes);
            return true;
        }
        // The first device with the bus id that opens decides the result: a failed transfer
        // returns false without trying further devices.
        return false;
    }
    return false;
}

} // namespace

bool ReadHidReportDescriptor(const std::string& hidPath, std::vector<uint8_t>& descriptor)
{
    InterfaceName_t name;
    if (!ParseInterfaceName(hidPath, name)) {
        return false;
    }
    // Short-circuit order means the control request runs only when the sysfs read returned false,
    // so at most one of them writes descriptor.
    return ReadFromSysfs(hidPath, descriptor) || ReadFromDevice(name, descriptor);
}
