#pragma once
// What a coded video stream is: profile, level and tier in the framework's codes, and the
// picture it decodes to. Plain data; any thread.
#include "cmf/PictureInfo.h"

#include <cstdint>
#include <string>

namespace Cmf {

struct VideoCodecInfo_t {
    enum Profile_e : int32_t {
        PROFILE_NONE = 0,
        PROFILE_M4_BASELINE = 7,
        PROFILE_M4_CONSTRAINED_BASELINE = 8,
        PROFILE_M4_MAIN = 9,
        PROFILE_M4_EXTENDED = 10,
        PROFILE_M4_HIGH = 11,
        PROFILE_M4_HIGH10 = 12,
        PROFILE_M4_HIGH422 = 13,
        PROFILE_M4_HIGH444 = 14,
        PROFILE_MH_MAIN = 15,
        PROFILE_MH_MAIN_INTRA = 16,
        PROFILE_MH_MAIN10 = 17,
        PROFILE_MH_MAIN10_INTRA = 18,
        PROFILE_MH_MAIN422 = 19,
        PROFILE_MH_MAIN422_10 = 20,
        PROFILE_MH_MAIN422_10_INTRA = 21,
        PROFILE_MH_MAIN_STILL = 22,
        PROFILE_MH_FRX = 23,
        PROFILE_MH_FRX_HT = 24,
        PROFILE_M4_HIGH10_INTRA = 25,
        PROFILE_M4_HIGH422_INTRA = 26,
        PROFILE_M4_HIGH444_INTRA = 27,
    };

    enum Level_e : int32_t {
        LEVEL_NONE = 0,
        LEVEL_1 = 5,
        LEVEL_1_B = 6,
        LEVEL_1_1 = 7,
        LEVEL_1_2 = 8,
        LEVEL_1_3 = 9,
        LEVEL_2 = 10,
        LEVEL_2_1 = 11,
        LEVEL_2_2 = 12,
        LEVEL_3 = 13,
        LEVEL_3_1 = 14,
        LEVEL_3_2 = 15,
        LEVEL_4 = 16,
        LEVEL_4_1 = 17,
        LEVEL_4_2 = 18,
        LEVEL_5 = 19,
        LEVEL_5_1 = 20,
        LEVEL_5_2 = 21,
        LEVEL_6 = 22,
        LEVEL_6_1 = 23,
        LEVEL_6_2 = 24,
    };

    // H.264 has no tier: its streams carry TIER_NONE.
    enum Tier_e : int32_t {
        TIER_NONE = 0,
        TIER_MAIN = 1,
        TIER_HIGH = 2,
    };

    bool operator==(const VideoCodecInfo_t& other) const;
    bool operator!=(const VideoCodecInfo_t& other) const { return !(*this == other); }

    Profile_e profile = PROFILE_NONE;
    Level_e level = LEVEL_NONE;
    Tier_e tier = TIER_NONE;
    PictureInfo_t picture;
};

// One line for logs: profile, level, tier, size, rate, pixel format and scan codes.
std::string GetVideoCodecInfoString(const VideoCodecInfo_t& info);

} // namespace Cmf
