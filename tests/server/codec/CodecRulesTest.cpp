/*
 * Checks each codec-rule query against a table: every row wraps one call in a lambda that turns
 * the returned number or name into text. The single test runs each lambda under a standard-output
 * capture and compares both the text and anything printed against the row. The helpers cast plain
 * integers to the format, profile and level enums so rows can give them by number, and they fix
 * the trailing arguments the rules also take to constants. None of the helpers keeps state, so the
 * rows do not depend on one another or on their order.
 */
#include "codec/CodecRules.h"

// Covers the codec rules' edge cases in one table: automatic bit rates in and out of table
// mode, input delays, H.264 profiles and levels (4.2, 5.2, 6.1, the 1b limits), the H.265
// level and tier at level 5, the unsupported-profile line on standard output, and the name
// fall-backs. Formats are given by number: 0 none, 2 640x480P_5994, 17 1280x720P_2400,
// 38 1920x1080P_2997, 41 1920x1080P_5994, 42 1920x1080P_6000, 57 3840x2160P_3000,
// 60 3840x2160P_6000, 69 beyond the table.
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace CodecRulesTestFile {

namespace {

using Info = Cmf::VideoCodecInfo_t;

// The cast has no range check, so numbers past the format table (69, 70) reach the rules
// unchanged; this is how the out-of-table rows are built.
DisplayType_e Format(int f)
{
    return static_cast<DisplayType_e>(f);
}

Info::Profile_e Profile(int p)
{
    return static_cast<Info::Profile_e>(p);
}

Info::Level_e Level(int l)
{
    return static_cast<Info::Level_e>(l);
}

// Numeric results, including enum results, are compared as their decimal text, so a row expecting
// "18" matches a level whose value is 18.
template <typename T>
std::string Text(T value)
{
    return std::to_string(value);
}

// The table flag comes before the codec flag: format 41 gives 24000000 for H.264 and 18000000 for
// H.265 outside table mode, and 20000000 for both inside it.
std::string Auto(bool table, bool h264, int format)
{
    return Text(CaculateAutoBitrate(table, h264, Format(format)));
}

std::string Delay(int format)
{
    return Text(CaculateInputDelay(Format(format)));
}

// The last argument to the rule is fixed at 0 for every profile row, and the same holds for the
// level rows below.
std::string AvcProfile(VideoChromaFormat_e chroma, VideoColorDepth_e depth, int format, uint64_t bitrate)
{
    return Text(GetAvcProfile(chroma, depth, Format(format), bitrate, 0));
}

std::string AvcLevel(int profile, int format, uint64_t bitrate)
{
    return Text(GetAvcLevel(Profile(profile), Format(format), bitrate, 0));
}

std::string AvcLimit(int profile, int level)
{
    return Text(GetAvcBitrateLimit(Profile(profile), Level(level)));
}

// The tier flag is passed in and read back, so the text carries both results: Main 2160p60 stays
// at level 20 but comes back "high" at 60 Mbit/s, while asking for high tier at 1080p60 and 1
// Mbit/s comes back "main".
std::string HevcLevelAndTier(int profile, int format, uint64_t bitrate, bool highTierOnEntry = false)
{
    bool highTier = highTierOnEntry;
    // The four trailing arguments are fixed at 1, 0, 0, 0, so only profile, format, rate and the
    // entry tier vary between rows.
    const Info::Level_e level = GetHevcLevelAndTier(highTier, Profile(profile), Format(format), bitrate, 1, 0, 0, 0);
    return Text(level) + (highTier ? " high" : " main");
}

std::string HevcLimit(int profile, int level, Info::Tier_e tier)
{
    return Text(GetHevcBitrateLimit(Profile(profile), Level(level), tier));
}

// Short names for the chroma formats and depths that appear most often in the rows.
constexpr VideoChromaFormat_e C420 = VIDEO_CHROMA_YCBCR420;
constexpr VideoChromaFormat_e C422 = VIDEO_CHROMA_YCBCR422;
constexpr VideoColorDepth_e D8 = VIDEO_COLOR_DEPTH_8;
constexpr VideoColorDepth_e D10 = VIDEO_COLOR_DEPTH_10;

// One row: what labels a failing check, run is deferred so the call happens inside the capture,
// and an empty printed string requires that the rule write nothing.
struct RuleCase {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
    std::string printed;
};

// Rows are grouped by rule; the rows with a printed line are the rejected inputs, which return 0
// and write one line ending in a newline.
const RuleCase CASES[] = {
    {"auto rate 41, H.264", [] { return Auto(false, true, 41); }, "24000000", ""},
    {"auto rate 41, H.265", [] { return Auto(false, false, 41); }, "18000000", ""},
    {"auto rate 41, table, H.264", [] { return Auto(true, true, 41); }, "20000000", ""},
    {"auto rate 41, table, H.265", [] { return Auto(true, false, 41); }, "20000000", ""},
    {"auto rate 0, H.264", [] { return Auto(false, true, 0); }, "45000000", ""},
    {"auto rate 0, H.265", [] { return Auto(false, false, 0); }, "40000000", ""},
    {"auto rate 0, table", [] { return Auto(true, true, 0); }, "25000000", ""},
    {"auto rate 70, H.264", [] { return Auto(false, true, 70); }, "40000000", ""},
    {"input delay 17", [] { return Delay(17); }, "80", ""},
    {"input delay 41", [] { return Delay(41); }, "35", ""},
    {"input delay 38", [] { return Delay(38); }, "80", ""},
    {"input delay 68", [] { return Delay(68); }, "35", ""},
    {"input delay 69", [] { return Delay(69); }, "80", ""},
    {"AVC profile 1080p60 at 8 Mbit/s", [] { return AvcProfile(C420, D8, 42, 8000000); }, "11", ""},
    {"AVC profile 1080p60 at 60 Mbit/s", [] { return AvcProfile(C420, D8, 42, 60000000); }, "12", ""},
    {"AVC profile 2160p30 at 30 Mbit/s", [] { return AvcProfile(C420, D8, 57, 30000000); }, "12", ""},
    {"AVC profile 480p59.94 at 1 Mbit/s: Main for the rate", [] { return AvcProfile(C420, D8, 2, 1000000); }, "9", ""},
    {"AVC profile 4:2:2", [] { return AvcProfile(C422, D10, 42, 1000000); }, "13", ""},
    {"AVC profile 12 bits", [] { return AvcProfile(C420, VIDEO_COLOR_DEPTH_12, 42, 1000000); }, "0",
     "unsupport bit depth 3 for h264 codec\n"},
    {"AVC profile 4:4:4", [] { return AvcProfile(VIDEO_CHROMA_YCBCR444, D8, 42, 1000000); }, "0",
     "unsupport chroma format 4 for h264 codec\n"},
    {"AVC level High 1080p60 20 Mbit/s", [] { return AvcLevel(11, 42, 20000000); }, "18", ""},
    {"AVC level High 10 2160p60 250 Mbit/s", [] { return AvcLevel(12, 60, 250000000); }, "21", ""},
    {"AVC level High 10 2160p60 900 Mbit/s", [] { return AvcLevel(12, 60, 900000000); }, "23", ""},
    {"AVC level beyond every row", [] { return AvcLevel(12, 60, 3000000000); }, "0", ""},
    {"AVC limit 1b Baseline", [] { return AvcLimit(7, 6); }, "153600", ""},
    {"AVC limit 1b High", [] { return AvcLimit(11, 6); }, "192000", ""},
    {"AVC limit 6.2 High 4:2:2", [] { return AvcLimit(13, 24); }, "3840000000", ""},
    {"AVC limit of a profile without factors", [] { return AvcLimit(15, 16); }, "24000000", ""},
    {"HEVC profile Main 4:2:2 10", [] { return Text(GetHevcProfile(C422, D10)); }, "20", ""},
    {"HEVC profile RGB", [] { return Text(GetHevcProfile(VIDEO_CHROMA_RGB444, D10)); }, "0",
     "unsupport chroma format 1 for h265 codec\n"},
    // The level holds the luma sample rate as well as the picture: 2160p30 fits level 5, 2160p60
    // needs 5.1 and 1080p60 4.1.
    {"HEVC level Main 2160p30 20 Mbit/s", [] { return HevcLevelAndTier(15, 57, 20000000); }, "19 main", ""},
    {"HEVC level Main 1080p60 20 Mbit/s", [] { return HevcLevelAndTier(15, 42, 20000000); }, "17 main", ""},
    {"HEVC level Main 2160p60 20 Mbit/s", [] { return HevcLevelAndTier(15, 60, 20000000); }, "20 main", ""},
    {"HEVC level Main 2160p60 60 Mbit/s", [] { return HevcLevelAndTier(15, 60, 60000000); }, "20 high", ""},
    {"HEVC level Main 1080p60 high tier asked", [] { return HevcLevelAndTier(15, 42, 1000000, true); }, "17 main", ""},
    {"HEVC level Main Still", [] { return HevcLevelAndTier(22, 60, 20000000); }, "0 main",
     "unsupport PROFILE_MH_MAIN_STILL for hevc codec\n"},
    {"HEVC limit level 5 main tier", [] { return HevcLimit(15, 19, Info::TIER_MAIN); }, "27500000", ""},
    {"HEVC limit level 5 high tier", [] { return HevcLimit(15, 19, Info::TIER_HIGH); }, "110000000", ""},
    {"HEVC limit Main 4:2:2 10 level 5.1 high", [] { return HevcLimit(20, 20, Info::TIER_HIGH); }, "293280000", ""},
    {"HEVC limit of an AVC profile", [] { return HevcLimit(11, 19, Info::TIER_MAIN); }, "0",
     "unsupport profile 11 for hevc codec\n"},
    {"tier name 0", [] { return GetVideoTierName(static_cast<Info::Tier_e>(0)); }, "TIER_NA", ""},
    {"tier name 2", [] { return GetVideoTierName(static_cast<Info::Tier_e>(2)); }, "TIER_HIGH", ""},
    {"level name 0", [] { return GetVideoLevelName(Level(0)); }, "LEVEL_UNKNOWN", ""},
    {"level name 6", [] { return GetVideoLevelName(Level(6)); }, "LEVEL_1_B", ""},
    {"profile name 28", [] { return GetVideoProfileName(Profile(28)); }, "PROFILE_UNKNOWN", ""},
    {"profile name 8", [] { return GetVideoProfileName(Profile(8)); }, "PROFILE_M4_CONSTRAINED_BASELINE", ""},
};

// EXPECT rather than ASSERT lets a failing row report itself without stopping the rows after it.
TEST(CodecRulesTest, EdgeCasesGiveTheirValuesAndLines)
{
    for (const RuleCase& c : CASES) {
        std::string result;
        // The result is assigned inside the captured call, so a line the rule prints lands in
        // printed and never mixes with the returned text.
        const std::string printed = TestSupport::StdoutOf([&] { result = c.run(); });
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
    }
}

} // namespace

} // namespace CodecRulesTestFile
