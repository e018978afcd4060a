/*
 * Describes pictures for logs and memory layout: equality of descriptions, printable names and
 * strings, and the chroma subsampling and bit depth of each pixel format. GetPlaneLayout combines
 * those two to size the planes, so a format unknown to either lookup, such as I4AL or RGB24 here,
 * gets no plane layout.
 */
#include "cmf/PictureInfo.h"

#include <cstdio>

namespace Cmf {

bool PictureInfo_t::operator==(const PictureInfo_t& other) const
{
    return width == other.width && height == other.height && frameRate == other.frameRate &&
           pixelAspect == other.pixelAspect && pixelFormat == other.pixelFormat && scanType == other.scanType;
}

// Returns string literals, so the pointer stays valid for the life of the program.
const char* GetPixelFormatName(PictureInfo_t::PixelFormat_e format)
{
    switch (format) {
    case PictureInfo_t::PIXEL_FORMAT_NONE: return "none";
    case PictureInfo_t::PIXEL_FORMAT_I420: return "I420";
    case PictureInfo_t::PIXEL_FORMAT_I0AL: return "I0AL";
    case PictureInfo_t::PIXEL_FORMAT_I422: return "I422";
    case PictureInfo_t::PIXEL_FORMAT_I2AL: return "I2AL";
    case PictureInfo_t::PIXEL_FORMAT_I444: return "I444";
    case PictureInfo_t::PIXEL_FORMAT_I4AL: return "I4AL";
    case PictureInfo_t::PIXEL_FORMAT_NV12: return "NV12";
    case PictureInfo_t::PIXEL_FORMAT_P010: return "P010";
    case PictureInfo_t::PIXEL_FORMAT_NV16: return "NV16";
    case PictureInfo_t::PIXEL_FORMAT_P210: return "P210";
    case PictureInfo_t::PIXEL_FORMAT_RGB24: return "RGB24";
    default: return "unknown";
    }
}

std::string GetPictureInfoString(const PictureInfo_t& info)
{
    char text[192];
    // snprintf truncates anything beyond the 192-byte buffer. The format appears both as its
    // number and as its name.
    std::snprintf(text, sizeof(text), "%llux%llu %u/%u fps, pixel format %d (%s%s), scan type %u",
                  static_cast<unsigned long long>(info.width), static_cast<unsigned long long>(info.height),
                  info.frameRate.numerator, info.frameRate.denominator, static_cast<int>(info.pixelFormat.format),
                  GetPixelFormatName(info.pixelFormat.format), info.pixelFormat.hardware ? ", hardware" : "",
                  static_cast<unsigned>(info.scanType));
    return text;
}

PictureInfo_t::ChromaFormat_e GetPictureChroma(PictureInfo_t::PixelFormat_e format)
{
    switch (format) {
    case PictureInfo_t::PIXEL_FORMAT_I420:
    case PictureInfo_t::PIXEL_FORMAT_I0AL:
    case PictureInfo_t::PIXEL_FORMAT_NV12:
    case PictureInfo_t::PIXEL_FORMAT_P010:
        return PictureInfo_t::CHROMA_FORMAT_420;
    case PictureInfo_t::PIXEL_FORMAT_I422:
    case PictureInfo_t::PIXEL_FORMAT_I2AL:
    case PictureInfo_t::PIXEL_FORMAT_NV16:
    case PictureInfo_t::PIXEL_FORMAT_P210:
        return PictureInfo_t::CHROMA_FORMAT_422;
    case PictureInfo_t::PIXEL_FORMAT_I444:
        return PictureInfo_t::CHROMA_FORMAT_444;
    // I4AL, RGB24 and NONE have no chroma format here, which keeps GetPlaneLayout from laying them
    // out.
    default:
        return PictureInfo_t::CHROMA_FORMAT_NONE;
    }
}

uint8_t GetPictureBitDepth(PictureInfo_t::PixelFormat_e format)
{
    switch (format) {
    case PictureInfo_t::PIXEL_FORMAT_I420:
    case PictureInfo_t::PIXEL_FORMAT_I422:
    case PictureInfo_t::PIXEL_FORMAT_I444:
    case PictureInfo_t::PIXEL_FORMAT_NV12:
    case PictureInfo_t::PIXEL_FORMAT_NV16:
        return 8;
    case PictureInfo_t::PIXEL_FORMAT_I0AL:
    case PictureInfo_t::PIXEL_FORMAT_I2AL:
    case PictureInfo_t::PIXEL_FORMAT_P010:
    case PictureInfo_t::PIXEL_FORMAT_P210:
        return 10;
    // I4AL, RGB24 and any unlisted code get depth 0.
    default:
        return 0;
    }
}

PlaneLayout_t GetPlaneLayout(const PictureInfo_t& info)
{
    PlaneLayout_t layout;
    const PictureInfo_t::PixelFormat_e format = info.pixelFormat.format;
    // A hardware format gets no layout whatever its format code.
    if (info.pixelFormat.hardware) {
        return layout;
    }
    const PictureInfo_t::ChromaFormat_e chroma = GetPictureChroma(format);
    const uint8_t depth = GetPictureBitDepth(format);
    if (chroma == PictureInfo_t::CHROMA_FORMAT_NONE || depth == 0) {
        return layout;
    }
    // Formats deeper than 8 bits store each sample in two bytes.
    const uint64_t bytesPerSample = depth > 8 ? 2 : 1;
    const uint64_t w = info.width;
    const uint64_t h = info.height;
    // Chroma width and line count round up, so odd sizes keep a chroma sample for the last column
    // or line: I420 at 5x3 gives 3 chroma samples per line and 2 chroma lines.
    const uint64_t chromaWidth = chroma == PictureInfo_t::CHROMA_FORMAT_444 ? w : (w + 1) / 2;
    const uint64_t chromaLines = chroma == PictureInfo_t::CHROMA_FORMAT_420 ? (h + 1) / 2 : h;
    const bool semiPlanar = format == PictureInfo_t::PIXEL_FORMAT_NV12 || format == PictureInfo_t::PIXEL_FORMAT_P010 ||
                            format == PictureInfo_t::PIXEL_FORMAT_NV16 || format == PictureInfo_t::PIXEL_FORMAT_P210;

    layout.lineSamples[0] = w;
    layout.lineSize[0] = w * bytesPerSample;
    layout.lines[0] = h;
    if (semiPlanar) {
        layout.count = 2;
        // Semi-planar formats interleave Cb and Cr in one plane, so a line holds twice the chroma
        // width. Example: P010 at 1920x1080 has plane 0 of 1920 samples, 3840 bytes a line and
        // 1080 lines, and plane 1 of 1920 samples, 3840 bytes a line and 540 lines.
        layout.lineSamples[1] = 2 * chromaWidth;
        layout.lineSize[1] = 2 * chromaWidth * bytesPerSample;
        layout.lines[1] = chromaLines;
        return layout;
    }
    layout.count = 3;
    // Planar formats put Cb and Cr in planes 1 and 2 with identical sizes.
    for (int plane = 1; plane < 3; ++plane) {
        layout.lineSamples[plane] = chromaWidth;
        layout.lineSize[plane] = chromaWidth * bytesPerSample;
        layout.lines[plane] = chromaLines;
    }
    return layout;
}

} // namespace Cmf
