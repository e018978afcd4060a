/*
 * Maps the framework's time stamps, pixel formats, profiles and levels to libavcodec's codes. Each
 * function is a pure lookup: a switch for pixel formats, a linear search of PROFILES for profiles,
 * and index tables for levels that share LevelCode. A code with no FFmpeg counterpart falls
 * through to FFmpeg's own unknown value (AV_PIX_FMT_NONE, FF_PROFILE_UNKNOWN or FF_LEVEL_UNKNOWN).
 */
#include "cmf/FfmpegBridge.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Cmf {

namespace {
using Info = VideoCodecInfo_t;

// 27 MHz ticks per 90 kHz tick: 27,000,000 / 90,000.
constexpr uint64_t TICKS_27M_PER_90K = 300;
// Keeps the low 33 bits, the width of an MPEG PTS, so large counts wrap instead of exceeding the
// field.
constexpr uint64_t PTS_MASK = (uint64_t{1} << 33) - 1;

struct ProfileRow_t {
    Info::Profile_e profile;
    int avProfile;
};

// ConvertVideoProfileToAvProfile searches this front to back. Several HEVC codes share
// FF_PROFILE_HEVC_REXT, so the mapping cannot be inverted.
constexpr ProfileRow_t PROFILES[] = {
    {Info::PROFILE_M4_BASELINE, FF_PROFILE_H264_BASELINE},
    {Info::PROFILE_M4_CONSTRAINED_BASELINE, FF_PROFILE_H264_CONSTRAINED_BASELINE},
    {Info::PROFILE_M4_MAIN, FF_PROFILE_H264_MAIN},
    {Info::PROFILE_M4_EXTENDED, FF_PROFILE_H264_EXTENDED},
    {Info::PROFILE_M4_HIGH, FF_PROFILE_H264_HIGH},
    {Info::PROFILE_M4_HIGH10, FF_PROFILE_H264_HIGH_10},
    {Info::PROFILE_M4_HIGH422, FF_PROFILE_H264_HIGH_422},
    {Info::PROFILE_M4_HIGH444, FF_PROFILE_H264_HIGH_444_PREDICTIVE},
    {Info::PROFILE_MH_MAIN, FF_PROFILE_HEVC_MAIN},
    {Info::PROFILE_MH_MAIN_INTRA, FF_PROFILE_HEVC_REXT},
    {Info::PROFILE_MH_MAIN10, FF_PROFILE_HEVC_MAIN_10},
    {Info::PROFILE_MH_MAIN10_INTRA, FF_PROFILE_HEVC_REXT},
    {Info::PROFILE_MH_MAIN422, FF_PROFILE_HEVC_REXT},
    {Info::PROFILE_MH_MAIN422_10, FF_PROFILE_HEVC_REXT},
    {Info::PROFILE_MH_MAIN422_10_INTRA, FF_PROFILE_HEVC_REXT},
    {Info::PROFILE_MH_MAIN_STILL, FF_PROFILE_HEVC_MAIN_STILL_PICTURE},
    {Info::PROFILE_MH_FRX, FF_PROFILE_HEVC_REXT},
    {Info::PROFILE_M4_HIGH10_INTRA, FF_PROFILE_H264_HIGH_10_INTRA},
    {Info::PROFILE_M4_HIGH422_INTRA, FF_PROFILE_H264_HIGH_422_INTRA},
    {Info::PROFILE_M4_HIGH444_INTRA, FF_PROFILE_H264_HIGH_444_INTRA},
};

// Level codes from LEVEL_1 (5) on, one per Level_e; 0 where the codec has no such level.
constexpr int AVC_LEVELS[] = {10, 9, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
// A zero entry marks a level H.265 lacks, and LevelCode turns it into FF_LEVEL_UNKNOWN.
constexpr int HEVC_LEVELS[] = {30, 0, 0, 0, 0, 60, 63, 0, 90, 93, 0, 120, 123, 0, 150, 153, 156, 180, 183, 186};

int LevelCode(const int (&codes)[20], Info::Level_e level)
{
    // The position is counted from LEVEL_1. A level before it gives a negative index and one past
    // the 20 entries overruns the table; both, like a 0 entry, give FF_LEVEL_UNKNOWN. Example:
    // LEVEL_1 + 1 gives index 1, which is 9 for AVC but 0, so unknown, for HEVC.
    const int index = static_cast<int>(level) - static_cast<int>(Info::LEVEL_1);
    if (index < 0 || index >= 20 || codes[index] == 0) {
        return FF_LEVEL_UNKNOWN;
    }
    return codes[index];
}
} // namespace

uint64_t ConvertPtsToAvPts(const Pcr& pts)
{
    if (!pts.IsValid()) {
        return 0;
    }
    // The 16-bit extension is ignored and the division truncates: a base of 2,700,299 gives 9000,
    // the same as 2,700,000.
    return (pts.GetBase() / TICKS_27M_PER_90K) & PTS_MASK;
}

AVPixelFormat ConvertToAvFramePixelFormat(PictureInfo_t::PixelFormat_e format)
{
    switch (format) {
    case PictureInfo_t::PIXEL_FORMAT_I420: return AV_PIX_FMT_YUV420P;
    case PictureInfo_t::PIXEL_FORMAT_I0AL: return AV_PIX_FMT_YUV420P10LE;
    case PictureInfo_t::PIXEL_FORMAT_I422: return AV_PIX_FMT_YUV422P;
    case PictureInfo_t::PIXEL_FORMAT_I2AL: return AV_PIX_FMT_YUV422P10LE;
    case PictureInfo_t::PIXEL_FORMAT_I444: return AV_PIX_FMT_YUV444P;
    case PictureInfo_t::PIXEL_FORMAT_NV12: return AV_PIX_FMT_NV12;
    case PictureInfo_t::PIXEL_FORMAT_P010: return AV_PIX_FMT_P010LE;
    case PictureInfo_t::PIXEL_FORMAT_NV16: return AV_PIX_FMT_NV16;
    case PictureInfo_t::PIXEL_FORMAT_P210: return AV_PIX_FMT_P210LE;
    default: return AV_PIX_FMT_NONE;
    }
}

AVPixelFormat ConvertToAvFramePixelFormat(const PictureInfo_t::PixelFormat_t& format)
{
    return ConvertToAvFramePixelFormat(format.format);
}

int ConvertVideoProfileToAvProfile(Info::Profile_e profile)
{
    for (const ProfileRow_t& row : PROFILES) {
        if (row.profile == profile) {
            return row.avProfile;
        }
    }
    return FF_PROFILE_UNKNOWN;
}

int ConvertVideoLevelToAvAvcLevel(Info::Level_e level)
{
    return LevelCode(AVC_LEVELS, level);
}

int ConvertVideoLevelToAvHevcLevel(Info::Level_e level)
{
    return LevelCode(HEVC_LEVELS, level);
}

} // namespace Cmf
