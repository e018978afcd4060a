/*
 * Builds the configfs tree of a UVC function. It writes the streaming settings, makes the control
 * header and links it into the fs and ss class directories, then makes each format with its
 * frames, a streaming header linking the formats, and finally links that header into fs, hs and
 * ss. Each step runs only if every earlier step succeeded, and the first usbg_error is returned.
 * Formats and frames arrive as null-terminated pointer arrays, and frame intervals as a
 * zero-terminated array.
 */
#include "usbg/Usbg.h"
#include "usbg/UsbgConfigfs.h"
#include "usbg/internal/UsbgState.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

using Usbg::internal::FromErrno;
using Usbg::internal::WriteAttribute;

namespace {

// Name of both headers, control and streaming, and of the links made to them in the class
// directories.
constexpr const char* HEADER = "h";
// The kernel's directories of the two format kinds under "streaming".
constexpr const char* FORMAT_KINDS[] = {"mjpeg/", "uncompressed/"};
// The speeds the class descriptors are linked for, per interface.
constexpr const char* CONTROL_CLASSES[] = {"fs", "ss"};
constexpr const char* STREAMING_CLASSES[] = {"fs", "hs", "ss"};

int MakeDir(const std::string& path)
{
    return FromErrno(UsbgConfigfs::Get().MakeDir(path));
}

int MakeLink(const std::string& target, const std::string& link)
{
    return FromErrno(UsbgConfigfs::Get().MakeLink(target, link));
}

// "mjpeg/m" or "uncompressed/u": a kind, then one plain name of the caller's.
bool IsFormatName(const std::string& name)
{
    // The name must start with one of the kinds, and the rest must be non-empty, not "." or "..",
    // and free of '/'. This keeps the directory directly under its kind: "mjpeg/m" passes, while
    // "mjpeg/" and "mjpeg/a/b" fail.
    for (const char* kind : FORMAT_KINDS) {
        const std::string prefix = kind;
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string leaf = name.substr(prefix.size());
        return !leaf.empty() && leaf != "." && leaf != ".." && leaf.find('/') == std::string::npos;
    }
    return false;
}

std::string Leaf(const std::string& name)
{
    // Returns the text after the last '/'. With no '/', npos + 1 wraps to 0 and the whole name
    // comes back. Example: ".../streaming/mjpeg/m2" gives "m2".
    return name.substr(name.rfind('/') + 1);
}

// Puts each interval on its own line. Example: {333333, 666666, 0} gives "333333\n666666\n". A
// null array or a leading 0 gives an empty string.
std::string Intervals(const unsigned* intervals)
{
    std::string text;
    for (const unsigned* at = intervals; at != nullptr && *at != 0; ++at) {
        text += std::to_string(*at) + "\n";
    }
    return text;
}

int WriteFrame(const std::string& dir, const usbg_f_uvc_frame_attrs& frame)
{
    // Once the directory or any write fails, the remaining writes are skipped and that error is
    // returned.
    int result = MakeDir(dir);
    const std::pair<const char*, unsigned> values[] = {
        {"bmCapabilities", frame.bmCapabilities},
        {"dwMinBitRate", frame.dwMinBitRate},
        {"dwMaxBitRate", frame.dwMaxBitRate},
        {"dwMaxVideoFrameBufferSize", frame.dwMaxVideoFrameBufferSize},
        {"dwDefaultFrameInterval", frame.dwDefaultFrameInterval},
        {"wWidth", frame.wWidth},
        {"wHeight", frame.wHeight},
    };
    for (const auto& [name, value] : values) {
        if (result == USBG_SUCCESS) {
            result = WriteAttribute(dir, name, std::to_string(value));
        }
    }
    // The whole list in one write: the kernel replaces the list with each write.
    if (result == USBG_SUCCESS) {
        result = WriteAttribute(dir, "dwFrameInterval", Intervals(frame.dwFrameInterval));
    }
    return result;
}

int WriteFormat(const std::string& dir, const usbg_f_uvc_format_attrs& format)
{
    int result = MakeDir(dir);
    unsigned number = 0;
    // Frames become f1, f2, and so on, in array order. A null frames array makes no frames, but
    // bDefaultFrameIndex is still written.
    for (usbg_f_uvc_frame_attrs** frame = format.frames; result == USBG_SUCCESS && frame && *frame; ++frame) {
        // Frame indexes are the kernel's, in the order the frames are made.
        result = WriteFrame(dir + "/f" + std::to_string(++number), **frame);
    }
    if (result == USBG_SUCCESS) {
        result = WriteAttribute(dir, "bDefaultFrameIndex", std::to_string(format.bDefaultFrameIndex));
    }
    return result;
}

int WriteControl(const std::string& path)
{
    const std::string header = path + "/control/header/" + HEADER;
    // The control header must exist before the fs and ss class links can point at it.
    int result = MakeDir(header);
    for (const char* speed : CONTROL_CLASSES) {
        if (result == USBG_SUCCESS) {
            result = MakeLink(header, path + "/control/class/" + speed + "/" + HEADER);
        }
    }
    return result;
}

// Every format, then the header linking them in order (their indexes follow it), and last the
// class links, after which the kernel takes no more changes to the header.
int WriteStreaming(const std::string& path, usbg_f_uvc_format_attrs** formats)
{
    // Counts each format name so repeats get distinct directories. The first "mjpeg/m" keeps its
    // name, the second becomes "mjpeg/m2" and the third "mjpeg/m3".
    std::map<std::string, unsigned> uses;
    std::vector<std::string> dirs;
    int result = USBG_SUCCESS;
    for (usbg_f_uvc_format_attrs** at = formats; result == USBG_SUCCESS && at && *at; ++at) {
        // A null or malformed name ends the call at once with USBG_ERROR_INVALID_PARAM, before any
        // directory is made for that format.
        if ((*at)->format == nullptr || !IsFormatName((*at)->format)) {
            return USBG_ERROR_INVALID_PARAM;
        }
        std::string name = (*at)->format;
        const unsigned use = ++uses[name];
        name += use > 1 ? std::to_string(use) : "";
        dirs.push_back(path + "/streaming/" + name);
        result = WriteFormat(dirs.back(), **at);
    }
    const std::string header = path + "/streaming/header/" + HEADER;
    if (result == USBG_SUCCESS) {
        result = MakeDir(header);
    }
    // Formats are linked into the header in the order they were given, each link named by its
    // directory's leaf, such as "m2".
    for (size_t i = 0; result == USBG_SUCCESS && i < dirs.size(); ++i) {
        result = MakeLink(dirs[i], header + "/" + Leaf(dirs[i]));
    }
    for (const char* speed : STREAMING_CLASSES) {
        if (result == USBG_SUCCESS) {
            result = MakeLink(header, path + "/streaming/class/" + speed + "/" + HEADER);
        }
    }
    return result;
}

} // namespace

namespace Usbg::internal {

// The order is fixed: the streaming settings, then the control interface, then the streaming
// interface. attrs must point to a usbg_f_uvc_attrs.
int WriteUvcAttrs(const std::string& path, const void* attrs)
{
    const auto& uvc = *static_cast<const usbg_f_uvc_attrs*>(attrs);
    const std::pair<const char*, unsigned> settings[] = {
        {"streaming_maxburst", uvc.config.streaming_maxburst},
        {"streaming_maxpacket", uvc.config.streaming_maxpacket},
        {"streaming_interval", uvc.config.streaming_interval},
    };
    int result = USBG_SUCCESS;
    for (const auto& [name, value] : settings) {
        if (result == USBG_SUCCESS) {
            result = WriteAttribute(path, name, std::to_string(value));
        }
    }
    if (result == USBG_SUCCESS) {
        result = WriteControl(path);
    }
    if (result == USBG_SUCCESS) {
        result = WriteStreaming(path, uvc.formats);
    }
    return result;
}

} // namespace Usbg::internal
