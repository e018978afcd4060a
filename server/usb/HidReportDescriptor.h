#pragma once
// The report descriptor of one HID interface named by its hidapi path ("1-1.2:1.0", the
// kernel's name of the interface). hidapi 0.13 has no call for it, so it is taken from the
// kernel's "report_descriptor" attribute of the HID device bound to the interface, else asked
// of the device with the standard GET_DESCRIPTOR request for the report descriptor through
// the USB host seam (which works while no driver holds the interface). Callable from any
// thread; each call opens what it uses and closes it again.
#include <cstdint>
#include <string>
#include <vector>

// False, descriptor untouched, when the path is no interface name or neither way gives bytes.
bool ReadHidReportDescriptor(const std::string& hidPath, std::vector<uint8_t>& descriptor);
