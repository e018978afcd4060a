/*
 * Answers picture-format queries from a four-row table that ties each FourCC to a chroma mode and
 * a bit depth. FourCC queries search the table by code, while AL_GetFourCC searches it by chroma
 * mode and depth, and only for uncompressed raster semiplanar formats. Encoder and decoder pitch
 * and plane-size entry points share MinPitch and PlaneSize and ignore storage and source modes.
 * Coded-picture limits come from the raw picture's byte count plus a fixed headroom. The Xv
 * helpers read and write single 10-bit samples packed three to a little-endian 32-bit word.
 */
#include "vendor/al/al_format.h"

#include "vendor/al/al_metadata.h"

namespace {

// Added to both NAL size limits on top of the picture bytes.
constexpr int32_t NAL_HEADROOM_BYTES = 4096;

struct FourCCRow_t {
    TFourCC fourCC;
    AL_EChromaMode chroma;
    uint8_t bitDepth;
};

// Each chroma and depth pair appears once, so AL_GetFourCC's first-match search is unambiguous.
constexpr FourCCRow_t FOURCCS[] = {
    {FOURCC_NV12, AL_CHROMA_4_2_0, 8},
    {FOURCC_NV16, AL_CHROMA_4_2_2, 8},
    {FOURCC_XV15, AL_CHROMA_4_2_0, 10},
    {FOURCC_XV20, AL_CHROMA_4_2_2, 10},
};

const FourCCRow_t* FindFourCC(TFourCC fourCC)
{
    for (const FourCCRow_t& row : FOURCCS) {
        if (row.fourCC == fourCC) {
            return &row;
        }
    }
    return nullptr;
}

int32_t AlignUp(int64_t value, int64_t alignment)
{
    // Rounds up to a multiple of alignment, which callers pass as a positive value. For example,
    // 100 aligned to 32 gives 131 / 32 * 32 = 128.
    return static_cast<int32_t>((value + alignment - 1) / alignment * alignment);
}

int32_t MinPitch(int32_t width, uint8_t bitDepth)
{
    if (width <= 0) {
        return 0;
    }
    // Ten-bit samples go three to a 32-bit word.
    const int64_t bytes = bitDepth == 8 ? width : bitDepth == 10 ? (static_cast<int64_t>(width) + 2) / 3 * 4 : 0;
    return AlignUp(bytes, AL_PITCH_ALIGNMENT);
}

uint32_t PlaneSize(int32_t pitch, int32_t height, AL_EChromaMode chromaMode, AL_EPlaneId planeId)
{
    if (pitch <= 0 || height <= 0) {
        return 0;
    }
    // Lines are rounded to 8 first. For NV12 with height 100 and pitch 128, that gives 104 lines:
    // 13312 luma bytes and 52 * 128 = 6656 chroma bytes.
    const uint64_t lines = static_cast<uint64_t>(AlignUp(height, AL_HEIGHT_ALIGNMENT));
    if (planeId == AL_PLANE_Y) {
        return static_cast<uint32_t>(lines * static_cast<uint64_t>(pitch));
    }
    // Separate U and V planes are never laid out, so they size to 0.
    if (planeId != AL_PLANE_UV) {
        return 0;
    }
    switch (chromaMode) {
    case AL_CHROMA_4_2_0: return static_cast<uint32_t>(lines / 2 * static_cast<uint64_t>(pitch));
    case AL_CHROMA_4_2_2: return static_cast<uint32_t>(lines * static_cast<uint64_t>(pitch));
    default: return 0;
    }
}

int64_t RawPictureBytes(AL_TDimension dimension, AL_EChromaMode chromaMode, int bitDepth)
{
    if (dimension.iWidth <= 0 || dimension.iHeight <= 0 || bitDepth <= 0 || bitDepth > 16) {
        return -1;
    }
    // Samples per pixel, in halves: luma alone, plus a half, a whole or two chroma samples.
    static constexpr int64_t HALF_SAMPLES[AL_CHROMA_MAX_ENUM] = {2, 3, 4, 6};
    // A mode outside the table is sized like the largest entry, six halves.
    const int64_t halves = chromaMode >= 0 && chromaMode < AL_CHROMA_MAX_ENUM ? HALF_SAMPLES[chromaMode] : 6;
    const int64_t pixels = static_cast<int64_t>(dimension.iWidth) * dimension.iHeight;
    // For 1920x1080 4:2:0 at 10 bits: 2073600 pixels * 3 * 10 / 16 = 3888000 bytes.
    return pixels * halves * bitDepth / 16;
}

} // namespace

extern "C" {

TFourCC AL_GetFourCC(AL_TPicFormat format)
{
    // Tiled, compressed or non-semiplanar formats get 0 even when the chroma mode and depth match
    // a row.
    if (format.eStorageMode != AL_FB_RASTER || format.bCompressed || format.eChromaOrder != AL_C_ORDER_SEMIPLANAR) {
        return 0;
    }
    for (const FourCCRow_t& row : FOURCCS) {
        if (row.chroma == format.eChromaMode && row.bitDepth == format.uBitDepth) {
            return row.fourCC;
        }
    }
    return 0;
}

TFourCC AL_GetDecFourCC(AL_TPicFormat format)
{
    return AL_GetFourCC(format);
}

AL_EChromaOrder AL_GetChromaOrder(TFourCC fourCC)
{
    return FindFourCC(fourCC) ? AL_C_ORDER_SEMIPLANAR : AL_C_ORDER_NO_CHROMA;
}

AL_EChromaMode AL_GetChromaMode(TFourCC fourCC)
{
    const FourCCRow_t* row = FindFourCC(fourCC);
    return row ? row->chroma : AL_CHROMA_MONO;
}

uint8_t AL_GetBitDepth(TFourCC fourCC)
{
    const FourCCRow_t* row = FindFourCC(fourCC);
    return row ? row->bitDepth : 0;
}

AL_EFbStorageMode AL_GetStorageMode(TFourCC fourCC)
{
    (void)fourCC;
    // Every FourCC, known or not, reports raster storage.
    return AL_FB_RASTER;
}

bool AL_IsSemiPlanar(TFourCC fourCC)
{
    return FindFourCC(fourCC) != nullptr;
}

AL_EFbStorageMode AL_GetSrcStorageMode(AL_ESrcMode srcMode)
{
    switch (srcMode) {
    case AL_SRC_TILE_64x4: return AL_FB_TILE_64x4;
    case AL_SRC_TILE_32x4: return AL_FB_TILE_32x4;
    default: return AL_FB_RASTER;
    }
}

bool AL_IsSrcCompressed(AL_ESrcMode srcMode)
{
    (void)srcMode;
    return false;
}

AL_TPicFormat AL_EncGetSrcPicFormat(AL_EChromaMode chromaMode, uint8_t bitDepth, AL_EFbStorageMode storageMode,
                                    bool compressed)
{
    // Monochrome gets no chroma order, so AL_Plane_GetBufferPixelPlanes lists only the luma plane
    // for it.
    const AL_EChromaOrder order = chromaMode == AL_CHROMA_MONO ? AL_C_ORDER_NO_CHROMA : AL_C_ORDER_SEMIPLANAR;
    return AL_TPicFormat{chromaMode, bitDepth, storageMode, order, compressed};
}

AL_TPicFormat AL_GetDecPicFormat(AL_EChromaMode chromaMode, uint8_t bitDepth, AL_EFbStorageMode storageMode,
                                 bool compressed)
{
    return AL_EncGetSrcPicFormat(chromaMode, bitDepth, storageMode, compressed);
}

int AL_Plane_GetBufferPixelPlanes(AL_TPicFormat format, AL_EPlaneId planes[AL_PLANE_MAX_ENUM])
{
    int count = 0;
    // Luma always comes first. A format with no chroma order, or an order not handled below,
    // yields a count of 1.
    planes[count++] = AL_PLANE_Y;
    if (format.eChromaOrder == AL_C_ORDER_SEMIPLANAR) {
        planes[count++] = AL_PLANE_UV;
    } else if (format.eChromaOrder == AL_C_ORDER_U_V || format.eChromaOrder == AL_C_ORDER_V_U) {
        planes[count++] = AL_PLANE_U;
        planes[count++] = AL_PLANE_V;
    }
    return count;
}

int32_t AL_EncGetMinPitch(int32_t width, uint8_t bitDepth, AL_EFbStorageMode storageMode)
{
    (void)storageMode;
    return MinPitch(width, bitDepth);
}

int32_t AL_Decoder_GetMinPitch(int32_t width, uint8_t bitDepth, AL_EFbStorageMode storageMode)
{
    (void)storageMode;
    return MinPitch(width, bitDepth);
}

int32_t AL_GetChromaPitch(TFourCC fourCC, int32_t lumaPitch)
{
    // Interleaved chroma at half horizontal resolution has as many samples per line as luma, so it
    // uses the same pitch.
    return AL_IsSemiPlanar(fourCC) ? lumaPitch : 0;
}

uint32_t AL_GetAllocSizeSrc_PixPlane(AL_ESrcMode srcMode, int32_t pitch, int32_t height, AL_EChromaMode chromaMode,
                                     AL_EPlaneId planeId)
{
    (void)srcMode;
    return PlaneSize(pitch, height, chromaMode, planeId);
}

uint32_t AL_DecGetAllocSize_Frame_PixPlane(const AL_TPicFormat* format, AL_TDimension dimension, int32_t pitch,
                                           AL_EPlaneId planeId)
{
    return format ? PlaneSize(pitch, dimension.iHeight, format->eChromaMode, planeId) : 0;
}

int32_t AL_GetMaxNalSize(AL_TDimension dimension, AL_EChromaMode chromaMode, int bitDepth, int32_t profile,
                         int32_t level)
{
    (void)profile;
    (void)level;
    const int64_t raw = RawPictureBytes(dimension, chromaMode, bitDepth);
    // Fails on bad input and on a sum that would not fit the int32 result.
    if (raw < 0 || raw + NAL_HEADROOM_BYTES > INT32_MAX) {
        return -1;
    }
    return static_cast<int32_t>(raw + NAL_HEADROOM_BYTES);
}

int32_t AL_GetMitigatedMaxNalSize(AL_TDimension dimension, AL_EChromaMode chromaMode, int bitDepth)
{
    const int64_t raw = RawPictureBytes(dimension, chromaMode, bitDepth);
    // Halves before adding the headroom: 3888000 / 2 + 4096 = 1948096 bytes for the example above.
    if (raw < 0 || raw / 2 + NAL_HEADROOM_BYTES > INT32_MAX) {
        return -1;
    }
    return static_cast<int32_t>(raw / 2 + NAL_HEADROOM_BYTES);
}

uint16_t AL_XvGetSample(const uint8_t* line, int32_t index)
{
    // Sample i lives in word i / 3 at bit 10 * (i % 3). For example, index 4 is bits 10-19 of
    // bytes 4-7.
    const uint8_t* word = line + index / 3 * 4;
    // Bytes are assembled little-endian one at a time, so the result does not depend on host byte
    // order or word alignment.
    const uint32_t value = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                           static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
    return static_cast<uint16_t>((value >> (index % 3 * 10)) & 0x3FF);
}

void AL_XvSetSample(uint8_t* line, int32_t index, uint16_t value)
{
    uint8_t* word = line + index / 3 * 4;
    uint32_t packed = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                      static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
    const int shift = index % 3 * 10;
    // Only the ten target bits are cleared and replaced; bits of value above the tenth are
    // dropped.
    packed = (packed & ~(0x3FFu << shift)) | (static_cast<uint32_t>(value & 0x3FF) << shift);
    // Written back byte by byte in the same little-endian order as the read.
    for (int i = 0; i < 4; ++i) {
        word[i] = static_cast<uint8_t>(packed >> (8 * i));
    }
}

} // extern "C"
