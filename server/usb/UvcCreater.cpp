/*
 * Exposes one imported camera as a UVC gadget function. AddUvcFunctions first checks through
 * libuvc that a device with the camera's ids exists. It then reads the formats from the host
 * descriptors and converts them into the gadget library's pointer-linked records, adding the
 * function through the controller. After binding, the lookup scans the video4linux entries under
 * the device root: the output node is the one whose function_name equals the stored "uvc.<name>"
 * id, and the capture node is the first whose modalias carries the camera's ids. Found paths are
 * cached in m_Path.
 */
#include "usb/UvcCreater.h"

#include "usb/GadgetController.h"
#include "usb/UvcLib.h"
#include "usb/UvcV4l2Ops.h"
#include "usbg/Usbg.h"
#include "usbhost/UsbHost.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <libuvc/libuvc.h>
#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>

namespace {

// clang-format off
// The gadget's streaming settings: maximum burst, maximum packet size in bytes, interval.
constexpr unsigned STREAMING_MAXBURST  = 10;
constexpr unsigned STREAMING_MAXPACKET = 3072;
constexpr unsigned STREAMING_INTERVAL  = 1;
// clang-format on

// The records handed to the gadget library, with the storage their pointers point into.
struct FunctionRecords_t {
    // One interval array per frame, each ending in a 0 entry, which dwFrameInterval points at.
    std::vector<std::vector<unsigned>> intervals;
    // Frame records that the per-format pointer lists point into.
    std::vector<usbg_f_uvc_frame_attrs> frames;
    // One null-terminated frame pointer list per format, referenced by each format record's frames
    // field.
    std::vector<std::vector<usbg_f_uvc_frame_attrs*>> frameLists;
    std::vector<usbg_f_uvc_format_attrs> formats;
    // Null-terminated list of format pointers that attrs.formats points at.
    std::vector<usbg_f_uvc_format_attrs*> formatList;
    usbg_f_uvc_attrs attrs;
};

// The intervals pointer is borrowed, so the array must outlive the record; every other field is
// copied from the parsed frame.
usbg_f_uvc_frame_attrs FrameRecord(const UvcDescriptorParser::Frame_t& frame, const unsigned* intervals)
{
    usbg_f_uvc_frame_attrs record;
    record.bFrameIndex = frame.index;
    record.bmCapabilities = frame.capabilities;
    record.dwMinBitRate = frame.minBitRate;
    record.dwMaxBitRate = frame.maxBitRate;
    record.dwMaxVideoFrameBufferSize = frame.maxVideoFrameBufferSize;
    record.dwDefaultFrameInterval = frame.defaultInterval;
    record.dwFrameInterval = intervals;
    record.wWidth = frame.width;
    record.wHeight = frame.height;
    return record;
}

void BuildRecords(const std::vector<UvcDescriptorParser::Format_t>& formats, FunctionRecords_t& records)
{
    // Counts all frames, e.g. two formats with 3 and 2 frames give 5, so the reservations below
    // cover every push and no vector reallocates under a stored pointer.
    size_t frameCount = 0;
    for (const auto& format : formats) {
        frameCount += format.frames.size();
    }
    // Reserved up front: the records point into these vectors.
    records.intervals.reserve(frameCount);
    records.frames.reserve(frameCount);
    records.frameLists.reserve(formats.size());
    records.formats.reserve(formats.size());
    for (const auto& format : formats) {
        records.frameLists.emplace_back();
        for (const auto& frame : format.frames) {
            records.intervals.emplace_back(frame.intervals.begin(), frame.intervals.end());
            // Terminates the list with 0, e.g. {333333, 666666} becomes {333333, 666666, 0}.
            records.intervals.back().push_back(0);
            records.frames.push_back(FrameRecord(frame, records.intervals.back().data()));
            // This pointer stays valid because frames was reserved for frameCount entries.
            records.frameLists.back().push_back(&records.frames.back());
        }
        // A nullptr ends each format's frame list.
        records.frameLists.back().push_back(nullptr);
        usbg_f_uvc_format_attrs record;
        record.bmaControls = 0;
        record.bFormatIndex = format.index;
        record.bDefaultFrameIndex = format.defaultFrameIndex;
        record.bAspectRatioX = format.aspectRatioX;
        record.bAspectRatioY = format.aspectRatioY;
        record.bmInterlaceFlags = format.interlaceFlags;
        // Anything that is not uncompressed, frame-based included, is announced as MJPEG.
        record.format = format.subtype == UvcDescriptorParser::FORMAT_UNCOMPRESSED
                            ? UvcCreater::UVC_STREAM_FORMAT_UNCOMPRESSED
                            : UvcCreater::UVC_STREAM_FORMAT_MJPEG;
        record.frames = records.frameLists.back().data();
        records.formats.push_back(record);
    }
    // Pointers are taken only after every format record is in place, so formats no longer moves.
    for (auto& record : records.formats) {
        records.formatList.push_back(&record);
    }
    records.formatList.push_back(nullptr);
    records.attrs.formats = records.formatList.data();
    // Every function gets the same fixed streaming settings, whatever the camera reports.
    records.attrs.config = {STREAMING_MAXBURST, STREAMING_MAXPACKET, STREAMING_INTERVAL};
}

std::string ReadLine(const std::string& path)
{
    // An unopenable file or an empty first line gives an empty string.
    std::ifstream in(XP::DeviceRoot::Resolve(path));
    std::string line;
    std::getline(in, line);
    return line;
}

// The video4linux entries in name order.
std::vector<std::string> VideoEntries(const std::string& dir)
{
    std::vector<std::string> names;
    // An unopenable directory yields no entries.
    DIR* listing = ::opendir(XP::DeviceRoot::Resolve(dir).c_str());
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    // The sort is lexical, so "video10" sorts before "video2".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

UvcCreater::UvcCreater(const UsbDeviceId_t& camera, GadgetController& controller)
    : m_Camera(camera), m_Controller(controller), m_Log(log4cpp::Category::getInstance("sw.usbuvccreater"))
{
}

UvcCreater::~UvcCreater() = default;

int UvcCreater::AddUvcFunctions()
{
    UvcLib& lib = UvcLib::Get();
    uvc_context* context = nullptr;
    int result = lib.Init(&context);
    if (result < 0) {
        SW_LOG_ERROR(m_Log, "uvc_init failed: %s", uvc_strerror(static_cast<uvc_error_t>(result)));
        return result;
    }
    uvc_device* device = nullptr;
    // The device is only located to confirm the camera is present; it is released below and never
    // opened.
    result = lib.FindDevice(context, &device, m_Camera.vendorId, m_Camera.productId, nullptr);
    if (result < 0) {
        SW_LOG_ERROR(m_Log, "uvc_find_device failed: %s", uvc_strerror(static_cast<uvc_error_t>(result)));
        lib.Exit(context);
        return result;
    }
    std::vector<UvcDescriptorParser::Format_t> formats;
    // Formats come from the host library's descriptors, not from libuvc.
    result = UvcDescriptorParser::ReadCameraFormats(m_Camera, formats);
    if (result < 0) {
        SW_LOG_ERROR(m_Log, "uvc_open failed: %s", UsbHost::ErrorName(result));
    } else {
        result = AddFunction(formats);
    }
    // The device reference and context are released on every path past a successful FindDevice.
    lib.UnrefDevice(device);
    lib.Exit(context);
    return result;
}

int UvcCreater::AddFunction(const std::vector<UvcDescriptorParser::Format_t>& formats)
{
    FunctionRecords_t records;
    BuildRecords(formats, records);
    std::string name;
    // records must stay alive for the whole call, since the attributes point into its vectors; the
    // controller fills name.
    const int result = m_Controller.AddFunction(&records.attrs, USBG_F_UVC, m_Camera, name, USB_DEVICE_TYPE_VIDEO);
    if (result != 0) {
        SW_LOG_ERROR(m_Log, "add uvc function failed");
        return result;
    }
    // Set only on success, so a failed add leaves the id empty and the output node can never
    // match.
    m_FunctionId = "uvc." + name;
    return 0;
}

bool UvcCreater::LookupSourceAndSinkDevices()
{
    for (const auto& entry : VideoEntries(VIDEO4LINUX_DIR)) {
        // Stops scanning once both nodes are known from this or an earlier pass.
        if (!m_Path.sourcePath.empty() && !m_Path.functionPath.empty()) {
            break;
        }
        const std::string dir = std::string(VIDEO4LINUX_DIR) + "/" + entry;
        // The continue keeps an output node from also being tested as the camera.
        if (m_Path.functionPath.empty() && !m_FunctionId.empty() && ReadLine(dir + "/function_name") == m_FunctionId) {
            m_Path.functionPath = "/dev/" + entry;
            SW_LOG_DEBUG(m_Log, "Found output video device %s with function %s", m_Path.functionPath.c_str(),
                         m_FunctionId.c_str());
            continue;
        }
        // The first capture node with the camera's ids, in sorted entry order, wins.
        if (m_Path.sourcePath.empty() && IsCameraNode(entry)) {
            m_Path.sourcePath = "/dev/" + entry;
        }
    }
    return !m_Path.sourcePath.empty() && !m_Path.functionPath.empty();
}

bool UvcCreater::IsCameraNode(const std::string& entry)
{
    const std::string modalias = ReadLine(std::string(VIDEO4LINUX_DIR) + "/" + entry + "/device/modalias");
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    char marker = 0;
    // Accepts text such as "usb:v1234p5678d0100..." giving vendor 0x1234 and product 0x5678; all
    // three fields must convert, the next character must be 'd', and both ids must match the
    // camera.
    if (std::sscanf(modalias.c_str(), "usb:v%4hxp%4hx%c", &vendorId, &productId, &marker) != 3 || marker != 'd' ||
        vendorId != m_Camera.vendorId || productId != m_Camera.productId) {
        return false;
    }
    const std::string node = "/dev/" + entry;
    // A node with the right ids that is not a capture device is passed over.
    if (!UvcV4l2Ops::IsCaptureVideoDevice(node)) {
        SW_LOG_DEBUG(m_Log, "Found non-capture  device %s with id %04x:%04x", node.c_str(), vendorId, productId);
        return false;
    }
    SW_LOG_DEBUG(m_Log, "Found capture video device %s with id %04x:%04x", node.c_str(), vendorId, productId);
    return true;
}

bool UvcCreater::GetUvcFunctionPath(UsbFunctionPath_t& out)
{
    // Both paths already cached means no new search.
    if (m_Path.sourcePath.empty() || m_Path.functionPath.empty()) {
        unsigned failures = 0;
        while (!LookupSourceAndSinkDevices()) {
            // At most 17 failed searches with 16 sleeps of 500 ms in between, so about 8 s plus
            // search time before giving up.
            if (++failures >= LOOKUP_TRIES) {
                SW_LOG_ERROR(m_Log, "Setup stream path failed");
                return false;
            }
            XP::CThread::Sleep(LOOKUP_RETRY_MS);
        }
        // Prints the number of failed searches before the successful one; 0 means the first search
        // found both.
        SW_LOG_DEBUG(m_Log, "Have tried %d times to lookup the video devices", failures);
    }
    out = m_Path;
    SW_LOG_DEBUG(m_Log, "Will setup a video stream path from %s to %s", out.sourcePath.c_str(),
                 out.functionPath.c_str());
    return true;
}

bool UvcCreater::GetUvcFunctionId(std::string& out) const
{
    // Empty until AddFunction has succeeded.
    out = m_FunctionId;
    return true;
}
