#pragma once
// The video formats of a camera, read from its configuration descriptor without taking the
// camera from its kernel driver (which keeps serving the capture node): the VideoStreaming
// interfaces' format descriptors (uncompressed, MJPEG, frame-based) in descriptor order, each
// with its frame descriptors. Every descriptor is read only within its own length and the
// bytes given, so a short or lying descriptor ends the walk or loses its tail, nothing more.
// Stateless; callable from any thread (each read makes a host context of its own).
#include "usb/UsbDeviceTypes.h"

#include <cstdint>
#include <vector>

class UvcDescriptorParser {
public:
    // bDescriptorSubtype of the VideoStreaming format descriptors.
    enum FormatSubtype_e : uint8_t {
        FORMAT_UNCOMPRESSED = 0x04,
        FORMAT_MJPEG = 0x06,
        FORMAT_FRAME_BASED = 0x10,
    };

    struct Frame_t {
        uint8_t index = 0;
        uint8_t capabilities = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        uint32_t minBitRate = 0;
        uint32_t maxBitRate = 0;
        uint32_t maxVideoFrameBufferSize = 0; // none in a frame-based frame: 0
        uint32_t defaultInterval = 0;
        // Discrete intervals as listed; a continuous range as its minimum, default and maximum.
        std::vector<uint32_t> intervals;
        bool continuous = false;
    };

    struct Format_t {
        FormatSubtype_e subtype = FORMAT_UNCOMPRESSED;
        uint8_t index = 0;
        uint8_t defaultFrameIndex = 0;
        uint8_t aspectRatioX = 0;
        uint8_t aspectRatioY = 0;
        uint8_t interlaceFlags = 0;
        std::vector<Frame_t> frames;
    };

    UvcDescriptorParser() = delete;

    // The formats of the class-specific bytes of one VideoStreaming interface.
    static std::vector<Format_t> ParseStreaming(const std::vector<uint8_t>& bytes);
    // The formats of every VideoStreaming interface of the camera's active configuration; 0, or
    // a negative UsbHostResult_e (USB_HOST_ERROR_NOT_FOUND when no device has the ids).
    static int ReadCameraFormats(const UsbDeviceId_t& camera, std::vector<Format_t>& formats);
};
