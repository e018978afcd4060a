/*
 * Checks the Cmf-to-FFmpeg conversion functions one table at a time. Each case feeds a framework
 * value in and compares the converted result with a fixed expectation. Profiles and pixel formats
 * are checked through FFmpeg's own lookup functions, so their expectations are FFmpeg's names
 * rather than raw numbers. Time stamps and levels are compared as plain numbers. Each failing case
 * is streamed with its input, so the row that broke is named in the output.
 */
#include "cmf/FfmpegBridge.h"

// Covers the FFmpeg bridge: 27 MHz time stamps to 90 kHz modulo 2^33, and the framework's
// profile, level and pixel format codes against FFmpeg's own names and numbers.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <string>

namespace FfmpegBridgeTestFile {

namespace {

using Info = Cmf::VideoCodecInfo_t;

TEST(FfmpegBridgeTest, PtsOfThe27MHzClockBecomes90kHzModulo2To33)
{
    // 2^33 is the wrap point of the 90 kHz result. Each 90 kHz tick is 300 ticks of the base, so
    // Pcr(300) gives 1 and Pcr(27000000) gives 90000.
    const uint64_t wrap = uint64_t{1} << 33;
    struct Case {
        Cmf::Pcr pts;
        uint64_t expected;
    };
    // The cases pin the rounding and the wrap. A default Pcr gives 0, and 299 still truncates to
    // 0. (wrap - 1) * 300 + 299 gives wrap - 1, and wrap * 300 wraps back to 0. (wrap + 5) * 300
    // with an extension of 17 gives 5, so the extension never moves the result.
    for (const Case& c : {Case{Cmf::Pcr(), 0}, Case{Cmf::Pcr(299), 0}, Case{Cmf::Pcr(300), 1},
                          Case{Cmf::Pcr(27000000), 90000}, Case{Cmf::Pcr((wrap - 1) * 300 + 299), wrap - 1},
                          Case{Cmf::Pcr(wrap * 300), 0}, Case{Cmf::Pcr((wrap + 5) * 300, 17), 5}}) {
        EXPECT_EQ(Cmf::ConvertPtsToAvPts(c.pts), c.expected) << c.pts.GetBase();
    }
}

// Looks up FFmpeg's name for the converted profile and turns a null name into "none". That way a
// profile FFmpeg does not know still compares as a string.
std::string ProfileName(AVCodecID codec, Info::Profile_e profile)
{
    const char* name = avcodec_profile_name(codec, Cmf::ConvertVideoProfileToAvProfile(profile));
    return name ? name : "none";
}

TEST(FfmpegBridgeTest, ProfilesCarryFfmpegsNames)
{
    struct Case {
        Info::Profile_e profile;
        AVCodecID codec;
        const char* name;
    };
    // The three HEVC range-extension profiles all come out as FFmpeg's single "Rext" profile, so
    // the conversion is many-to-one there.
    const Case cases[] = {
        {Info::PROFILE_M4_BASELINE, AV_CODEC_ID_H264, "Baseline"},
        {Info::PROFILE_M4_CONSTRAINED_BASELINE, AV_CODEC_ID_H264, "Constrained Baseline"},
        {Info::PROFILE_M4_MAIN, AV_CODEC_ID_H264, "Main"},
        {Info::PROFILE_M4_EXTENDED, AV_CODEC_ID_H264, "Extended"},
        {Info::PROFILE_M4_HIGH, AV_CODEC_ID_H264, "High"},
        {Info::PROFILE_M4_HIGH10, AV_CODEC_ID_H264, "High 10"},
        {Info::PROFILE_M4_HIGH422, AV_CODEC_ID_H264, "High 4:2:2"},
        {Info::PROFILE_M4_HIGH444, AV_CODEC_ID_H264, "High 4:4:4 Predictive"},
        {Info::PROFILE_M4_HIGH10_INTRA, AV_CODEC_ID_H264, "High 10 Intra"},
        {Info::PROFILE_M4_HIGH422_INTRA, AV_CODEC_ID_H264, "High 4:2:2 Intra"},
        {Info::PROFILE_M4_HIGH444_INTRA, AV_CODEC_ID_H264, "High 4:4:4 Intra"},
        {Info::PROFILE_MH_MAIN, AV_CODEC_ID_HEVC, "Main"},
        {Info::PROFILE_MH_MAIN10, AV_CODEC_ID_HEVC, "Main 10"},
        {Info::PROFILE_MH_MAIN_STILL, AV_CODEC_ID_HEVC, "Main Still Picture"},
        {Info::PROFILE_MH_MAIN422_10, AV_CODEC_ID_HEVC, "Rext"},
        {Info::PROFILE_MH_MAIN_INTRA, AV_CODEC_ID_HEVC, "Rext"},
        {Info::PROFILE_MH_FRX, AV_CODEC_ID_HEVC, "Rext"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileName(c.codec, c.profile), c.name) << c.profile;
    }
    // Enum values outside the table are cast in directly. Each must convert to FF_PROFILE_UNKNOWN
    // rather than to a neighbouring profile.
    for (int unknown : {0, 6, 24, 28}) {
        EXPECT_EQ(Cmf::ConvertVideoProfileToAvProfile(static_cast<Info::Profile_e>(unknown)), FF_PROFILE_UNKNOWN)
            << unknown;
    }
}

TEST(FfmpegBridgeTest, LevelsAreTheCodecsLevelNumbers)
{
    struct Case {
        int level;
        int avc;
        int hevc;
    };
    // clang-format off
    const Case cases[] = {{5, 10, 30},   {6, 9, -99},   {7, 11, -99},  {9, 13, -99},   {10, 20, 60},
                          {11, 21, 63},  {12, 22, -99}, {13, 30, 90},  {15, 32, -99},  {16, 40, 120},
                          {18, 42, -99}, {19, 50, 150}, {21, 52, 156}, {23, 61, 183},  {24, 62, 186},
                          {0, -99, -99}, {4, -99, -99}, {25, -99, -99}};
    // clang-format on
    for (const Case& c : cases) {
        // Wherever both codecs have the level, the HEVC number is three times the AVC one, for
        // example 10 and 30, or 52 and 156. The test expects -99 where a codec's table lacks the
        // level, as for 6 under HEVC, or 0, 4 and 25 under both.
        const auto level = static_cast<Info::Level_e>(c.level);
        EXPECT_EQ(Cmf::ConvertVideoLevelToAvAvcLevel(level), c.avc) << c.level;
        EXPECT_EQ(Cmf::ConvertVideoLevelToAvHevcLevel(level), c.hevc) << c.level;
    }
}

TEST(FfmpegBridgeTest, PixelFormatsMapToFfmpegsLayoutsWhateverTheHardwareFlag)
{
    struct Case {
        int32_t format;
        const char* name;
    };
    // clang-format off
    const Case cases[] = {{0, "yuv420p"}, {2, "yuv420p10le"}, {3, "yuv422p"}, {5, "yuv422p10le"}, {6, "yuv444p"},
                          {8, "nv12"},    {9, "p010le"},      {10, "nv16"},   {11, "p210le"},     {-1, "none"},
                          {1, "none"},    {14, "none"}};
    // clang-format on
    for (const Case& c : cases) {
        // Every format is tried with the hardware flag off and on, and both must give the same
        // FFmpeg format. Codes -1, 1 and 14 give a format that av_get_pix_fmt_name names with
        // null, which is read here as "none".
        for (bool hardware : {false, true}) {
            const Cmf::PictureInfo_t::PixelFormat_t format{static_cast<Cmf::PictureInfo_t::PixelFormat_e>(c.format),
                                                           hardware};
            const char* name = av_get_pix_fmt_name(Cmf::ConvertToAvFramePixelFormat(format));
            EXPECT_EQ(std::string(name ? name : "none"), c.name) << c.format << (hardware ? " hardware" : "");
        }
    }
}

} // namespace

} // namespace FfmpegBridgeTestFile
