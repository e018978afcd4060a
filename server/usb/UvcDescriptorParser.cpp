/*
 * Reads a camera's stream formats from its USB descriptors. ReadCameraFormats finds the first host
 * device with the camera's vendor and product ids and reads its active configuration. It passes
 * the class-specific bytes of the first alternate setting of each video streaming interface to
 * ParseStreaming. That walk turns each format descriptor into a new Format_t. Each following frame
 * descriptor of the matching frame subtype is attached to the most recent format. All multi-byte
 * fields are decoded little-endian.
 */
#include "usb/UvcDescriptorParser.h"

#include "usbhost/UsbHost.h"
#include "usbhost/UsbHostDevice.h"

#include <algorithm>
#include <memory>

namespace {

// clang-format off
constexpr uint8_t CS_INTERFACE            = 0x24;
constexpr uint8_t CLASS_VIDEO             = 0x0E;
constexpr uint8_t SUBCLASS_STREAMING      = 0x02;
constexpr uint8_t FRAME_UNCOMPRESSED      = 0x05;
constexpr uint8_t FRAME_MJPEG             = 0x07;
constexpr uint8_t FRAME_FRAME_BASED       = 0x11;
// Byte offsets inside the descriptors (all little-endian).
constexpr size_t  FORMAT_INDEX            = 3;
// Used as the minimum length, so every field read for an uncompressed or frame-based format lies
// inside the descriptor.
constexpr size_t  GUID_FORMAT_LENGTH      = 27; // uncompressed; frame-based is 28
constexpr size_t  GUID_DEFAULT_FRAME      = 22; // uncompressed and frame-based
constexpr size_t  MJPEG_LENGTH            = 11;
constexpr size_t  MJPEG_DEFAULT_FRAME     = 6;
constexpr size_t  FRAME_INDEX             = 3;
constexpr size_t  FRAME_CAPABILITIES      = 4;
constexpr size_t  FRAME_WIDTH             = 5;
constexpr size_t  FRAME_HEIGHT            = 7;
constexpr size_t  FRAME_MIN_BIT_RATE      = 9;
constexpr size_t  FRAME_MAX_BIT_RATE      = 13;
constexpr size_t  FRAME_MAX_BUFFER        = 17; // uncompressed and MJPEG
constexpr size_t  FRAME_DEFAULT_INTERVAL  = 21; // frame-based: 17
constexpr size_t  FRAME_INTERVAL_TYPE     = 25; // frame-based: 21
constexpr size_t  FRAME_INTERVALS         = 26; // both
// 26 plus three 4-byte values (minimum, maximum, step).
constexpr size_t  CONTINUOUS_LENGTH       = 38; // minimum, maximum, step
// clang-format on

uint16_t Le16(const uint8_t* p)
{
    // Bytes 0x80 0x02 give 0x0280, i.e. 640.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p)
{
    // The top byte is widened before the shift, because shifting a promoted int byte of 0x80 or
    // more by 24 would overflow int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool ParseFormat(const uint8_t* d, size_t length, UvcDescriptorParser::Format_t& format)
{
    // Byte 2 of a class-specific descriptor is its subtype.
    const uint8_t subtype = d[2];
    if (subtype == UvcDescriptorParser::FORMAT_MJPEG) {
        // Lengths are checked before any read: MJPEG reads up to offset 9 (default 6 plus 3)
        // within 11 bytes, and the GUID formats read up to offset 25 within 27.
        if (length < MJPEG_LENGTH) {
            return false;
        }
        format.defaultFrameIndex = d[MJPEG_DEFAULT_FRAME];
    } else if (subtype == UvcDescriptorParser::FORMAT_UNCOMPRESSED ||
               subtype == UvcDescriptorParser::FORMAT_FRAME_BASED) {
        if (length < GUID_FORMAT_LENGTH) {
            return false;
        }
        format.defaultFrameIndex = d[GUID_DEFAULT_FRAME];
    } else {
        return false;
    }
    // Aspect ratio and interlace flags follow the default frame index in all three.
    const size_t after = subtype == UvcDescriptorParser::FORMAT_MJPEG ? MJPEG_DEFAULT_FRAME : GUID_DEFAULT_FRAME;
    format.subtype = static_cast<UvcDescriptorParser::FormatSubtype_e>(subtype);
    format.index = d[FORMAT_INDEX];
    format.aspectRatioX = d[after + 1];
    format.aspectRatioY = d[after + 2];
    format.interlaceFlags = d[after + 3];
    return true;
}

// The interval table: as many entries as the descriptor says and its length holds.
void ParseIntervals(const uint8_t* d, size_t length, uint8_t type, UvcDescriptorParser::Frame_t& frame)
{
    // Type 0 means a continuous range; only the minimum, default and maximum are kept, each if in
    // range and not yet listed, and the step is ignored.
    if (type == 0) {
        if (length < CONTINUOUS_LENGTH) {
            return;
        }
        frame.continuous = true;
        const uint32_t minimum = Le32(d + FRAME_INTERVALS);
        const uint32_t maximum = Le32(d + FRAME_INTERVALS + 4);
        // E.g. minimum 333333, default 333333, maximum 666666 give {333333, 666666}.
        for (uint32_t value : {minimum, frame.defaultInterval, maximum}) {
            if (value >= minimum && value <= maximum &&
                std::find(frame.intervals.begin(), frame.intervals.end(), value) == frame.intervals.end()) {
                frame.intervals.push_back(value);
            }
        }
        return;
    }
    // Discrete table: ParseFrame already guarantees length is at least 26, and entries beyond the
    // descriptor are dropped, e.g. type 3 with length 34 holds only 2.
    const size_t held = (length - FRAME_INTERVALS) / 4;
    for (size_t i = 0; i < std::min<size_t>(type, held); ++i) {
        frame.intervals.push_back(Le32(d + FRAME_INTERVALS + 4 * i));
    }
}

bool ParseFrame(const uint8_t* d, size_t length, UvcDescriptorParser::Frame_t& frame)
{
    // Frame-based descriptors lack the max-buffer field, so their later fields sit 4 bytes earlier
    // and the buffer size is reported as 0.
    const bool frameBased = d[2] == FRAME_FRAME_BASED;
    // 26 bytes cover every fixed field for both layouts.
    if (length < FRAME_INTERVALS) {
        return false;
    }
    frame.index = d[FRAME_INDEX];
    frame.capabilities = d[FRAME_CAPABILITIES];
    frame.width = Le16(d + FRAME_WIDTH);
    frame.height = Le16(d + FRAME_HEIGHT);
    frame.minBitRate = Le32(d + FRAME_MIN_BIT_RATE);
    frame.maxBitRate = Le32(d + FRAME_MAX_BIT_RATE);
    const size_t shift = frameBased ? 4 : 0;
    frame.maxVideoFrameBufferSize = frameBased ? 0 : Le32(d + FRAME_MAX_BUFFER);
    frame.defaultInterval = Le32(d + FRAME_DEFAULT_INTERVAL - shift);
    ParseIntervals(d, length, d[FRAME_INTERVAL_TYPE - shift], frame);
    return true;
}

uint8_t FrameSubtypeOf(UvcDescriptorParser::FormatSubtype_e format)
{
    switch (format) {
    case UvcDescriptorParser::FORMAT_UNCOMPRESSED: return FRAME_UNCOMPRESSED;
    case UvcDescriptorParser::FORMAT_MJPEG: return FRAME_MJPEG;
    case UvcDescriptorParser::FORMAT_FRAME_BASED: return FRAME_FRAME_BASED;
    }
    // A value outside the three subtypes maps to 0.
    return 0;
}

bool IsStreamingInterface(const UsbInterfaceDescriptor_t& alt)
{
    return alt.bInterfaceClass == CLASS_VIDEO && alt.bInterfaceSubClass == SUBCLASS_STREAMING;
}

} // namespace

std::vector<UvcDescriptorParser::Format_t> UvcDescriptorParser::ParseStreaming(const std::vector<uint8_t>& bytes)
{
    std::vector<Format_t> formats;
    size_t at = 0;
    // At least 3 bytes are needed for length, type and subtype.
    while (at + 3 <= bytes.size()) {
        const uint8_t* d = bytes.data() + at;
        const size_t length = d[0];
        // A descriptor shorter than 3 bytes or running past the end stops the walk, dropping
        // everything after it.
        if (length < 3 || at + length > bytes.size()) {
            break;
        }
        at += length;
        // Only class-specific interface descriptors are parsed; endpoint and other descriptors are
        // skipped.
        if (d[1] != CS_INTERFACE) {
            continue;
        }
        Format_t format;
        Frame_t frame;
        // Anything that is not a format is taken as a frame only when a format precedes it and its
        // subtype is that format's frame subtype; frames before any format are dropped.
        if (ParseFormat(d, length, format)) {
            formats.push_back(format);
        } else if (!formats.empty() && d[2] == FrameSubtypeOf(formats.back().subtype) && ParseFrame(d, length, frame)) {
            formats.back().frames.push_back(frame);
        }
    }
    return formats;
}

int UvcDescriptorParser::ReadCameraFormats(const UsbDeviceId_t& camera, std::vector<Format_t>& formats)
{
    // A host that cannot be created reports USB_HOST_ERROR_OTHER.
    std::unique_ptr<UsbHost> host = UsbHost::Create();
    if (!host) {
        return USB_HOST_ERROR_OTHER;
    }
    std::vector<std::shared_ptr<UsbHostDevice>> devices;
    const int listed = host->GetDeviceList(devices);
    if (listed < 0) {
        return listed;
    }
    // The first device with matching ids is used; a device whose descriptor cannot be read is
    // skipped.
    for (const auto& device : devices) {
        UsbDeviceDescriptor_t descriptor;
        if (device->GetDeviceDescriptor(descriptor) != 0 || descriptor.idVendor != camera.vendorId ||
            descriptor.idProduct != camera.productId) {
            continue;
        }
        UsbConfigDescriptor_t config;
        const int result = device->GetActiveConfigDescriptor(config);
        if (result != 0) {
            // A configuration read failure returns at once, without trying later devices.
            return result;
        }
        std::vector<Format_t> found;
        for (const auto& interface : config.interfaces) {
            // Only the first alternate setting of each interface is examined; its extra bytes
            // carry the format descriptors.
            if (!interface.altsettings.empty() && IsStreamingInterface(interface.altsettings.front())) {
                const auto parsed = ParseStreaming(interface.altsettings.front().extra);
                found.insert(found.end(), parsed.begin(), parsed.end());
            }
        }
        // formats is replaced only here; a camera with no streaming interface still returns 0,
        // with an empty list.
        formats = std::move(found);
        return 0;
    }
    // No device carries the camera's ids.
    return USB_HOST_ERROR_NOT_FOUND;
}
