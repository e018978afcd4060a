#pragma once
// Conversions from the framework's codec and picture codes to FFmpeg's (the codes of
// libavcodec and libavutil as Debian ships them). Stateless; any thread.
#include "cmf/Pcr.h"
#include "cmf/PictureInfo.h"
#include "cmf/VideoCodecInfo.h"

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Cmf {

// A time stamp of the encode chain (a 27 MHz count) as a 90 kHz MPEG time stamp, modulo
// 2^33. An invalid time stamp gives 0. The decode chain's stamps are 90 kHz already and are
// not converted.
uint64_t ConvertPtsToAvPts(const Pcr& pts);

// The sample layout FFmpeg knows for a pixel format; the hardware flag does not change it
// (a codec buffer's packing is its own business). AV_PIX_FMT_NONE for codes without one.
AVPixelFormat ConvertToAvFramePixelFormat(PictureInfo_t::PixelFormat_e format);
AVPixelFormat ConvertToAvFramePixelFormat(const PictureInfo_t::PixelFormat_t& format);

// FFmpeg's profile number (FF_PROFILE_*); FF_PROFILE_UNKNOWN for a code without one.
int ConvertVideoProfileToAvProfile(VideoCodecInfo_t::Profile_e profile);
// FFmpeg's H.264 level (level_idc: ten times the level, 9 for level 1b); FF_LEVEL_UNKNOWN
// otherwise.
int ConvertVideoLevelToAvAvcLevel(VideoCodecInfo_t::Level_e level);
// FFmpeg's H.265 level (general_level_idc: thirty times the level); FF_LEVEL_UNKNOWN for
// levels H.265 does not have.
int ConvertVideoLevelToAvHevcLevel(VideoCodecInfo_t::Level_e level);

} // namespace Cmf
