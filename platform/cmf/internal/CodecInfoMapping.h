#pragma once
// Internal to the media framework's stream parsers; other code must not use it.
// Pure mappings from the codes of H.264 and H.265 parameter sets to the framework's codec
// and picture codes.
#include "cmf/PictureInfo.h"
#include "cmf/VideoCodecInfo.h"
#include "cmf/internal/AvcSyntax.h"
#include "cmf/internal/HevcSyntax.h"

#include <cstdint>

namespace Cmf::internal {

VideoCodecInfo_t::Profile_e MapAvcProfile(uint8_t profileIdc, uint8_t constraintFlags);
// Level 1b is level_idc 11 with constraint_set3_flag in the Baseline, Main and Extended
// profiles, and level_idc 9 elsewhere.
VideoCodecInfo_t::Level_e MapAvcLevel(uint8_t profileIdc, uint8_t constraintFlags, uint8_t levelIdc);
VideoCodecInfo_t::Profile_e MapHevcProfile(const HevcProfileTierLevel_t& ptl);
VideoCodecInfo_t::Level_e MapHevcLevel(uint8_t levelIdc);
// -1 for anything but 4:2:0 and 4:2:2 at 8 or 10 bits with equal luma and chroma depths.
PictureInfo_t::PixelFormat_e MapPixelFormat(uint32_t chromaFormatIdc, uint32_t bitDepthLuma, uint32_t bitDepthChroma);
// numerator / denominator in lowest terms; 0/0 when either is 0 or the result does not fit.
PictureInfo_t::Rational_t MapFrameRate(uint64_t numerator, uint64_t denominator);

} // namespace Cmf::internal
