#pragma once
// Reads one camera function of the gadget back from configfs, as the kernel shows it once the
// gadget is built: its formats (index and the capture node's four-character code) with their
// frames (index, size, intervals) in index order, and the control and streaming interface
// numbers. Everything goes through the gadget library's configfs seam, so it resolves under the
// device root. Stateless; callable from any thread.
#include "usb/UvcTypes.h"

#include <string>

class UvcConfigfsReader {
public:
    UvcConfigfsReader() = delete;

    // The function "uvc.<name>" of the gadget "Vorlex_gadget"; false (out untouched) when the
    // function or one of its formats or frames cannot be read.
    static bool Read(const std::string& functionId, UvcFunctionParam_t& out);
    // The capture node's pixel format for the kernel's uncompressed guidFormat bytes: the GUID's
    // first four characters, with YUY2 as V4L2 names it ("YUYV").
    static std::string FourccOfGuid(const std::string& guid);
};
