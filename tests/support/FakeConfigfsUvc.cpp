/*
 * Fills in the UVC function's part of the fake configfs tree: the default groups and interface
 * numbers made with the function, the attributes of each header, format or frame directory the
 * caller makes, the links allowed between them, and which attributes refuse writes.
 * PopulateUvcEntry gets the path below the function split into parts, so a three-part rest is a
 * header or format directory and a four-part rest is a frame inside a format. Format and frame
 * indices are derived from what m_Nodes already holds, so they depend on the order of mkdir and
 * link calls.
 */
#include "support/FakeConfigfs.h"

#include <cerrno>

namespace TestSupport {

namespace {

// The groups the kernel makes with a UVC function, below its directory.
const std::vector<std::string> UVC_GROUPS = {"control",           "control/header",         "control/class",
                                             "control/class/fs",  "control/class/ss",       "streaming",
                                             "streaming/header",  "streaming/uncompressed", "streaming/mjpeg",
                                             "streaming/class",   "streaming/class/fs",     "streaming/class/hs",
                                             "streaming/class/ss"};
// Attribute names PopulateUvcEntry hands back for a directory made under control/header or
// streaming/header.
const std::vector<std::string> CONTROL_HEADER = {"bcdUVC", "dwClockFrequency"};
const std::vector<std::string> STREAMING_HEADER = {"bmInfo", "bTerminalLink", "bStillCaptureMethod", "bTriggerSupport",
                                                   "bTriggerUsage"};
// bFormatIndex, bFrameIndex and guidFormat come with their values (PopulateUvcEntry).
const std::vector<std::string> FORMAT = {"bDefaultFrameIndex", "bAspectRatioX", "bAspectRatioY", "bmInterlaceFlags",
                                         "bmaControls"};
// Attribute names handed back for a frame directory made inside a format; bFrameIndex is added
// separately with its value.
const std::vector<std::string> FRAME = {
    "bmCapabilities",         "dwMinBitRate",    "dwMaxBitRate", "dwMaxVideoFrameBufferSize",
    "dwDefaultFrameInterval", "dwFrameInterval", "wWidth",       "wHeight"};
// What the kernel computes and shows read only.
const std::vector<std::string> READ_ONLY = {"bFormatIndex",  "bFrameIndex",      "bInterfaceNumber", "bAspectRatioX",
                                            "bAspectRatioY", "bmInterlaceFlags", "bmaControls"};
// The kernel's default uncompressed format: YUY2.
const std::string GUID_YUY2("YUY2\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);

// Only these two streaming groups hold formats and frames; "header" and "class" never match, so
// nothing below them is taken for a format or frame.
bool IsFormatKind(const std::string& kind)
{
    return kind == "mjpeg" || kind == "uncompressed";
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const auto& candidate : names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}

} // namespace

// Takes the function's own path; bInterfaceNumber is fixed at 0 for control and 1 for streaming,
// and READ_ONLY keeps writes from changing either.
void FakeConfigfs::PopulateUvcFunction(const std::string& path)
{
    for (const auto& group : UVC_GROUPS) {
        AddDefault(path + "/" + group, KIND_DEFAULT_GROUP);
    }
    m_Nodes[path + "/control/bInterfaceNumber"] = {KIND_ATTRIBUTE, "0\n"};
    m_Nodes[path + "/streaming/bInterfaceNumber"] = {KIND_ATTRIBUTE, "1\n"};
}

// Returns false, leaving attributes untouched, for any path that is not a header, format or frame.
// For rest {"streaming","uncompressed","u"} it returns FORMAT plus bBitsPerPixel; for
// {"streaming","mjpeg","m","f1"} it returns FRAME.
bool FakeConfigfs::PopulateUvcEntry(const std::string& function, const std::vector<std::string>& rest,
                                    std::vector<std::string>& attributes)
{
    if (rest.size() == 3 && rest[0] == "control" && rest[1] == "header") {
        attributes = CONTROL_HEADER;
    } else if (rest.size() == 3 && rest[0] == "streaming" && rest[1] == "header") {
        attributes = STREAMING_HEADER;
    } else if (rest.size() == 3 && rest[0] == "streaming" && IsFormatKind(rest[1])) {
        attributes = FORMAT;
        if (rest[1] == "uncompressed") {
            attributes.push_back("bBitsPerPixel");
        }
    } else if (rest.size() == 4 && rest[0] == "streaming" && IsFormatKind(rest[1])) {
        attributes = FRAME;
    } else {
        return false;
    }
    // For a three-part rest this is the new header or format directory; for a four-part rest it is
    // the format that holds the new frame.
    const std::string path = function + "/" + rest[0] + "/" + rest[1] + "/" + rest[2];
    if (rest.size() == 3 && rest[1] == "uncompressed") {
        m_Nodes[path + "/guidFormat"] = {KIND_ATTRIBUTE, GUID_YUY2};
    }
    if (rest.size() == 3 && IsFormatKind(rest[1])) {
        // Stays 0 until a streaming header links the format, when MakeUvcLink sets it.
        m_Nodes[path + "/bFormatIndex"] = {KIND_ATTRIBUTE, "0\n"};
    }
    if (rest.size() == 4) {
        // Counts the directories ChildPaths finds under the format and numbers the new frame one
        // past them: with two counted, it gets bFrameIndex 3.
        unsigned frames = 0;
        for (const auto& child : ChildPaths(path)) {
            frames += m_Nodes.at(child).kind == KIND_DIRECTORY ? 1 : 0;
        }
        m_Nodes[path + "/" + rest[3] + "/bFrameIndex"] = {KIND_ATTRIBUTE, std::to_string(frames + 1) + "\n"};
    }
    return true;
}

int FakeConfigfs::MakeUvcLink(const std::string& function, const std::string& target, const std::string& link)
{
    // relParent and relTarget are the link's directory and its target relative to the function;
    // relTarget is empty when the target lies outside the function, and no prefix test below
    // accepts it.
    const std::string parent = link.substr(0, link.rfind('/'));
    const std::string relParent = parent.substr(function.size() + 1);
    const std::string relTarget =
        target.compare(0, function.size() + 1, function + "/") == 0 ? target.substr(function.size() + 1) : "";
    // Each length is that of its literal, so each compare is a prefix test.
    const bool controlClass = relParent.compare(0, 14, "control/class/") == 0;
    const bool streamingClass = relParent.compare(0, 16, "streaming/class/") == 0;
    const bool streamingHeader = relParent.compare(0, 17, "streaming/header/") == 0;
    bool allowed = false;
    if (controlClass) {
        allowed = relTarget.compare(0, 15, "control/header/") == 0;
    } else if (streamingClass) {
        allowed = relTarget.compare(0, 17, "streaming/header/") == 0;
    } else if (streamingHeader) {
        allowed = relTarget.compare(0, 16, "streaming/mjpeg/") == 0 ||
                  relTarget.compare(0, 23, "streaming/uncompressed/") == 0;
    }
    // Existence is checked first, so a missing parent or target gives ENOENT even where the link
    // rule would also refuse it.
    if (m_Nodes.count(parent) == 0 || m_Nodes.count(target) == 0) {
        return -ENOENT;
    }
    if (!allowed) {
        return -EINVAL;
    }
    if (m_Nodes.count(link) != 0) {
        return -EEXIST;
    }
    m_Nodes[link] = {KIND_LINK, target};
    // The count includes the link just added, so the first format linked into a header gets
    // bFormatIndex 1 and the second gets 2; a format linked again takes the index of its latest
    // link.
    if (streamingHeader) {
        unsigned linked = 0;
        for (const auto& child : ChildPaths(parent)) {
            linked += m_Nodes.at(child).kind == KIND_LINK ? 1 : 0;
        }
        m_Nodes[target + "/bFormatIndex"] = {KIND_ATTRIBUTE, std::to_string(linked) + "\n"};
    }
    Record("link " + link + " -> " + target);
    return 0;
}

// True only for a path more than three parts long whose second part is "functions", whose third
// starts with "uvc.", and whose last part is in READ_ONLY.
bool FakeConfigfs::IsUvcReadOnly(const std::vector<std::string>& parts) const
{
    return parts.size() > 3 && parts[1] == "functions" && parts[2].compare(0, 4, "uvc.") == 0 &&
           Contains(READ_ONLY, parts.back());
}

} // namespace TestSupport
