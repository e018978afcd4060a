/*
 * Translates the media framework's profile, level, tier, scan, chroma and pixel-format
 * descriptions into the hardware codec library's codes, and moves pixels between framework
 * pictures and codec buffers. Enumerated values go through ordered tables indexed by their
 * distance from a first enum member, so a value outside a table falls to a fixed default instead
 * of reading past it. The plane helpers bound the copies and views by a plane's pitch and by the
 * bytes up to the next plane in its chunk; the picture converters check these bounds before
 * touching memory. Hardware pictures hold a counted reference on their codec buffer, while
 * software views of a decoded frame hold none.
 */
#include "codec/VcuConversions.h"

#include "vendor/al/al_allocator.h"
#include "vendor/al/al_format.h"
#include "xp/DeviceRoot.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Info_t = Cmf::PictureInfo_t;
using Codec_t = Cmf::VideoCodecInfo_t;

constexpr const char* MEMINFO_PATH = "/proc/meminfo";
// Matched anywhere in a line, so the first line containing it is the one parsed.
constexpr const char* CMA_FREE_KEY = "CmaFree:";

// Frame-buffer memory layouts of the video kit that the codec's pictures use.
constexpr XVidC_ColorFormat XVIDC_CSF_MEM_Y_UV8 = static_cast<XVidC_ColorFormat>(18);
constexpr XVidC_ColorFormat XVIDC_CSF_MEM_Y_UV8_420 = static_cast<XVidC_ColorFormat>(19);
constexpr XVidC_ColorFormat XVIDC_CSF_MEM_Y_UV10 = static_cast<XVidC_ColorFormat>(22);
constexpr XVidC_ColorFormat XVIDC_CSF_MEM_Y_UV10_420 = static_cast<XVidC_ColorFormat>(23);

// PROFILE_CODES is indexed by a profile's distance from this member, so the table must follow the
// enum's order. For example, PROFILE_M4_BASELINE gives index 0 and code 0x42.
constexpr int32_t FIRST_PROFILE = Codec_t::PROFILE_M4_BASELINE;
// Profiles 7 to 26 in order; -1 where the library has none.
constexpr int32_t PROFILE_CODES[] = {
    0x42,      0x242,     0x4D,      -1,        0x64,      0x6E, 0x7A,      -1, 0x1000001, 0x1FA0004,
    0x1000002, 0x1DA0004, 0x1F08004, 0x1D08004, 0x1D20004, -1,   0x1D08004, -1, 0x86E,     0x87A,
};

// LEVEL_1 gives index 0 and code 10, and a level two members past it gives code 11. The table's 0
// entry is also what an out-of-range level returns, so a caller cannot tell the two apart.
constexpr int32_t FIRST_LEVEL = Codec_t::LEVEL_1;
// Levels 5 to 24 in order.
constexpr uint8_t LEVEL_CODES[] = {10, 0, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};

// Pixel formats 0 to 13 in order.
constexpr AL_EPicFormat PIC_FORMATS[] = {
    AL_PIC_FORMAT_420_8,  AL_PIC_FORMAT_MONO_8, AL_PIC_FORMAT_420_10, AL_PIC_FORMAT_422_8,  AL_PIC_FORMAT_MONO_8,
    AL_PIC_FORMAT_422_10, AL_PIC_FORMAT_444_8,  AL_PIC_FORMAT_MONO_8, AL_PIC_FORMAT_420_8,  AL_PIC_FORMAT_420_10,
    AL_PIC_FORMAT_422_8,  AL_PIC_FORMAT_422_10, AL_PIC_FORMAT_422_8,  AL_PIC_FORMAT_422_10,
};

// One row per framework pixel format, giving the FourCC for a software picture and for a hardware
// picture. The hardware FourCC is 0 where a hardware picture of that format has none.
struct FourCCRow_t {
    Info_t::PixelFormat_e format;
    uint32_t software;
    uint32_t hardware;
};

// The planar formats have a hardware FourCC of 0, so GetVideoFormatFourCC returns 0 for a hardware
// picture in any of them.
constexpr FourCCRow_t FOURCCS[] = {
    {Info_t::PIXEL_FORMAT_I420, AL_FOURCC('I', '4', '2', '0'), 0},
    {Info_t::PIXEL_FORMAT_I0AL, AL_FOURCC('I', '0', 'A', 'L'), 0},
    {Info_t::PIXEL_FORMAT_I422, AL_FOURCC('I', '4', '2', '2'), 0},
    {Info_t::PIXEL_FORMAT_I2AL, AL_FOURCC('I', '2', 'A', 'L'), 0},
    {Info_t::PIXEL_FORMAT_NV12, FOURCC_NV12, FOURCC_NV12},
    {Info_t::PIXEL_FORMAT_P010, AL_FOURCC('P', '0', '1', '0'), FOURCC_XV15},
    {Info_t::PIXEL_FORMAT_NV16, FOURCC_NV16, FOURCC_NV16},
    {Info_t::PIXEL_FORMAT_P210, AL_FOURCC('P', '2', '1', '0'), FOURCC_XV20},
};

// A picture without a description counts as software.
bool IsHardware(const Cmf::Picture& picture)
{
    const std::shared_ptr<Info_t>& info = picture.GetInfo();
    return info && info->pixelFormat.hardware;
}

uint16_t Low16(uint32_t value)
{
    return static_cast<uint16_t>(value & 0xFFFF);
}

// Inverse of splitting a value with Low16 and a 16-bit shift: x goes to the low half and y to the
// high half. For example, x 1 and y 2 pack to 0x00020001.
uint32_t Pack(const AL_TChromaCoordinates& xy)
{
    return static_cast<uint32_t>(xy.x) | (static_cast<uint32_t>(xy.y) << 16);
}

// The plane a channel of a software picture is copied into.
struct PlaneTarget_t {
    size_t channel;
    AL_EPlaneId plane;
};

// Bytes from a plane's start to the next plane of its chunk, or to the chunk's end.
size_t PlaneSpan(const AL_TBuffer* buffer, AL_EPlaneId plane)
{
    // A missing pixel map or an out-of-range plane gives span 0, which makes PlaneCapacity 0 and
    // so refuses any copy or view of that plane.
    const auto* meta = reinterpret_cast<const AL_TPixMapMetaData*>(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PIXMAP));
    if (!meta || plane < AL_PLANE_Y || plane >= AL_PLANE_MAX_ENUM) {
        return 0;
    }
    const AL_TPlane& self = meta->tPlanes[plane];
    const size_t chunkSize = AL_Buffer_GetSizeChunk(buffer, self.iChunkIdx);
    // A plane whose offset equals its chunk's size has span 0.
    if (self.iChunkIdx < 0 || self.iOffset < 0 || static_cast<size_t>(self.iOffset) > chunkSize) {
        return 0;
    }
    size_t end = chunkSize;
    // The nearest later plane in the same chunk ends this one. For example, Y at 0 and UV at
    // 2088960 in a 3133440-byte chunk gives Y a span of 2088960 and UV a span of 1044480.
    for (const AL_TPlane& other : meta->tPlanes) {
        if (other.iChunkIdx == self.iChunkIdx && other.iOffset > self.iOffset &&
            static_cast<size_t>(other.iOffset) < end) {
            end = static_cast<size_t>(other.iOffset);
        }
    }
    return end - static_cast<size_t>(self.iOffset);
}

// What a plane holds: pitch × lines, and never more than its span.
size_t PlaneCapacity(const AL_TBuffer* buffer, AL_EPlaneId plane, size_t lines)
{
    const int32_t pitch = AL_PixMapBuffer_GetPlanePitch(buffer, plane);
    // A pitch of 0 or less gives capacity 0.
    if (pitch <= 0) {
        return 0;
    }
    const size_t byPitch = static_cast<size_t>(pitch) * lines;
    const size_t span = PlaneSpan(buffer, plane);
    // Taking the smaller value keeps a padded pitch from reaching into the next plane. For
    // example, pitch 2048 × 1088 lines is 2228224, capped at a span of 2088960.
    return byPitch < span ? byPitch : span;
}

// Writes the channel-to-plane pairs and returns how many apply. Semiplanar gives 2, with channel 1
// going to UV; no chroma gives 1; any other order gives 3, with channels 1 and 2 going to U and V.
// Entries past the count are left as the caller set them.
size_t CopyTargets(TFourCC fourCC, std::array<PlaneTarget_t, 3>& targets)
{
    targets[0] = {0, AL_PLANE_Y};
    switch (AL_GetChromaOrder(fourCC)) {
    case AL_C_ORDER_SEMIPLANAR: targets[1] = {1, AL_PLANE_UV}; return 2;
    case AL_C_ORDER_NO_CHROMA: return 1;
    default:
        targets[1] = {1, AL_PLANE_U};
        targets[2] = {2, AL_PLANE_V};
        return 3;
    }
}

// The whole buffer's bytes, against which GetVcuFrameFromSwPicture first checks the picture's
// summed channel sizes.
size_t TotalChunkSize(const AL_TBuffer* buffer)
{
    size_t total = 0;
    for (int chunk = 0; chunk < AL_Buffer_GetChunkCount(buffer); ++chunk) {
        total += AL_Buffer_GetSizeChunk(buffer, chunk);
    }
    return total;
}

// Lines of a plane of the buffer as its pixel map describes it.
size_t PlaneLines(const AL_TBuffer* buffer, AL_EPlaneId plane)
{
    const int32_t height = AL_PixMapBuffer_GetDimension(buffer).iHeight;
    // A height of 0 or less counts as no lines.
    const size_t lines = height > 0 ? static_cast<size_t>(height) : 0;
    const bool half = plane != AL_PLANE_Y && AL_GetChromaMode(AL_PixMapBuffer_GetFourCC(buffer)) == AL_CHROMA_4_2_0;
    // 4:2:0 chroma planes round up, so 1081 luma lines give 541 chroma lines.
    return half ? (lines + 1) / 2 : lines;
}

// A description of a decoded frame, or null (with its line) for a format without a code.
template <typename Description_t>
std::shared_ptr<Description_t> DescribeFrame(const t_InfoDecode& decoded, bool hardware)
{
    auto info = std::make_shared<Description_t>();
    // Negative dimensions from the decoder are stored as 0.
    info->width = static_cast<uint64_t>(decoded.tDim.iWidth > 0 ? decoded.tDim.iWidth : 0);
    info->height = static_cast<uint64_t>(decoded.tDim.iHeight > 0 ? decoded.tDim.iHeight : 0);
    // Any picture structure other than a full frame is described as interlaced.
    info->scanType = decoded.ePicStruct == AL_PS_FRM ? Info_t::SCAN_TYPE_PROGRESSIVE : Info_t::SCAN_TYPE_INTERLACED;
    info->pixelFormat = ConvertToPicturePixelFormat(decoded.eChromaMode, decoded.uBitDepthY, hardware);
    // The frame is refused when the converter found no format for the chroma mode and bit depth.
    if (info->pixelFormat.format == Info_t::PIXEL_FORMAT_NONE) {
        printf("Unsupported pixel format\n");
        return nullptr;
    }
    return info;
}

// A view of lines × pitch bytes of a plane; empty when the plane lacks them.
Cmf::PictureChannel ViewPlane(const AL_TBuffer* buffer, AL_EPlaneId plane, size_t lines)
{
    // No bytes are copied: the channel points into the buffer's plane, so it is valid only while
    // the buffer lives. It is empty for a null address, a pitch of 0 or less, or a plane shorter
    // than pitch × lines.
    const int32_t pitch = AL_PixMapBuffer_GetPlanePitch(buffer, plane);
    uint8_t* data = AL_PixMapBuffer_GetPlaneAddress(buffer, plane);
    const size_t size = pitch > 0 ? static_cast<size_t>(pitch) * lines : 0;
    if (!data || size == 0 || PlaneCapacity(buffer, plane, lines) < size) {
        return {};
    }
    return Cmf::PictureChannel(data, size, static_cast<size_t>(pitch));
}

// Drops each line's padding by copying lineBytes from every pitch-spaced source row into a tightly
// packed channel. For example, 1920 of every 2048 bytes are copied. The caller must keep lineBytes
// within pitch; the allocation may throw.
Cmf::PictureChannel CopyLines(const uint8_t* source, size_t pitch, size_t lineBytes, size_t lines)
{
    Cmf::PictureChannel channel = Cmf::PictureChannel::Allocate(lineBytes * lines, lineBytes);
    for (size_t r = 0; r < lines; ++r) {
        std::memcpy(channel.Data() + r * lineBytes, source + r * pitch, lineBytes);
    }
    return channel;
}

} // namespace

bool CheckVcuCodecProfile(Cmf::VideoCodecInfo_t::Profile_e profile, bool isAvc)
{
    // The M4 profiles pass only for AVC and the MH profiles only for HEVC; any other profile fails
    // for both.
    switch (profile) {
    case Codec_t::PROFILE_M4_BASELINE:
    case Codec_t::PROFILE_M4_CONSTRAINED_BASELINE:
    case Codec_t::PROFILE_M4_MAIN:
    case Codec_t::PROFILE_M4_HIGH:
    case Codec_t::PROFILE_M4_HIGH10:
    case Codec_t::PROFILE_M4_HIGH422:
    case Codec_t::PROFILE_M4_HIGH10_INTRA:
    case Codec_t::PROFILE_M4_HIGH422_INTRA: return isAvc;
    case Codec_t::PROFILE_MH_MAIN:
    case Codec_t::PROFILE_MH_MAIN_INTRA:
    case Codec_t::PROFILE_MH_MAIN10:
    case Codec_t::PROFILE_MH_MAIN10_INTRA:
    case Codec_t::PROFILE_MH_MAIN422:
    case Codec_t::PROFILE_MH_MAIN422_10:
    case Codec_t::PROFILE_MH_MAIN422_10_INTRA:
    case Codec_t::PROFILE_MH_FRX: return !isAvc;
    default: return false;
    }
}

int32_t ConvertVideoProfileToVcuProfile(Cmf::VideoCodecInfo_t::Profile_e profile)
{
    // An out-of-table index gives -1, the same as a table entry without a library code.
    const int32_t index = static_cast<int32_t>(profile) - FIRST_PROFILE;
    if (index < 0 || index >= static_cast<int32_t>(std::size(PROFILE_CODES))) {
        return -1;
    }
    return PROFILE_CODES[index];
}

bool CheckVcuCodecLevel(Cmf::VideoCodecInfo_t::Level_e level, bool isAvc)
{
    if (isAvc) {
        // Relies on the levels from LEVEL_1_1 to LEVEL_5_2 being contiguous in the enum. HEVC
        // takes only the listed levels up to 5.1.
        return level == Codec_t::LEVEL_1 || (level >= Codec_t::LEVEL_1_1 && level <= Codec_t::LEVEL_5_2);
    }
    switch (level) {
    case Codec_t::LEVEL_1:
    case Codec_t::LEVEL_2:
    case Codec_t::LEVEL_2_1:
    case Codec_t::LEVEL_3:
    case Codec_t::LEVEL_3_1:
    case Codec_t::LEVEL_4:
    case Codec_t::LEVEL_4_1:
    case Codec_t::LEVEL_5:
    case Codec_t::LEVEL_5_1: return true;
    default: return false;
    }
}

uint8_t ConvertVideoLevelToVcuLevel(Cmf::VideoCodecInfo_t::Level_e level)
{
    const int32_t index = static_cast<int32_t>(level) - FIRST_LEVEL;
    if (index < 0 || index >= static_cast<int32_t>(std::size(LEVEL_CODES))) {
        return 0;
    }
    return LEVEL_CODES[index];
}

uint8_t ConvertVideoTierToVcuTier(Cmf::VideoCodecInfo_t::Tier_e tier)
{
    // Every tier other than TIER_HIGH, unknown ones included, becomes 0.
    return tier == Codec_t::TIER_HIGH ? 1 : 0;
}

AL_ESequenceMode ConvertVideoScanTypeToVcuSequenceMode(Cmf::PictureInfo_t::ScanType_e scanType)
{
    switch (scanType) {
    case Info_t::SCAN_TYPE_PROGRESSIVE:
    // Segmented frames are coded as progressive.
    case Info_t::SCAN_TYPE_SEGMENTED_FRAME: return AL_SM_PROGRESSIVE;
    case Info_t::SCAN_TYPE_INTERLACED: return AL_SM_INTERLACED;
    default: return AL_SM_UNKNOWN;
    }
}

AL_EChromaMode ConvertVideoChromaToVcuChroma(Cmf::PictureInfo_t::ChromaFormat_e chroma)
{
    switch (chroma) {
    case Info_t::CHROMA_FORMAT_420: return AL_CHROMA_4_2_0;
    case Info_t::CHROMA_FORMAT_422: return AL_CHROMA_4_2_2;
    case Info_t::CHROMA_FORMAT_444: return AL_CHROMA_4_4_4;
    // Any unlisted chroma format, unknown included, becomes mono.
    default: return AL_CHROMA_MONO;
    }
}

AL_EPicFormat ConvertVideoFormatToVcuPicFormat(Cmf::PictureInfo_t::PixelFormat_e format)
{
    // PIC_FORMATS is indexed by the enum value itself, so the table follows the enum from 0. A
    // value outside it gives mono at 8 bits.
    const int32_t index = static_cast<int32_t>(format);
    if (index < 0 || index >= static_cast<int32_t>(std::size(PIC_FORMATS))) {
        return AL_PIC_FORMAT_MONO_8;
    }
    return PIC_FORMATS[index];
}

uint32_t GetVideoFormatFourCC(Cmf::PictureInfo_t::PixelFormat_t format)
{
    // A linear search; a format absent from the table gives 0.
    for (const FourCCRow_t& row : FOURCCS) {
        if (row.format == format.format) {
            return format.hardware ? row.hardware : row.software;
        }
    }
    return 0;
}

Cmf::PictureInfo_t::PixelFormat_t ConvertToPicturePixelFormat(AL_EChromaMode chroma, uint8_t bitDepth, bool hardware)
{
    Info_t::PixelFormat_t result;
    result.hardware = hardware;
    // Only 8 and 10 bits are taken. Any other depth returns with only the hardware flag set.
    if (bitDepth != 8 && bitDepth != 10) {
        printf("Unsupported bit depth %d\n", bitDepth);
        return result;
    }
    const bool ten = bitDepth == 10;
    // Only 4:2:0 and 4:2:2 get a format; 4:4:4 and mono leave it unset even at 8 or 10 bits. For
    // example, 10-bit 4:2:2 gives P210.
    if (chroma == AL_CHROMA_4_2_0) {
        result.format = ten ? Info_t::PIXEL_FORMAT_P010 : Info_t::PIXEL_FORMAT_NV12;
    } else if (chroma == AL_CHROMA_4_2_2) {
        result.format = ten ? Info_t::PIXEL_FORMAT_P210 : Info_t::PIXEL_FORMAT_NV16;
    }
    return result;
}

XVidC_ColorFormat ConvertPixelFormatToXilinxColorFormat(Cmf::PictureInfo_t::PixelFormat_e format)
{
    // Only the four semiplanar formats have a frame-buffer layout.
    switch (format) {
    case Info_t::PIXEL_FORMAT_NV12: return XVIDC_CSF_MEM_Y_UV8_420;
    case Info_t::PIXEL_FORMAT_P010: return XVIDC_CSF_MEM_Y_UV10_420;
    case Info_t::PIXEL_FORMAT_NV16: return XVIDC_CSF_MEM_Y_UV8;
    case Info_t::PIXEL_FORMAT_P210: return XVIDC_CSF_MEM_Y_UV10;
    default: return XVIDC_CSF_UNKNOWN;
    }
}

AL_THDRSEIs ConvertHdr10MetaToXilinxHdr10Meta(const Hdr10Meta_t& meta)
{
    // Zero-initialised, so a block whose presence flag is clear stays zero.
    AL_THDRSEIs seis{};
    seis.bHasMDCV = meta.masteringPresent != 0;
    if (seis.bHasMDCV) {
        AL_TMasteringDisplayColourVolume& mdcv = seis.tMDCV;
        for (int i = 0; i < 3; ++i) {
            // Each packed value is split into x from the low 16 bits and y from the high 16 bits;
            // 0x00020001 gives x 1 and y 2.
            mdcv.display_primaries[i] = {Low16(meta.primaries[i]), static_cast<uint16_t>(meta.primaries[i] >> 16)};
        }
        mdcv.white_point = {Low16(meta.whitePoint), static_cast<uint16_t>(meta.whitePoint >> 16)};
        mdcv.max_display_mastering_luminance = meta.maxLuminance;
        mdcv.min_display_mastering_luminance = meta.minLuminance;
    }
    seis.bHasCLL = meta.lightLevelPresent != 0;
    if (seis.bHasCLL) {
        seis.tCLL = {meta.maxCll, meta.maxFall};
    }
    // The other SEI kinds are always marked absent.
    seis.bHasATC = false;
    seis.bHasST2094_10 = false;
    seis.bHasST2094_40 = false;
    return seis;
}

Hdr10Meta_t ConvertXilinxHdr10MetaToHdr10Meta(const AL_THDRSEIs& seis)
{
    // Mirrors the conversion above, so a round trip keeps the presence flags and the values.
    Hdr10Meta_t meta{};
    meta.masteringPresent = seis.bHasMDCV ? 1 : 0;
    if (seis.bHasMDCV) {
        for (int i = 0; i < 3; ++i) {
            meta.primaries[i] = Pack(seis.tMDCV.display_primaries[i]);
        }
        meta.whitePoint = Pack(seis.tMDCV.white_point);
        meta.minLuminance = seis.tMDCV.min_display_mastering_luminance;
        meta.maxLuminance = seis.tMDCV.max_display_mastering_luminance;
    }
    meta.lightLevelPresent = seis.bHasCLL ? 1 : 0;
    if (seis.bHasCLL) {
        meta.maxCll = seis.tCLL.max_content_light_level;
        meta.maxFall = seis.tCLL.max_pic_average_light_level;
    }
    return meta;
}

int32_t CaculateMaxQp(AL_ESliceType sliceType, bool lowLatencyMode, bool autoBitrate, uint32_t bitrate)
{
    constexpr int32_t QP_LIMIT = 51;
    constexpr int32_t I_QP_NORMAL = 40;
    constexpr int32_t QP_HIGH_RATE = 35;
    constexpr uint32_t HIGH_RATE = 25000000;
    if (sliceType == AL_SLICE_I) {
        return lowLatencyMode ? QP_LIMIT : I_QP_NORMAL;
    }
    if (!lowLatencyMode) {
        return QP_LIMIT;
    }
    return autoBitrate || bitrate > HIGH_RATE ? QP_HIGH_RATE : QP_LIMIT;
}

std::shared_ptr<VcuPictureInfo_t> GetVcuPicInfoFromHwPicture(const Cmf::Picture& picture)
{
    if (!IsHardware(picture)) {
        printf("Not Vcu HW frame\n");
        return nullptr;
    }
    // Null when the description is of another type.
    return std::dynamic_pointer_cast<VcuPictureInfo_t>(picture.GetInfo());
}

std::shared_ptr<AL_TBuffer> GetVcuFrameFromHwPicture(const Cmf::Picture& picture)
{
    std::shared_ptr<VcuPictureInfo_t> info = GetVcuPicInfoFromHwPicture(picture);
    // Null when there is no description or it holds no buffer.
    return info ? info->buffer : nullptr;
}

// The buffer is taken by value, so the caller's shared ownership keeps it alive during the copy.
bool GetVcuFrameFromSwPicture(const Cmf::Picture& picture, std::shared_ptr<AL_TBuffer> buffer)
{
    if (picture.IsEmpty() || !buffer) {
        return false;
    }
    // A hardware picture of a planar format yields FourCC 0 here and so never matches a nonzero
    // buffer FourCC.
    const uint32_t pictureFourCC = GetVideoFormatFourCC(picture.GetInfo()->pixelFormat);
    const TFourCC bufferFourCC = AL_PixMapBuffer_GetFourCC(buffer.get());
    if (pictureFourCC != bufferFourCC) {
        printf("Error: the picture fourcc %08x is not the expected %08x\n", pictureFourCC, bufferFourCC);
        return false;
    }
    const size_t destination = TotalChunkSize(buffer.get());
    const size_t source = picture.GetChannelSize(0) + picture.GetChannelSize(1) + picture.GetChannelSize(2);
    if (source > destination) {
        printf("Error: dst buffer size %lu is less than the src buffer size %lu\n", destination, source);
        return false;
    }
    // The totals may agree while one channel is larger than its plane; each is checked
    // before anything is written.
    std::array<PlaneTarget_t, 3> targets{};
    const size_t count = CopyTargets(bufferFourCC, targets);
    for (size_t i = 0; i < count; ++i) {
        // Plane lines come from the buffer's dimension as it stands before it is reset below.
        const size_t lines = PlaneLines(buffer.get(), targets[i].plane);
        const size_t capacity = PlaneCapacity(buffer.get(), targets[i].plane, lines);
        const size_t size = picture.GetChannelSize(targets[i].channel);
        if (size > capacity) {
            printf("Error: dst buffer size %lu is less than the src buffer size %lu\n", capacity, size);
            return false;
        }
    }
    // The dimension is set only after every check has passed, so a refusal leaves the buffer
    // untouched.
    AL_PixMapBuffer_SetDimension(buffer.get(), AL_TDimension{static_cast<int32_t>(picture.GetWidth()),
                                                             static_cast<int32_t>(picture.GetHeight())});
    for (size_t i = 0; i < count; ++i) {
        const Cmf::PictureChannel& channel = picture.GetChannel(targets[i].channel);
        // An empty channel is skipped, and its plane keeps its earlier bytes.
        if (!channel.IsEmpty()) {
            // Copies the channel's bytes as laid out with the channel's own pitch, starting at the
            // plane's first byte.
            std::memcpy(AL_PixMapBuffer_GetPlaneAddress(buffer.get(), targets[i].plane), channel.Data(),
                        channel.Size());
        }
    }
    return true;
}

Cmf::Picture ConvertVcuFrameToHwPicture(AL_TBuffer* buffer, t_InfoDecode* decoded)
{
    if (!buffer || !decoded) {
        return {};
    }
    std::shared_ptr<VcuPictureInfo_t> info = DescribeFrame<VcuPictureInfo_t>(*decoded, true);
    if (!info) {
        return {};
    }
    // The reference is taken before wrapping, so the deleter's Unref releases only this reference.
    // An early return after this point releases it through the dropped description.
    AL_Buffer_Ref(buffer);
    info->buffer = std::shared_ptr<AL_TBuffer>(buffer, &AL_Buffer_Unref);
    const auto* pixMap =
        reinterpret_cast<const AL_TPixMapMetaData*>(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PIXMAP));
    if (!pixMap) {
        return {};
    }
    // The second plane's physical address is the luma address plus the UV plane's offset.
    const AL_PADDR luma = AL_Allocator_GetPhysicalAddr(AL_Buffer_GetAllocator(buffer), AL_Buffer_GetHandle(buffer));
    info->planeAddress[0] = luma;
    info->planeAddress[1] = luma + static_cast<AL_PADDR>(pixMap->tPlanes[AL_PLANE_UV].iOffset);
    info->planePitch[0] = static_cast<uint32_t>(AL_PixMapBuffer_GetPlanePitch(buffer, AL_PLANE_Y));
    info->planePitch[1] = static_cast<uint32_t>(AL_PixMapBuffer_GetPlanePitch(buffer, AL_PLANE_UV));
    Cmf::Pcr pts;
    const auto* stamps = reinterpret_cast<const AL_TPtsMetaData*>(AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PTS));
    // Without PTS metadata the picture keeps a default timestamp.
    if (stamps) {
        pts.SetBase(stamps->uPts90k);
    }
    return Cmf::Picture(info, pts);
}

Cmf::Picture ConvertVcuFrameToSwPicture(AL_TBuffer* buffer, t_InfoDecode* decoded)
{
    if (!buffer || !decoded) {
        return {};
    }
    std::shared_ptr<Info_t> info = DescribeFrame<Info_t>(*decoded, false);
    if (!info || !AL_Buffer_GetMetaData(buffer, AL_META_TYPE_PIXMAP)) {
        return {};
    }
    const size_t height = static_cast<size_t>(info->height);
    // 4:2:0 halves the chroma lines, so 1080 gives 540; other modes keep the full height.
    const size_t chromaLines = decoded->eChromaMode == AL_CHROMA_4_2_0 ? height / 2 : height;
    // Semiplanar chroma travels in channel 1, and channel 2 stays empty.
    std::array<Cmf::PictureChannel, Cmf::Picture::MAX_CHANNELS> channels{
        ViewPlane(buffer, AL_PLANE_Y, height), ViewPlane(buffer, AL_PLANE_UV, chromaLines), {}};
    return Cmf::Picture(info, Cmf::Pcr(), channels);
}

Cmf::Picture ConvertHwPictureToSwPicture(const Cmf::Picture& picture)
{
    if (!IsHardware(picture)) {
        printf("Not Vcu HW frame\n");
        return {};
    }
    auto source = std::dynamic_pointer_cast<VcuPictureInfo_t>(picture.GetInfo());
    if (!source || !source->buffer) {
        return {};
    }
    auto info = std::make_shared<Info_t>();
    info->width = source->width;
    info->height = source->height;
    info->pixelFormat = {source->pixelFormat.format, false};
    info->scanType = source->scanType;

    const Info_t::PixelFormat_e format = source->pixelFormat.format;
    // Samples round up to whole bytes: 10 bits take 2 bytes and 8 bits take 1. A 1920-wide 10-bit
    // picture thus has 3840 line bytes, used for the interleaved chroma lines too.
    const size_t bytesPerSample = (Cmf::GetPictureBitDepth(format) + 7u) / 8u;
    const size_t lineBytes = static_cast<size_t>(source->width) * bytesPerSample;
    const size_t height = static_cast<size_t>(source->height);
    const size_t chromaLines = Cmf::GetPictureChroma(format) == Info_t::CHROMA_FORMAT_420 ? height / 2 : height;
    const AL_TBuffer* buffer = source->buffer.get();
    const int32_t lumaPitch = AL_PixMapBuffer_GetPlanePitch(buffer, AL_PLANE_Y);
    const int32_t chromaPitch = AL_PixMapBuffer_GetPlanePitch(buffer, AL_PLANE_UV);
    // Refuses a negative pitch, a line longer than its pitch, or a plane shorter than pitch ×
    // lines, before anything is read.
    if (lumaPitch < 0 || chromaPitch < 0 || lineBytes > static_cast<size_t>(lumaPitch) ||
        lineBytes > static_cast<size_t>(chromaPitch) ||
        PlaneCapacity(buffer, AL_PLANE_Y, height) < static_cast<size_t>(lumaPitch) * height ||
        PlaneCapacity(buffer, AL_PLANE_UV, chromaLines) < static_cast<size_t>(chromaPitch) * chromaLines) {
        return {};
    }
    // Diagnostics go to standard output on every conversion.
    printf("plane0: %dx%d=%lu, %d\n", static_cast<int>(lineBytes), static_cast<int>(height), lineBytes * height,
           lumaPitch);
    printf("plane1: %dx%d=%lu, %d\n", static_cast<int>(lineBytes), static_cast<int>(chromaLines),
           lineBytes * chromaLines, chromaPitch);
    std::array<Cmf::PictureChannel, Cmf::Picture::MAX_CHANNELS> channels{
        CopyLines(AL_PixMapBuffer_GetPlaneAddress(buffer, AL_PLANE_Y), static_cast<size_t>(lumaPitch), lineBytes,
                  height),
        CopyLines(AL_PixMapBuffer_GetPlaneAddress(buffer, AL_PLANE_UV), static_cast<size_t>(chromaPitch), lineBytes,
                  chromaLines),
        {}};
    return Cmf::Picture(info, Cmf::Pcr(), channels);
}

uint32_t GetCmaFreeSizeFromSystem()
{
    // If the file cannot be opened, the first getline fails and the function returns 0.
    std::ifstream file(XP::DeviceRoot::Resolve(MEMINFO_PATH));
    std::string line;
    while (std::getline(file, line)) {
        if (line.find(CMA_FREE_KEY) == std::string::npos) {
            continue;
        }
        std::istringstream fields(line);
        std::string name;
        std::string unit;
        uint32_t value = 0;
        // For example, "CmaFree:  262144 kB" reads as name, 262144 and "kB". If any of the three
        // fields fails to parse, the result is 0, and no later matching line is tried.
        return fields >> name >> value >> unit ? value : 0;
    }
    return 0;
}
