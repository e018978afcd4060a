#pragma once
// The description of a picture: size, rate, pixel format and scan. Polymorphic so that a
// producer can hand out a richer description (a codec describing the buffer that holds the
// planes derives from it and overrides Clone); consumers that only need the common fields
// use this base.
#include <cstdint>
#include <memory>
#include <string>

namespace Cmf {

struct PictureInfo_t {
    // Pixel format codes. The codes are fixed; codes without a name here are carried as
    // they are.
    enum PixelFormat_e : int32_t {
        PIXEL_FORMAT_NONE = -1,
        PIXEL_FORMAT_I420 = 0,   // planar 4:2:0, 8 bits
        PIXEL_FORMAT_I0AL = 2,   // planar 4:2:0, 10 bits in 16
        PIXEL_FORMAT_I422 = 3,   // planar 4:2:2, 8 bits
        PIXEL_FORMAT_I2AL = 5,   // planar 4:2:2, 10 bits in 16
        PIXEL_FORMAT_I444 = 6,   // planar 4:4:4, 8 bits
        PIXEL_FORMAT_I4AL = 7,   // planar 4:4:4, 10 bits in 16
        PIXEL_FORMAT_NV12 = 8,   // luma plane, interleaved 4:2:0 chroma plane, 8 bits
        PIXEL_FORMAT_P010 = 9,   // as NV12, 10 bits in 16
        PIXEL_FORMAT_NV16 = 10,  // luma plane, interleaved 4:2:2 chroma plane, 8 bits
        PIXEL_FORMAT_P210 = 11,  // as NV16, 10 bits in 16
        PIXEL_FORMAT_RGB24 = 14, // packed R, G, B, 8 bits each
    };

    // A pixel format with the flag that marks a hardware picture (its planes live in a codec
    // buffer that the description itself carries).
    struct PixelFormat_t {
        PixelFormat_e format = PIXEL_FORMAT_NONE;
        bool hardware = false;
        bool operator==(const PixelFormat_t&) const = default;
    };

    enum ScanType_e : uint32_t {
        SCAN_TYPE_NONE = 0,
        SCAN_TYPE_PROGRESSIVE = 1,
        SCAN_TYPE_SEGMENTED_FRAME = 2, // progressive, carried as two fields
        SCAN_TYPE_INTERLACED = 3,
    };

    enum ChromaFormat_e : uint32_t {
        CHROMA_FORMAT_NONE = 0, // monochrome or not known
        CHROMA_FORMAT_420 = 1,
        CHROMA_FORMAT_422 = 2,
        CHROMA_FORMAT_444 = 3,
    };

    struct Rational_t {
        uint32_t numerator = 0;
        uint32_t denominator = 1;
        bool operator==(const Rational_t&) const = default;
    };

    PictureInfo_t() = default;
    PictureInfo_t(const PictureInfo_t&) = default;
    PictureInfo_t& operator=(const PictureInfo_t&) = default;
    virtual ~PictureInfo_t() = default;

    // A copy of the same dynamic type. Derived descriptions override it.
    virtual std::shared_ptr<PictureInfo_t> Clone() const { return std::make_shared<PictureInfo_t>(*this); }

    // Compares the common fields.
    bool operator==(const PictureInfo_t& other) const;
    bool operator!=(const PictureInfo_t& other) const { return !(*this == other); }

    uint64_t width = 0;
    uint64_t height = 0;
    Rational_t frameRate;
    Rational_t pixelAspect{1, 1};
    PixelFormat_t pixelFormat;
    ScanType_e scanType = SCAN_TYPE_NONE;
};

// How the planes of a software picture of a description are laid out: per plane the
// samples in a line, the bytes in a line and the number of lines. count 0 for a format whose
// planes the framework does not lay out (unnamed codes, hardware pictures).
struct PlaneLayout_t {
    uint32_t count = 0;
    uint64_t lineSamples[3] = {};
    uint64_t lineSize[3] = {};
    uint64_t lines[3] = {};
};
PlaneLayout_t GetPlaneLayout(const PictureInfo_t& info);

// One line for logs: size, rate, pixel format (code, name, hardware flag) and scan type.
std::string GetPictureInfoString(const PictureInfo_t& info);
// The short name of a pixel format code ("I422"); "none" for -1, "unknown" for a code
// without a name.
const char* GetPixelFormatName(PictureInfo_t::PixelFormat_e format);

PictureInfo_t::ChromaFormat_e GetPictureChroma(PictureInfo_t::PixelFormat_e format);
// Bits per sample; 0 for a code without a name.
uint8_t GetPictureBitDepth(PictureInfo_t::PixelFormat_e format);

} // namespace Cmf
