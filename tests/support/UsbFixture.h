#pragma once
// USB devices for tests, read from annotated-hex files in tests/data/usb/: the descriptors as
// a device would send them, with a comment on every field. A file has sections:
//
//   # what the device is
//   [device]
//   12 01 00 02 00 00 00 40   # bLength, bDescriptorType, bcdUSB, class, subclass, protocol, bMaxPacketSize0
//   ...
//   [config]                  # one per configuration, in index order
//   09 02 64 00 ...
//   [string 1] C-Media Electronics Inc.
//
// Hex bytes are separated by blanks; "#" starts a comment. ParseUsbConfig turns configuration
// bytes into the tree the host seam hands out, the way libusb groups them, but it keeps going
// where libusb would refuse: a descriptor shorter than 2 bytes or running past the end ends the
// walk, and the rest of the bytes stay in the current level's class-specific bytes, so tests can
// hand such bytes to the code that reads them.
#include "usbhost/UsbHostTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TestSupport {

struct UsbFixture_t {
    std::string name;
    std::vector<uint8_t> device;               // the device descriptor's bytes
    std::vector<std::vector<uint8_t>> configs; // each configuration's bytes
    std::map<uint8_t, std::string> strings;    // string descriptors by index
};

// Reads tests/data/usb/<name>.hex; a missing or malformed file fails the calling test (ADD_FAILURE)
// and gives what could be read.
UsbFixture_t LoadUsbFixture(const std::string& name);
// Parses the text of a fixture file.
UsbFixture_t ParseUsbFixture(const std::string& text, const std::string& name = "");
UsbDeviceDescriptor_t ParseUsbDeviceDescriptor(const std::vector<uint8_t>& bytes);
// False when the bytes do not start with a configuration descriptor header.
bool ParseUsbConfig(const std::vector<uint8_t>& bytes, UsbConfigDescriptor_t& config);

} // namespace TestSupport
