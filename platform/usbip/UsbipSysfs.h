#pragma once
// Writes to the attributes of the kernel's USB/IP drivers (usbip-host, vhci_hcd). The path is
// absolute as the kernel names it ("/sys/bus/usb/drivers/usbip-host/bind") and is resolved
// through the device root. Callable from any thread; the hook is set by tests before any
// thread uses the library and cleared after they stopped.
#include <cstddef>
#include <functional>
#include <string>

// Writes len bytes of value to the attribute: 0, or -1 with errno set when the attribute cannot
// be opened or the write is short (the kernel refuses a value by failing the write).
int write_sysfs_attribute(const char* attr_path, const char* new_value, size_t len);

namespace Usbip {

// Test-only: a function that acts as the kernel for every attribute write (same contract as
// write_sysfs_attribute, with the unresolved path). An empty function restores real writes.
// Reached through TestSupport::FakeUsbipKernel, which installs and removes it.
using SysfsWriteHook_t = std::function<int(const std::string& path, const std::string& value)>;
void SetSysfsWriteHook(SysfsWriteHook_t hook);

// Reads an attribute (absolute path, resolved through the device root) without its trailing
// newline: false, value untouched, when it cannot be read.
bool ReadSysfsAttribute(const std::string& path, std::string& value);

} // namespace Usbip
