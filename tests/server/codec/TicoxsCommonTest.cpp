/*
 * Pins the TicoxsCommon lookup functions against tables of cases. Each numeric case wraps its call
 * in a lambda that the loop runs and compares with the expected code. Each name case makes its
 * call when the array is built and compares the string. Raw numbers are cast into the enum types
 * so that values outside each table reach its fall-back.
 */
#include "codec/TicoxsCommon.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The TICO-XS translation tables: colour modes both ways, weight type, code-stream profile,
// the profile code of a chroma format under each code-stream profile, the one level, and the
// profile, level and sublevel names, with the fall-back of each table.

namespace TicoxsCommonTestFile {

namespace {

// got runs only inside the loop, which lets one vector hold calls with different argument types;
// what labels a failing case.
struct Case_t {
    const char* what;
    std::function<uint32_t()> got;
    uint32_t expected;
};

// These casts let cases pass numbers outside each enum's named values.
ipx_enc_colormode_t Mode(uint32_t mode)
{
    return static_cast<ipx_enc_colormode_t>(mode);
}

VideoChromaFormat_e Chroma(uint32_t chroma)
{
    return static_cast<VideoChromaFormat_e>(chroma);
}

ipx_enc_cs_profile_t Cs(uint32_t profile)
{
    return static_cast<ipx_enc_cs_profile_t>(profile);
}

} // namespace

TEST(TicoxsCommonTest, CodesOfTheLibraryFollowTheTablesAndTheirFallBacks)
{
    // An unknown chroma gives colour mode 1, the 4:2:2 code, and an unknown mode gives chroma 1
    // (RGB). An unknown weight gives 0, and every codec but JPEG XS gives profile 60. The uint16_t
    // overload's results match the mode cases for the low four bits (2, 8, 0). 4:2:0 gives 0x4240
    // under both profiles, while RGB and 4:2:2 give 0x4A50 only under 60. The level is 0x2406 for
    // every input tried.
    const std::vector<Case_t> cases = {
        {"RGB -> RGB", [] { return TicoxsCommon::GetTranslateColorMode(Chroma(1)); }, 0},
        {"4:2:0 -> YUV420", [] { return TicoxsCommon::GetTranslateColorMode(Chroma(2)); }, 2},
        {"4:2:2 -> YUV422", [] { return TicoxsCommon::GetTranslateColorMode(Chroma(3)); }, 1},
        {"4:4:4 -> YUV444", [] { return TicoxsCommon::GetTranslateColorMode(Chroma(4)); }, 8},
        {"chroma 0 -> YUV422", [] { return TicoxsCommon::GetTranslateColorMode(Chroma(0)); }, 1},
        {"chroma 9 -> YUV422", [] { return TicoxsCommon::GetTranslateColorMode(Chroma(9)); }, 1},
        {"mode 0 -> RGB", [] { return TicoxsCommon::GetTranslateChromaFormat(Mode(0)); }, 1},
        {"mode 1 -> 4:2:2", [] { return TicoxsCommon::GetTranslateChromaFormat(Mode(1)); }, 3},
        {"mode 2 -> 4:2:0", [] { return TicoxsCommon::GetTranslateChromaFormat(Mode(2)); }, 2},
        {"mode 3 -> RGB", [] { return TicoxsCommon::GetTranslateChromaFormat(Mode(3)); }, 1},
        {"mode 7 -> RGB", [] { return TicoxsCommon::GetTranslateChromaFormat(Mode(7)); }, 1},
        {"mode 8 -> 4:4:4", [] { return TicoxsCommon::GetTranslateChromaFormat(Mode(8)); }, 4},
        {"mode 9 -> RGB", [] { return TicoxsCommon::GetTranslateChromaFormat(Mode(9)); }, 1},
        {"register 0x12 -> 4:2:0", [] { return TicoxsCommon::GetTranslateChromaFormat(uint16_t{0x12}); }, 2},
        {"register 0xF8 -> 4:4:4", [] { return TicoxsCommon::GetTranslateChromaFormat(uint16_t{0xF8}); }, 4},
        {"register 0x10 -> RGB", [] { return TicoxsCommon::GetTranslateChromaFormat(uint16_t{0x10}); }, 1},
        {"weight PSNR -> 1", [] { return TicoxsCommon::GetTranslateWeightType(IPMX_COMPRESSION_WEIGHT_PSNR); }, 1},
        {"weight visual -> 0", [] { return TicoxsCommon::GetTranslateWeightType(IPMX_COMPRESSION_WEIGHT_VISUAL); }, 0},
        {"weight 7 -> 0", [] { return TicoxsCommon::GetTranslateWeightType(static_cast<IpmxCompressionWeight_e>(7)); },
         0},
        {"codec 3 -> JPEG XS high", [] { return TicoxsCommon::GetTranslateCsProfile(VIDEO_CODEC_JPEGXS); }, 75},
        {"codec 1 -> FIP", [] { return TicoxsCommon::GetTranslateCsProfile(VIDEO_CODEC_H264); }, 60},
        {"codec 0 -> FIP", [] { return TicoxsCommon::GetTranslateCsProfile(VIDEO_CODEC_NONE); }, 60},
        {"codec 3 at 4:2:2", [] { return TicoxsCommon::GetProfile(Chroma(3), Cs(75)); }, 0x4A40},
        {"FIP at 4:2:2", [] { return TicoxsCommon::GetProfile(Chroma(3), Cs(60)); }, 0x4A50},
        {"FIP at RGB", [] { return TicoxsCommon::GetProfile(Chroma(1), Cs(60)); }, 0x4A50},
        {"FIP EC at 4:4:4", [] { return TicoxsCommon::GetProfile(Chroma(4), Cs(62)); }, 0x4A40},
        {"FIP at 4:2:0", [] { return TicoxsCommon::GetProfile(Chroma(2), Cs(60)); }, 0x4240},
        {"codec 3 at 4:2:0", [] { return TicoxsCommon::GetProfile(Chroma(2), Cs(75)); }, 0x4240},
        {"FIP without chroma", [] { return TicoxsCommon::GetProfile(Chroma(0), Cs(60)); }, 0x4A40},
        {"level of 1080p at 1 bpp", [] { return TicoxsCommon::GetLevel(1.0, DISPLAY_TYPE_1920x1080P_6000); }, 0x2406},
        {"level of 2160p at 16 bpp", [] { return TicoxsCommon::GetLevel(16.0, DISPLAY_TYPE_3840x2160P_6000); }, 0x2406},
        {"level without format", [] { return TicoxsCommon::GetLevel(0.0, DISPLAY_TYPE_NONE); }, 0x2406},
    };
    for (const Case_t& c : cases) {
        EXPECT_EQ(c.got(), c.expected) << c.what;
    }
}

TEST(TicoxsCommonTest, NamesFollowTheTablesAndTheirFallBacks)
{
    // Level 37 is missing from the level table and gives 4k-2. Sublevel 0 gives Sublev4bpp, and
    // chroma 0 gives an empty profile name.
    const struct {
        std::string got;
        const char* expected;
    } cases[] = {
        {TicoxsCommon::GetProfileString(Chroma(1)), "High444.12"},
        {TicoxsCommon::GetProfileString(Chroma(3)), "High444.12"},
        {TicoxsCommon::GetProfileString(Chroma(4)), "High444.12"},
        {TicoxsCommon::GetProfileString(Chroma(2)), "High420.12"},
        {TicoxsCommon::GetProfileString(Chroma(0)), ""},
        {TicoxsCommon::GetLevelString(4), "1k-1"},
        {TicoxsCommon::GetLevelString(36), "4k-2"},
        {TicoxsCommon::GetLevelString(56), "8k-3"},
        {TicoxsCommon::GetLevelString(37), "4k-2"},
        {TicoxsCommon::GetSubLevelString(3), "Sublev2bpp"},
        {TicoxsCommon::GetSubLevelString(6), "Sublev4bpp"},
        {TicoxsCommon::GetSubLevelString(128), "SublevFull"},
        {TicoxsCommon::GetSubLevelString(0), "Sublev4bpp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
    // The table sizes are fixed at 8 and 7, so adding or removing an entry fails here until the
    // cases are revisited.
    EXPECT_EQ(TicoxsCommon::m_LevelTable.size(), 8u);
    EXPECT_EQ(TicoxsCommon::m_SubLevelTable.size(), 7u);
}

} // namespace TicoxsCommonTestFile
