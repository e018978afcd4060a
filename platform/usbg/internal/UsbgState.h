#pragma once
// Internal to the gadget library (platform/usbg): the handles' contents and the helpers the
// library's files share. Nothing outside platform/usbg includes this.
#include "usbg/Usbg.h"

#include <memory>
#include <string>
#include <vector>

struct usbg_function {
    usbg_gadget* gadget = nullptr;
    std::string instance;
    std::string path; // ".../functions/<type name>.<instance>"
};

struct usbg_config {
    usbg_gadget* gadget = nullptr;
    std::string path; // ".../configs/<label>.<id>"
};

struct usbg_gadget {
    usbg_state* state = nullptr;
    std::string name;
    std::string path; // ".../usb_gadget/<name>"
    std::vector<std::unique_ptr<usbg_config>> configs;
    std::vector<std::unique_ptr<usbg_function>> functions;
};

struct usbg_state {
    std::string path;        // the configfs mount
    std::string gadgetsPath; // "<mount>/usb_gadget"
    std::vector<std::unique_ptr<usbg_gadget>> gadgets;
};

namespace Usbg::internal {

// -errno of the configfs seam -> usbg_error.
int FromErrno(int result);
// Writes "<dir>/<name>" through the seam; a usbg_error.
int WriteAttribute(const std::string& dir, const char* name, const std::string& value);
// The UVC function's streaming settings, formats, frames, headers and class links under its
// directory (UsbgUvc.cpp); a usbg_error.
int WriteUvcAttrs(const std::string& path, const void* attrs);
// "0x%0*x" as configfs takes numbers.
std::string Hex(unsigned value, int digits);

} // namespace Usbg::internal
