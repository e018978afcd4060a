/*
 * Rebuilds a camera function's parameters from the gadget's configfs tree, reading every attribute
 * through the UsbgConfigfs singleton. Read takes the two interface numbers, then walks the mjpeg
 * and uncompressed format directories. ReadFormat walks each format's frame subdirectories and
 * ReadFrame reads each frame's attributes. Any unreadable attribute fails the whole read. A
 * directory that cannot be listed simply yields no entries. Formats and frames end up ordered by
 * their index attributes, not by listing order.
 */
#include "usb/UvcConfigfsReader.h"

#include "usb/GadgetController.h"
#include "usbg/UsbgConfigfs.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

constexpr const char* MJPEG_FOURCC = "MJPG";
// The kernel's default uncompressed format when guidFormat cannot be read.
constexpr const char* DEFAULT_UNCOMPRESSED = "YUYV";

bool ReadText(const std::string& path, std::string& text)
{
    // Success only when ReadAttribute returns 0; the text is whatever the attribute held.
    return UsbgConfigfs::Get().ReadAttribute(path, text) == 0;
}

bool ReadNumber(const std::string& path, unsigned& value)
{
    std::string text;
    if (!ReadText(path, text)) {
        return false;
    }
    char* end = nullptr;
    // Base 0 accepts "0x1F" as hex and "010" as octal; no leading digits (end at the start) or a
    // value above 32 bits is rejected.
    const unsigned long number = std::strtoul(text.c_str(), &end, 0);
    if (end == text.c_str() || number > 0xFFFFFFFFUL) {
        return false;
    }
    value = static_cast<unsigned>(number);
    return true;
}

std::vector<std::string> Directories(const std::string& dir)
{
    std::vector<UsbgConfigfs::Entry_t> entries;
    std::vector<std::string> names;
    // A listing failure returns no names, so a missing directory counts as no formats or frames
    // rather than as an error.
    if (UsbgConfigfs::Get().List(dir, entries) != 0) {
        return names;
    }
    for (const auto& entry : entries) {
        if (entry.kind == UsbgConfigfs::ENTRY_DIRECTORY) {
            // Full paths are returned, so callers can append attribute names directly; files in
            // the directory are skipped.
            names.push_back(dir + "/" + entry.name);
        }
    }
    return names;
}

bool ReadFrame(const std::string& dir, UvcStreamFrameInfo_t& frame)
{
    std::string intervals;
    // Evaluation stops at the first missing attribute, so fields read before it may already be
    // written into frame.
    if (!ReadNumber(dir + "/bFrameIndex", frame.index) || !ReadNumber(dir + "/wWidth", frame.width) ||
        !ReadNumber(dir + "/wHeight", frame.height) || !ReadText(dir + "/dwFrameInterval", intervals)) {
        return false;
    }
    std::istringstream lines(intervals);
    // dwFrameInterval holds one interval per line; lines with no leading number are skipped, and
    // values are truncated to 32 bits without a range check.
    for (std::string line; std::getline(lines, line);) {
        char* end = nullptr;
        const unsigned long interval = std::strtoul(line.c_str(), &end, 0);
        if (end != line.c_str()) {
            frame.intervals.push_back(static_cast<uint32_t>(interval));
        }
    }
    return true;
}

bool ReadFormat(const std::string& dir, bool uncompressed, UvcStreamFormatInfo_t& format)
{
    if (!ReadNumber(dir + "/bFormatIndex", format.index)) {
        return false;
    }
    std::string guid;
    // MJPEG formats always report "MJPG"; uncompressed ones derive the code from guidFormat, or
    // fall back to YUYV when it cannot be read.
    format.fourcc = !uncompressed                         ? MJPEG_FOURCC
                    : ReadText(dir + "/guidFormat", guid) ? UvcConfigfsReader::FourccOfGuid(guid)
                                                          : DEFAULT_UNCOMPRESSED;
    for (const auto& frameDir : Directories(dir)) {
        UvcStreamFrameInfo_t frame;
        // One bad frame directory fails the format, and with it the whole function read.
        if (!ReadFrame(frameDir, frame)) {
            return false;
        }
        format.frames.push_back(frame);
    }
    std::sort(format.frames.begin(), format.frames.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    return true;
}

} // namespace

bool UvcConfigfsReader::Read(const std::string& functionId, UvcFunctionParam_t& out)
{
    // Rejects an empty id, any id containing a slash, and "..", so the id names a single entry
    // under functions.
    if (functionId.empty() || functionId.find('/') != std::string::npos || functionId == "..") {
        return false;
    }
    const std::string dir = std::string(GadgetController::CONFIGFS_USB_GADGET_PATH) + "/functions/" + functionId;
    UvcFunctionParam_t param;
    if (!ReadNumber(dir + "/control/bInterfaceNumber", param.controlInterface) ||
        !ReadNumber(dir + "/streaming/bInterfaceNumber", param.streamingInterface)) {
        return false;
    }
    // MJPEG directories are read in the first pass and uncompressed ones in the second; the sort
    // below then orders all formats by bFormatIndex.
    for (const bool uncompressed : {false, true}) {
        for (const auto& formatDir :
             Directories(dir + (uncompressed ? "/streaming/uncompressed" : "/streaming/mjpeg"))) {
            UvcStreamFormatInfo_t format;
            if (!ReadFormat(formatDir, uncompressed, format)) {
                return false;
            }
            param.formats.push_back(format);
        }
    }
    std::sort(param.formats.begin(), param.formats.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    // Built in a local copy so out changes only when every read succeeded.
    out = param;
    return true;
}

std::string UvcConfigfsReader::FourccOfGuid(const std::string& guid)
{
    // Text shorter than four characters falls back to YUYV; "NV12..." gives "NV12", and "YUY2..."
    // is renamed to "YUYV".
    if (guid.size() < 4) {
        return DEFAULT_UNCOMPRESSED;
    }
    const std::string code = guid.substr(0, 4);
    return code == "YUY2" ? "YUYV" : code;
}
