#pragma once
// The H.264/H.265 encoder's rules: automatic bit rate and input delay of a video format,
// profile, level and tier for a configuration, bit-rate limits of a profile and level, and the
// printable names of profiles, levels and tiers. Free functions over constant tables: no
// state, any thread. Unsupported input gives 0 ("none"), with a line on standard output
// where the encoder's users have always seen one.
#include "cmf/VideoCodecInfo.h"
#include "common/VideoTypes.h"

#include <cstdint>
#include <string>

// Whole Mbit/s by format, as bit/s; tableMode picks the table of the simple encode mode.
uint32_t CaculateAutoBitrate(bool tableMode, bool isH264, DisplayType_e format);
// Percent of a frame period.
uint32_t CaculateInputDelay(DisplayType_e format);

Cmf::VideoCodecInfo_t::Profile_e GetAvcProfile(VideoChromaFormat_e chroma, VideoColorDepth_e depth,
                                               DisplayType_e format, uint64_t bitrate, int32_t numBFrames);
// The lowest level whose limits hold the format at this rate; 0 when none does.
Cmf::VideoCodecInfo_t::Level_e GetAvcLevel(Cmf::VideoCodecInfo_t::Profile_e profile, DisplayType_e format,
                                           uint64_t bitrate, int32_t numRefFrames);
Cmf::VideoCodecInfo_t::Profile_e GetHevcProfile(VideoChromaFormat_e chroma, VideoColorDepth_e depth);
// The lowest level (and tier, in highTier) that holds the format at this rate; 0 when none.
// highTier set on entry skips the levels without a high tier.
Cmf::VideoCodecInfo_t::Level_e GetHevcLevelAndTier(bool& highTier, Cmf::VideoCodecInfo_t::Profile_e profile,
                                                   DisplayType_e format, uint64_t bitrate, int32_t numSlices,
                                                   int32_t numTileRows, int32_t numTileCols, int32_t dpbSize);

// bit/s; 0 for a level without a row.
uint32_t GetAvcBitrateLimit(Cmf::VideoCodecInfo_t::Profile_e profile, Cmf::VideoCodecInfo_t::Level_e level);
uint64_t GetHevcBitrateLimit(Cmf::VideoCodecInfo_t::Profile_e profile, Cmf::VideoCodecInfo_t::Level_e level,
                             Cmf::VideoCodecInfo_t::Tier_e tier);

std::string GetVideoProfileName(Cmf::VideoCodecInfo_t::Profile_e profile);
std::string GetVideoLevelName(Cmf::VideoCodecInfo_t::Level_e level);
std::string GetVideoTierName(Cmf::VideoCodecInfo_t::Tier_e tier);
