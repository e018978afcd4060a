/*
 * Translates H.264 and H.265 parameter set codes into the framework's profile, level, pixel format
 * and frame rate codes. Each function is stateless and depends only on its arguments. Levels come
 * from fixed idc tables through FindLevel. Unknown profiles, levels and formats map to the
 * framework's NONE value rather than failing.
 */
#include "cmf/internal/CodecInfoMapping.h"

#include <limits>
#include <numeric>

namespace Cmf::internal {

namespace {
using Profile = VideoCodecInfo_t::Profile_e;
using Level = VideoCodecInfo_t::Level_e;

// Masks for AvcSps_t::constraintFlags, where constraint_set0 is bit 7, so set1 is bit 6 and set3
// is bit 4.
constexpr uint8_t CONSTRAINT_SET1 = 0x40;
constexpr uint8_t CONSTRAINT_SET3 = 0x10;

struct LevelRow_t {
    uint8_t idc;
    Level level;
};

// clang-format off
constexpr LevelRow_t AVC_LEVELS[] = {
    {9, VideoCodecInfo_t::LEVEL_1_B}, {10, VideoCodecInfo_t::LEVEL_1},   {11, VideoCodecInfo_t::LEVEL_1_1},
    {12, VideoCodecInfo_t::LEVEL_1_2}, {13, VideoCodecInfo_t::LEVEL_1_3}, {20, VideoCodecInfo_t::LEVEL_2},
    {21, VideoCodecInfo_t::LEVEL_2_1}, {22, VideoCodecInfo_t::LEVEL_2_2}, {30, VideoCodecInfo_t::LEVEL_3},
    {31, VideoCodecInfo_t::LEVEL_3_1}, {32, VideoCodecInfo_t::LEVEL_3_2}, {40, VideoCodecInfo_t::LEVEL_4},
    {41, VideoCodecInfo_t::LEVEL_4_1}, {42, VideoCodecInfo_t::LEVEL_4_2}, {50, VideoCodecInfo_t::LEVEL_5},
    {51, VideoCodecInfo_t::LEVEL_5_1}, {52, VideoCodecInfo_t::LEVEL_5_2}, {60, VideoCodecInfo_t::LEVEL_6},
    {61, VideoCodecInfo_t::LEVEL_6_1}, {62, VideoCodecInfo_t::LEVEL_6_2},
};

// general_level_idc is thirty times the level number.
constexpr LevelRow_t HEVC_LEVELS[] = {
    {30, VideoCodecInfo_t::LEVEL_1},    {60, VideoCodecInfo_t::LEVEL_2},    {63, VideoCodecInfo_t::LEVEL_2_1},
    {90, VideoCodecInfo_t::LEVEL_3},    {93, VideoCodecInfo_t::LEVEL_3_1},  {120, VideoCodecInfo_t::LEVEL_4},
    {123, VideoCodecInfo_t::LEVEL_4_1}, {150, VideoCodecInfo_t::LEVEL_5},   {153, VideoCodecInfo_t::LEVEL_5_1},
    {156, VideoCodecInfo_t::LEVEL_5_2}, {180, VideoCodecInfo_t::LEVEL_6},   {183, VideoCodecInfo_t::LEVEL_6_1},
    {186, VideoCodecInfo_t::LEVEL_6_2},
};
// clang-format on

template <size_t N>
Level FindLevel(const LevelRow_t (&rows)[N], uint8_t idc)
{
    // Linear search; an idc missing from the table, such as H.264 level_idc 14, gives LEVEL_NONE.
    for (const LevelRow_t& row : rows) {
        if (row.idc == idc) {
            return row.level;
        }
    }
    return VideoCodecInfo_t::LEVEL_NONE;
}

// Profile idc 4 is split by its constraint flags. A 4:2:2-only stream becomes Main 4:2:2 10 (intra
// or not) or Main 4:2:2. A 4:2:0 intra stream becomes Main 10 Intra or Main Intra. Every other
// combination becomes PROFILE_MH_FRX.
Profile MapFormatRangeProfile(const HevcProfileTierLevel_t& ptl)
{
    // True when the 10-bit constraint is set but the 8-bit one is not.
    const bool only10Bit = ptl.Max10Bit() && !ptl.Max8Bit();
    if (ptl.Max422Chroma() && !ptl.Max420Chroma()) {
        if (only10Bit) {
            return ptl.Intra() ? VideoCodecInfo_t::PROFILE_MH_MAIN422_10_INTRA
                               : VideoCodecInfo_t::PROFILE_MH_MAIN422_10;
        }
        if (ptl.Max8Bit()) {
            return VideoCodecInfo_t::PROFILE_MH_MAIN422;
        }
    }
    if (ptl.Max420Chroma() && ptl.Intra()) {
        if (only10Bit) {
            return VideoCodecInfo_t::PROFILE_MH_MAIN10_INTRA;
        }
        if (ptl.Max8Bit()) {
            return VideoCodecInfo_t::PROFILE_MH_MAIN_INTRA;
        }
    }
    return VideoCodecInfo_t::PROFILE_MH_FRX;
}
} // namespace

Profile MapAvcProfile(uint8_t profileIdc, uint8_t constraintFlags)
{
    // constraint_set3 selects the intra variants of profiles 110, 122 and 244. Profile 44 maps to
    // the 4:4:4 intra code whatever the flags.
    const bool intra = (constraintFlags & CONSTRAINT_SET3) != 0;
    switch (profileIdc) {
    // For profile 66, constraint_set1 selects Constrained Baseline.
    case 66:
        return (constraintFlags & CONSTRAINT_SET1) ? VideoCodecInfo_t::PROFILE_M4_CONSTRAINED_BASELINE
                                                   : VideoCodecInfo_t::PROFILE_M4_BASELINE;
    case 77: return VideoCodecInfo_t::PROFILE_M4_MAIN;
    case 88: return VideoCodecInfo_t::PROFILE_M4_EXTENDED;
    case 100: return VideoCodecInfo_t::PROFILE_M4_HIGH;
    case 110: return intra ? VideoCodecInfo_t::PROFILE_M4_HIGH10_INTRA : VideoCodecInfo_t::PROFILE_M4_HIGH10;
    case 122: return intra ? VideoCodecInfo_t::PROFILE_M4_HIGH422_INTRA : VideoCodecInfo_t::PROFILE_M4_HIGH422;
    case 244: return intra ? VideoCodecInfo_t::PROFILE_M4_HIGH444_INTRA : VideoCodecInfo_t::PROFILE_M4_HIGH444;
    case 44: return VideoCodecInfo_t::PROFILE_M4_HIGH444_INTRA;
    default: return VideoCodecInfo_t::PROFILE_NONE;
    }
}

Level MapAvcLevel(uint8_t profileIdc, uint8_t constraintFlags, uint8_t levelIdc)
{
    const bool baselineFamily = profileIdc == 66 || profileIdc == 77 || profileIdc == 88;
    // level_idc 11 means 1b only in this case. Other profiles, or 11 without set3, fall through to
    // the table as level 1.1, while idc 9 reaches 1b through the table.
    if (levelIdc == 11 && baselineFamily && (constraintFlags & CONSTRAINT_SET3) != 0) {
        return VideoCodecInfo_t::LEVEL_1_B;
    }
    return FindLevel(AVC_LEVELS, levelIdc);
}

Profile MapHevcProfile(const HevcProfileTierLevel_t& ptl)
{
    switch (ptl.profileIdc) {
    case 1: return VideoCodecInfo_t::PROFILE_MH_MAIN;
    case 2: return VideoCodecInfo_t::PROFILE_MH_MAIN10;
    case 3: return VideoCodecInfo_t::PROFILE_MH_MAIN_STILL;
    case 4: return MapFormatRangeProfile(ptl);
    case 5: return VideoCodecInfo_t::PROFILE_MH_FRX_HT;
    default: return VideoCodecInfo_t::PROFILE_NONE;
    }
}

Level MapHevcLevel(uint8_t levelIdc)
{
    return FindLevel(HEVC_LEVELS, levelIdc);
}

PictureInfo_t::PixelFormat_e MapPixelFormat(uint32_t chromaFormatIdc, uint32_t bitDepthLuma, uint32_t bitDepthChroma)
{
    // Unequal depths are rejected first, so luma 10 with chroma 8 gives NONE even for 4:2:0.
    // Monochrome and 4:4:4 also give NONE.
    if (bitDepthLuma != bitDepthChroma || (bitDepthLuma != 8 && bitDepthLuma != 10)) {
        return PictureInfo_t::PIXEL_FORMAT_NONE;
    }
    const bool tenBits = bitDepthLuma == 10;
    switch (chromaFormatIdc) {
    case 1: return tenBits ? PictureInfo_t::PIXEL_FORMAT_P010 : PictureInfo_t::PIXEL_FORMAT_NV12;
    case 2: return tenBits ? PictureInfo_t::PIXEL_FORMAT_P210 : PictureInfo_t::PIXEL_FORMAT_NV16;
    default: return PictureInfo_t::PIXEL_FORMAT_NONE;
    }
}

PictureInfo_t::Rational_t MapFrameRate(uint64_t numerator, uint64_t denominator)
{
    if (numerator == 0 || denominator == 0) {
        return {0, 0};
    }
    // Reducing before the 32-bit check lets large but reducible pairs fit. Example: 120000 and
    // 2002 share 2 and become 60000/1001.
    const uint64_t divisor = std::gcd(numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
    if (numerator > std::numeric_limits<uint32_t>::max() || denominator > std::numeric_limits<uint32_t>::max()) {
        return {0, 0};
    }
    return {static_cast<uint32_t>(numerator), static_cast<uint32_t>(denominator)};
}

} // namespace Cmf::internal
