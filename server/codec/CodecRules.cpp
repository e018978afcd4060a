/*
 * Derives the H.264/H.265 encoder's automatic bit rate, input delay, profile, level and tier from
 * constant tables, and turns profile, level and tier values into printable names. A video format
 * is first turned into width, height and frame rate through IpmxCommon. Each level search then
 * walks its table from the first row and returns the first row whose limits hold, so the lowest
 * fitting level wins. Every bit-rate ceiling is a table maximum in 1000 bit/s units times a
 * per-profile NAL factor. Nothing is cached or kept between calls.
 */
#include "codec/CodecRules.h"

#include "ipmx/IpmxCommon.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

using Info = Cmf::VideoCodecInfo_t;
using Profile = Info::Profile_e;
using Level = Info::Level_e;

// One million. It is used both to compare bit rates given in bit/s against whole Mbit/s thresholds
// and to scale Mbit/s results up to bit/s.
constexpr uint64_t MBPS = 1000000;

// ITU-T H.264 Table A-1, level limits. The two 1b rows: level_idc 11 with
// constraint_set3_flag (Baseline, Main, Extended), and level_idc 9.
struct AvcLevelRow_t {
    Level level;
    const char* name;
    uint8_t levelIdc;
    // A nonzero value marks a row that only Baseline, Main and Extended may take. AvcLevelHolds
    // skips it for every other profile, which then reaches the level_idc 9 row of the same level.
    uint8_t constraintSet3;
    // Macroblocks per second. Divided by the frame size in macroblocks, it gives the highest frame
    // rate the level allows.
    uint32_t maxMbps;
    // Frame size limit in 16x16 macroblocks. AvcLevelHolds also bounds each side by the square
    // root of eight times this value.
    uint32_t maxFs;
    // Divided by the frame size, this gives the number of reference frames the level can buffer,
    // capped at 16.
    uint32_t maxDpbMbs;
    // Multiplied by the profile's factor from CpbBrNalFactor, this gives the bit/s ceiling that
    // AvcLevelHolds and GetAvcBitrateLimit use.
    uint32_t maxBr; // 1000 bit/s (cpbBrVclFactor) units
    uint32_t maxCpb;
    uint16_t maxVmvR;
    uint8_t minCr;
    uint8_t maxMvsPer2Mb; // 0: no limit
};

// clang-format off
constexpr AvcLevelRow_t AVC_LEVELS[] = {
    {Info::LEVEL_1, "1", 10, 0, 1485, 99, 396, 64, 175, 64, 2, 0},
    {Info::LEVEL_1_B, "1b", 11, 1, 1485, 99, 396, 128, 350, 64, 2, 0},
    {Info::LEVEL_1_B, "1b", 9, 0, 1485, 99, 396, 128, 350, 64, 2, 0},
    {Info::LEVEL_1_1, "1.1", 11, 0, 3000, 396, 900, 192, 500, 128, 2, 0},
    {Info::LEVEL_1_2, "1.2", 12, 0, 6000, 396, 2376, 384, 1000, 128, 2, 0},
    {Info::LEVEL_1_3, "1.3", 13, 0, 11880, 396, 2376, 768, 2000, 128, 2, 0},
    {Info::LEVEL_2, "2", 20, 0, 11880, 396, 2376, 2000, 2000, 128, 2, 0},
    {Info::LEVEL_2_1, "2.1", 21, 0, 19800, 792, 4752, 4000, 4000, 256, 2, 0},
    {Info::LEVEL_2_2, "2.2", 22, 0, 20250, 1620, 8100, 4000, 4000, 256, 2, 0},
    {Info::LEVEL_3, "3", 30, 0, 40500, 1620, 8100, 10000, 10000, 256, 2, 32},
    {Info::LEVEL_3_1, "3.1", 31, 0, 108000, 3600, 18000, 14000, 14000, 512, 4, 16},
    {Info::LEVEL_3_2, "3.2", 32, 0, 216000, 5120, 20480, 20000, 20000, 512, 4, 16},
    {Info::LEVEL_4, "4", 40, 0, 245760, 8192, 32768, 20000, 25000, 512, 4, 16},
    {Info::LEVEL_4_1, "4.1", 41, 0, 245760, 8192, 32768, 50000, 62500, 512, 2, 16},
    {Info::LEVEL_4_2, "4.2", 42, 0, 522240, 8704, 34816, 50000, 62500, 512, 2, 16},
    {Info::LEVEL_5, "5", 50, 0, 589824, 22080, 110400, 135000, 135000, 512, 2, 16},
    {Info::LEVEL_5_1, "5.1", 51, 0, 983040, 36864, 184320, 240000, 240000, 512, 2, 16},
    {Info::LEVEL_5_2, "5.2", 52, 0, 2073600, 36864, 184320, 240000, 240000, 512, 2, 16},
    {Info::LEVEL_6, "6", 60, 0, 4177920, 139264, 696320, 240000, 240000, 8192, 2, 16},
    {Info::LEVEL_6_1, "6.1", 61, 0, 8355840, 139264, 696320, 480000, 480000, 8192, 2, 16},
    {Info::LEVEL_6_2, "6.2", 62, 0, 16711680, 139264, 696320, 800000, 800000, 8192, 2, 16},
};

// ITU-T H.264 Table A-2, the bit-rate factors of the profiles.
struct AvcFactorRow_t {
    Profile profile;
    int32_t profileIdc;
    int32_t cpbBrVclFactor;
    // CpbBrNalFactor returns this factor. A profile with no row in AVC_FACTORS gets
    // DEFAULT_CPB_BR_NAL_FACTOR instead.
    int32_t cpbBrNalFactor;
};

constexpr AvcFactorRow_t AVC_FACTORS[] = {
    {Info::PROFILE_M4_BASELINE, 66, 1000, 1200}, {Info::PROFILE_M4_MAIN, 77, 1000, 1200},
    {Info::PROFILE_M4_EXTENDED, 88, 1000, 1200}, {Info::PROFILE_M4_HIGH, 100, 1250, 1500},
    {Info::PROFILE_M4_HIGH10, 110, 3000, 3600},  {Info::PROFILE_M4_HIGH422, 122, 4000, 4800},
};
// Used for AVC profiles without a row in AVC_FACTORS, such as constrained baseline or High 4:4:4.
constexpr uint64_t DEFAULT_CPB_BR_NAL_FACTOR = 1200;

// ITU-T H.265 Table A.2 (constraint flags) and Tables A.8/A.9 (factors) of the four
// profiles the encoder uses; a flag of 2 does not apply to the profile.
struct HevcProfileRow_t {
    Profile profile;
    const char* name;
    // BrNalFactor gives a high bit-rate factor of 1 for 1 and 2 without looking at the flags.
    uint8_t generalProfileIdc;
    uint8_t highThroughput;
    uint8_t alwaysTwo;
    uint8_t max12Bit;
    uint8_t max10Bit;
    uint8_t max8Bit;
    uint8_t max422Chroma;
    uint8_t max420Chroma;
    uint8_t maxMonochrome;
    uint8_t intra;
    uint8_t onePictureOnly;
    // BrNalFactor counts any nonzero value as set, including 2.
    uint8_t lowerBitRate;
    uint16_t cpbVclFactor;
    uint16_t cpbNalFactor;
    float formatCapabilityFactor;
    float minCrScaleFactor;
    // The base picture-buffer count, which MaxDpbSize scales up for smaller pictures.
    uint8_t maxDpbPicBuf;
};

// Only these four profiles resolve in FindHevcProfile. Any other profile makes GetHevcLevelAndTier
// return none and GetHevcBitrateLimit return 0, each after a printed line.
constexpr HevcProfileRow_t HEVC_PROFILES[] = {
    {Info::PROFILE_MH_MAIN, "Main", 1, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1000, 1100, 1.5f, 1.0f, 6},
    {Info::PROFILE_MH_MAIN10, "Main 10", 2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 1000, 1100, 1.875f, 1.0f, 6},
    {Info::PROFILE_MH_MAIN422, "Main 4:2:2", 4, 0, 2, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1667, 1833, 2.5f, 0.5f, 6},
    {Info::PROFILE_MH_MAIN422_10, "Main 4:2:2 10", 4, 0, 2, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1667, 1833, 2.5f, 0.5f, 6},
};

// ITU-T H.265 Table A.8 (general tier and level limits) and Table A.9 (tier and level limits
// of the video profiles); levels up to 3.1 have no high tier.
struct HevcLevelRow_t {
    Level level;
    const char* name;
    uint8_t generalLevelIdc;
    // Picture size limit in luma samples. MaxDpbSize compares the picture against quarters of it.
    uint32_t maxLumaPs;
    uint32_t maxCpbMain;
    // Zero in rows without a high tier, like maxBrHigh.
    uint32_t maxCpbHigh;
    uint16_t maxSliceSegmentsPerPicture;
    uint8_t maxTileRows;
    uint8_t maxTileCols;
    // Luma samples per second. HevcLevelSkipped compares it with width times height times frame
    // rate.
    uint32_t maxLumaSr;
    uint32_t maxBrMain; // 1000 bit/s (CpbVclFactor) units
    // Zero in rows without a high tier. HevcLevelSkipped then skips such a row when high tier is
    // asked for, and GetHevcBitrateLimit gives 0 for a high-tier query on it.
    uint32_t maxBrHigh;
    uint8_t minCrBaseMain;
    uint8_t minCrBaseHigh;
};

constexpr HevcLevelRow_t HEVC_LEVELS[] = {
    {Info::LEVEL_1, "1", 30, 36864, 350, 0, 16, 1, 1, 552960, 128, 0, 2, 2},
    {Info::LEVEL_2, "2", 60, 122880, 1500, 0, 16, 1, 1, 3686400, 1500, 0, 2, 2},
    {Info::LEVEL_2_1, "2.1", 63, 245760, 3000, 0, 20, 1, 1, 7372800, 3000, 0, 2, 2},
    {Info::LEVEL_3, "3", 90, 552960, 6000, 0, 30, 2, 2, 16588800, 6000, 0, 2, 2},
    {Info::LEVEL_3_1, "3.1", 93, 983040, 10000, 0, 40, 3, 3, 33177600, 10000, 0, 2, 2},
    {Info::LEVEL_4, "4", 120, 2228224, 12000, 30000, 75, 5, 5, 66846720, 12000, 30000, 4, 4},
    {Info::LEVEL_4_1, "4.1", 123, 2228224, 20000, 50000, 75, 5, 5, 133693440, 20000, 50000, 4, 4},
    {Info::LEVEL_5, "5", 150, 8912896, 25000, 100000, 200, 11, 10, 267386880, 25000, 100000, 6, 4},
    {Info::LEVEL_5_1, "5.1", 153, 8912896, 40000, 160000, 200, 11, 10, 534773760, 40000, 160000, 8, 4},
    {Info::LEVEL_5_2, "5.2", 156, 8912896, 60000, 240000, 200, 11, 10, 1069547520, 60000, 240000, 8, 4},
    {Info::LEVEL_6, "6", 180, 35651584, 60000, 240000, 600, 22, 20, 1069547520, 60000, 240000, 8, 4},
    {Info::LEVEL_6_1, "6.1", 183, 35651584, 120000, 480000, 600, 22, 20, 2139095040, 120000, 480000, 8, 4},
    {Info::LEVEL_6_2, "6.2", 186, 35651584, 240000, 800000, 600, 22, 20, 4278190080u, 240000, 800000, 6, 4},
};

// Input delay in percent, formats 18 to 68; 29.97 and 23.98/24 Hz formats keep 80.
constexpr uint32_t INPUT_DELAY_FIRST_FORMAT = 18;
// Returned for any format outside 18 to 68.
constexpr uint32_t INPUT_DELAY_DEFAULT = 80;
// Indexed by format minus 18, so entry 0 is format 18 and entry 50 is format 68.
constexpr uint32_t INPUT_DELAYS[] = {
    87, 80, 82, 71, 68, 68,                                 // 18-23
    80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80,     // 24-36
    75, 80, 68, 45, 35, 35,                                 // 37-42
    80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80,         // 43-54
    47, 80, 35, 35, 35, 35, 80, 80, 45, 80, 35, 35, 35, 35, // 55-68
};
// Fails the build unless the table has exactly one entry for each format from 18 to 68 (68 - 18 +
// 1 = 51).
static_assert(sizeof(INPUT_DELAYS) / sizeof(INPUT_DELAYS[0]) == 51);

// Keyed by the numeric value of the profile enumeration. GetVideoProfileName gives PROFILE_UNKNOWN
// for any value not listed here.
const std::map<int32_t, std::string> PROFILE_NAMES = {
    {7, "PROFILE_M4_BASELINE"},      {8, "PROFILE_M4_CONSTRAINED_BASELINE"}, {9, "PROFILE_M4_MAIN"},
    {10, "PROFILE_M4_EXTENDED"},     {11, "PROFILE_M4_HIGH"},                {12, "PROFILE_M4_HIGH10"},
    {13, "PROFILE_M4_HIGH422"},      {14, "PROFILE_M4_HIGH444"},             {15, "PROFILE_MH_MAIN"},
    {16, "PROFILE_MH_MAIN_INTRA"},   {17, "PROFILE_MH_MAIN10"},              {18, "PROFILE_MH_MAIN10_INTRA"},
    {19, "PROFILE_MH_MAIN422"},      {20, "PROFILE_MH_MAIN422_10"},          {21, "PROFILE_MH_MAIN422_10_INTRA"},
    {22, "PROFILE_MH_MAIN_STILL"},   {23, "PROFILE_MH_FRX"},                 {24, "PROFILE_MH_FRX_HT"},
    {25, "PROFILE_M4_HIGH10_INTRA"}, {26, "PROFILE_M4_HIGH422_INTRA"},       {27, "PROFILE_M4_HIGH444_INTRA"},
};

const std::map<int32_t, std::string> LEVEL_NAMES = {
    {5, "LEVEL_1"},    {6, "LEVEL_1_B"},  {7, "LEVEL_1_1"},  {8, "LEVEL_1_2"},  {9, "LEVEL_1_3"},
    {10, "LEVEL_2"},   {11, "LEVEL_2_1"}, {12, "LEVEL_2_2"}, {13, "LEVEL_3"},   {14, "LEVEL_3_1"},
    {15, "LEVEL_3_2"}, {16, "LEVEL_4"},   {17, "LEVEL_4_1"}, {18, "LEVEL_4_2"}, {19, "LEVEL_5"},
    {20, "LEVEL_5_1"}, {21, "LEVEL_5_2"}, {22, "LEVEL_6"},   {23, "LEVEL_6_1"}, {24, "LEVEL_6_2"},
};
// clang-format on

struct Geometry_t {
    uint64_t width;
    uint64_t height;
    uint64_t frameRate;
};

// Width and height are taken as given by the format's video info. The frame rate is passed through
// IpmxCommon::GetTranslateFrameRate first.
Geometry_t GeometryOf(DisplayType_e format)
{
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(format);
    return {info.width, info.height, IpmxCommon::GetTranslateFrameRate(info.frameRate)};
}

bool InRange(uint32_t value, uint32_t first, uint32_t last)
{
    // Both ends of the range are inclusive.
    return value >= first && value <= last;
}

// The simple encode mode's rate in whole Mbit/s by format number, the same for both codecs. Format
// 0 and every format above 52 fall through to 25.
uint32_t TableModeRateMbps(uint32_t f)
{
    if (InRange(f, 1, 11)) return 5;
    if (InRange(f, 12, 15)) return 7;
    if (InRange(f, 16, 20)) return 8;
    if (InRange(f, 21, 23)) return 10;
    if (InRange(f, 24, 34)) return 12;
    if (InRange(f, 35, 39)) return 16;
    if (InRange(f, 40, 44)) return 20;
    if (InRange(f, 45, 52)) return 22;
    return 25;
}

// Format 0 and formats 58-60 and 66-69 are tested first and get the top rate, 45 for H.264 or 40
// for H.265. From format 35 upward H.264 gets more than H.265 for the same format. Formats outside
// every range get 40.
uint32_t FormatRateMbps(uint32_t f, bool isH264)
{
    if (f == 0 || InRange(f, 58, 60) || InRange(f, 66, 69)) return isH264 ? 45 : 40;
    if (InRange(f, 1, 11)) return 5;
    if (InRange(f, 12, 15)) return 7;
    if (InRange(f, 16, 20)) return 8;
    if (InRange(f, 21, 23)) return 10;
    if (InRange(f, 24, 34)) return 12;
    if (InRange(f, 35, 39)) return isH264 ? 20 : 16;
    if (InRange(f, 40, 44)) return isH264 ? 24 : 18;
    if (InRange(f, 45, 52)) return isH264 ? 35 : 24;
    if (InRange(f, 53, 57) || InRange(f, 61, 65)) return isH264 ? 45 : 30;
    return 40;
}

// A linear search over the six AVC_FACTORS rows. Any other profile gets 1200.
uint64_t CpbBrNalFactor(Profile profile)
{
    for (const AvcFactorRow_t& row : AVC_FACTORS) {
        if (row.profile == profile) {
            return static_cast<uint64_t>(row.cpbBrNalFactor);
        }
    }
    return DEFAULT_CPB_BR_NAL_FACTOR;
}

// Bit rate is in bit/s, and the order of the tests decides the result. Above 50 Mbit/s High 10
// wins at any size. Above 10 Mbit/s the size picks High 10 or High. Only at or below 10 Mbit/s do
// small pictures get Main or Baseline. Example: 1920x1080 at 8 Mbit/s passes no earlier test, is
// not above HD and gets High.
Profile AvcProfileOf420At8Bits(const Geometry_t& g, uint64_t bitrate, int32_t numBFrames)
{
    const bool aboveHd = g.width > 1920 || g.height > 1080;
    if (bitrate > 50 * MBPS) {
        return Info::PROFILE_M4_HIGH10;
    }
    if (bitrate > 10 * MBPS) {
        return aboveHd ? Info::PROFILE_M4_HIGH10 : Info::PROFILE_M4_HIGH;
    }
    // Baseline is chosen only up to 640x480 and 2 Mbit/s, with no B-frames and a frame rate of at
    // most 30.
    if (bitrate <= 2 * MBPS && g.width <= 640 && g.height <= 480) {
        return numBFrames != 0 || g.frameRate > 30 ? Info::PROFILE_M4_MAIN : Info::PROFILE_M4_BASELINE;
    }
    if (g.width <= 1280 && g.height <= 720) {
        return Info::PROFILE_M4_MAIN;
    }
    return aboveHd ? Info::PROFILE_M4_HIGH10 : Info::PROFILE_M4_HIGH;
}

// Example: 1920x1080 is 120x68 = 8160 macroblocks. Level 4 allows 8192 of them, buffers 32768 /
// 8160 = 4 reference frames and allows 245760 / 8160 = 30 frames per second. A frame rate of 60
// therefore fails levels 4 and 4.1 and first holds at 4.2, where 522240 / 8160 = 64.
bool AvcLevelHolds(const AvcLevelRow_t& row, Profile profile, const Geometry_t& g, uint64_t bitrate,
                   int32_t numRefFrames)
{
    const bool baselineFamily = profile == Info::PROFILE_M4_BASELINE || profile == Info::PROFILE_M4_MAIN ||
                                profile == Info::PROFILE_M4_EXTENDED;
    if (row.constraintSet3 != 0 && !baselineFamily) {
        return false;
    }
    // The level's ceiling in bit/s is maxBr times the profile's NAL factor. For example, High at
    // level 4.1 gives 50000 * 1500 = 75000000.
    if (uint64_t{row.maxBr} * CpbBrNalFactor(profile) < bitrate) {
        return false;
    }
    // Each side rounds up to whole 16-pixel macroblocks, so 1080 lines count as 68.
    const uint64_t widthMbs = (g.width + 15) / 16;
    const uint64_t heightMbs = (g.height + 15) / 16;
    const uint64_t frameSizeInMbs = widthMbs * heightMbs;
    // Besides the area limit, neither side may exceed sqrt(8 * maxFs) macroblocks. The test is
    // done squared so that it stays in integers.
    if (frameSizeInMbs > row.maxFs || 8 * uint64_t{row.maxFs} < widthMbs * widthMbs ||
        8 * uint64_t{row.maxFs} < heightMbs * heightMbs) {
        return false;
    }
    // Zero width or height would divide by zero below. Such a geometry is judged on the bit rate
    // and profile alone, so the first row that passes those tests is chosen.
    if (g.width == 0 || g.height == 0) {
        return true;
    }
    // Integer division: a frame that fills most of maxDpbMbs buffers fewer frames, and 16 is the
    // cap.
    const int64_t dpbFrames = static_cast<int64_t>(std::min<uint64_t>(row.maxDpbMbs / frameSizeInMbs, 16));
    // Both quotients truncate, so 245760 / 8160 gives 30.
    return dpbFrames >= numRefFrames && row.maxMbps / frameSizeInMbs >= g.frameRate;
}

const HevcProfileRow_t* FindHevcProfile(Profile profile)
{
    for (const HevcProfileRow_t& row : HEVC_PROFILES) {
        if (row.profile == profile) {
            return &row;
        }
    }
    return nullptr;
}

// Null for a level with no row here, such as 1b or 1.1, which GetHevcBitrateLimit turns into 0.
const HevcLevelRow_t* FindHevcLevel(Level level)
{
    for (const HevcLevelRow_t& row : HEVC_LEVELS) {
        if (row.level == level) {
            return &row;
        }
    }
    return nullptr;
}

// HbrFactor of ITU-T H.265 Annex A times CpbNalFactor.
uint64_t BrNalFactor(const HevcProfileRow_t& p)
{
    uint64_t hbrFactor = 1;
    // With the four HEVC_PROFILES rows the result always equals cpbNalFactor. Main and Main 10
    // skip this branch. The 4:2:2 rows have highThroughput 0 and lowerBitRate 1, which gives 2 - 1
    // = 1.
    if (p.generalProfileIdc != 1 && p.generalProfileIdc != 2) {
        const uint64_t lowerBitRate = p.lowerBitRate != 0 ? 1 : 0;
        if (p.highThroughput == 0) {
            hbrFactor = 2 - lowerBitRate;
        } else {
            hbrFactor = p.intra != 0 ? 24 - 12 * lowerBitRate : 6;
        }
    }
    return p.cpbNalFactor * hbrFactor;
}

// Smaller pictures may buffer more pictures, capped at 16. With maxDpbPicBuf 6: up to a quarter of
// maxLumaPs gives min(24, 16) = 16, up to half gives 12, up to three quarters gives 8, and
// anything larger gives 6. For example, 1920x1080 = 2073600 samples at level 4 is above 3/4 of
// 2228224 = 1671168, so it gets 6.
uint32_t MaxDpbSize(const HevcLevelRow_t& level, const HevcProfileRow_t& profile, uint64_t picSize)
{
    const uint32_t buf = profile.maxDpbPicBuf;
    if (picSize <= level.maxLumaPs / 4) return std::min(4 * buf, 16u);
    if (picSize <= level.maxLumaPs / 2) return std::min(2 * buf, 16u);
    if (picSize <= (3 * uint64_t{level.maxLumaPs}) / 4) return std::min(4 * buf / 3, 16u);
    return buf;
}

// True when the row cannot carry the configuration. The bit rate is compared with the larger of
// the main and high ceilings, so a row with a high tier accepts rates that only its high tier
// holds.
bool HevcLevelSkipped(const HevcLevelRow_t& row, bool highTier, const Geometry_t& g, uint64_t bitrate,
                      uint64_t brNalFactor, int32_t numSlices, int32_t numTileRows, int32_t numTileCols)
{
    // Example: 1920x1080 at a frame rate of 60 gives 124416000 samples per second. That is above
    // level 4's 66846720 and within level 4.1's 133693440.
    const uint64_t picSize = g.width * g.height;
    const uint64_t maxLumaPs = row.maxLumaPs;
    // The level must carry the picture rate too: an encoder refuses 1080p60 at level 4.
    return (highTier && row.maxBrHigh == 0) || picSize > maxLumaPs || picSize * g.frameRate > row.maxLumaSr ||
           8 * maxLumaPs < g.width * g.width || 8 * maxLumaPs < g.height * g.height ||
           row.maxSliceSegmentsPerPicture < numSlices || row.maxTileRows < numTileRows ||
           row.maxTileCols < numTileCols ||
           bitrate > std::max(row.maxBrMain * brNalFactor, row.maxBrHigh * brNalFactor);
}

} // namespace

// Example: H.264 on the format-based table at format 40 gives 24 Mbit/s, returned as 24000000
// bit/s. The largest rate, 45 Mbit/s, still fits in uint32_t.
uint32_t CaculateAutoBitrate(bool tableMode, bool isH264, DisplayType_e format)
{
    const uint32_t f = static_cast<uint32_t>(format);
    const uint32_t mbps = tableMode ? TableModeRateMbps(f) : FormatRateMbps(f, isH264);
    return mbps * static_cast<uint32_t>(MBPS);
}

uint32_t CaculateInputDelay(DisplayType_e format)
{
    const uint32_t f = static_cast<uint32_t>(format);
    // The first test keeps the unsigned subtraction from wrapping. For example, format 40 reads
    // entry 22, which is 45.
    if (f < INPUT_DELAY_FIRST_FORMAT || f - INPUT_DELAY_FIRST_FORMAT >= std::size(INPUT_DELAYS)) {
        return INPUT_DELAY_DEFAULT;
    }
    return INPUT_DELAYS[f - INPUT_DELAY_FIRST_FORMAT];
}

// Chroma and depth decide before the geometry does. 4:2:2 gives High 4:2:2 at either depth and
// 4:2:0 10-bit gives High 10. Only 4:2:0 8-bit looks at the format, the bit rate and the B-frames.
Profile GetAvcProfile(VideoChromaFormat_e chroma, VideoColorDepth_e depth, DisplayType_e format, uint64_t bitrate,
                      int32_t numBFrames)
{
    if (depth != VIDEO_COLOR_DEPTH_8 && depth != VIDEO_COLOR_DEPTH_10) {
        std::printf("unsupport bit depth %d for h264 codec\n", static_cast<int>(depth));
        return Info::PROFILE_NONE;
    }
    if (chroma != VIDEO_CHROMA_YCBCR420 && chroma != VIDEO_CHROMA_YCBCR422) {
        std::printf("unsupport chroma format %d for h264 codec\n", static_cast<int>(chroma));
        return Info::PROFILE_NONE;
    }
    if (chroma == VIDEO_CHROMA_YCBCR422) {
        return Info::PROFILE_M4_HIGH422;
    }
    if (depth == VIDEO_COLOR_DEPTH_10) {
        return Info::PROFILE_M4_HIGH10;
    }
    return AvcProfileOf420At8Bits(GeometryOf(format), bitrate, numBFrames);
}

Level GetAvcLevel(Profile profile, DisplayType_e format, uint64_t bitrate, int32_t numRefFrames)
{
    const Geometry_t g = GeometryOf(format);
    // AVC_LEVELS is in ascending level order, so the first row that holds is the lowest level. The
    // two 1b rows both give LEVEL_1_B.
    for (const AvcLevelRow_t& row : AVC_LEVELS) {
        if (AvcLevelHolds(row, profile, g, bitrate, numRefFrames)) {
            return row.level;
        }
    }
    return Info::LEVEL_NONE;
}

// The two accepted depths and two accepted chromas map one to one onto the four HEVC_PROFILES
// rows.
Profile GetHevcProfile(VideoChromaFormat_e chroma, VideoColorDepth_e depth)
{
    if (depth != VIDEO_COLOR_DEPTH_8 && depth != VIDEO_COLOR_DEPTH_10) {
        std::printf("unsupport bit depth %d for h265 codec\n", static_cast<int>(depth));
        return Info::PROFILE_NONE;
    }
    if (chroma != VIDEO_CHROMA_YCBCR420 && chroma != VIDEO_CHROMA_YCBCR422) {
        std::printf("unsupport chroma format %d for h265 codec\n", static_cast<int>(chroma));
        return Info::PROFILE_NONE;
    }
    const bool tenBits = depth == VIDEO_COLOR_DEPTH_10;
    if (chroma == VIDEO_CHROMA_YCBCR420) {
        return tenBits ? Info::PROFILE_MH_MAIN10 : Info::PROFILE_MH_MAIN;
    }
    return tenBits ? Info::PROFILE_MH_MAIN422_10 : Info::PROFILE_MH_MAIN422;
}

// Walks HEVC_LEVELS from the lowest level. Each row that passes HevcLevelSkipped rewrites highTier
// to whether that row's main-tier ceiling is below the bit rate, and the next row's skip test
// reads that new value. The row is returned only when its DPB size holds dpbSize; otherwise the
// search goes on.
Level GetHevcLevelAndTier(bool& highTier, Profile profile, DisplayType_e format, uint64_t bitrate, int32_t numSlices,
                          int32_t numTileRows, int32_t numTileCols, int32_t dpbSize)
{
    const HevcProfileRow_t* p = FindHevcProfile(profile);
    if (p == nullptr) {
        std::printf("unsupport %s for hevc codec\n", GetVideoProfileName(profile).c_str());
        return Info::LEVEL_NONE;
    }
    const Geometry_t g = GeometryOf(format);
    const uint64_t brNalFactor = BrNalFactor(*p);
    for (const HevcLevelRow_t& row : HEVC_LEVELS) {
        if (HevcLevelSkipped(row, highTier, g, bitrate, brNalFactor, numSlices, numTileRows, numTileCols)) {
            continue;
        }
        // Example: Main at level 4.1 has a main ceiling of 20000 * 1100 = 22000000 bit/s, so 30
        // Mbit/s picks the high tier there.
        highTier = row.maxBrHigh != 0 && row.maxBrMain * brNalFactor < bitrate;
        // The comparison is signed, so a zero or negative dpbSize passes at the first row that is
        // not skipped.
        if (static_cast<int64_t>(MaxDpbSize(row, *p, g.width * g.height)) >= dpbSize) {
            return row.level;
        }
    }
    return Info::LEVEL_NONE;
}

uint32_t GetAvcBitrateLimit(Profile profile, Level level)
{
    // The first row with this level answers. For LEVEL_1_B that is the constraint_set3 row, whose
    // maxBr equals the other 1b row's. For example, High 10 at level 5.1 gives 240000 * 3600 =
    // 864000000.
    for (const AvcLevelRow_t& row : AVC_LEVELS) {
        if (row.level == level) {
            return static_cast<uint32_t>(row.maxBr * CpbBrNalFactor(profile));
        }
    }
    return 0;
}

uint64_t GetHevcBitrateLimit(Profile profile, Level level, Info::Tier_e tier)
{
    const HevcProfileRow_t* p = FindHevcProfile(profile);
    if (p == nullptr) {
        std::printf("unsupport profile %d for hevc codec\n", static_cast<int>(profile));
        return 0;
    }
    const HevcLevelRow_t* row = FindHevcLevel(level);
    if (row == nullptr) {
        return 0;
    }
    // A high-tier query on a level without a high tier multiplies 0 and so returns 0.
    return uint64_t{tier == Info::TIER_HIGH ? row->maxBrHigh : row->maxBrMain} * BrNalFactor(*p);
}

std::string GetVideoProfileName(Profile profile)
{
    const auto it = PROFILE_NAMES.find(profile);
    return it != PROFILE_NAMES.end() ? it->second : "PROFILE_UNKNOWN";
}

std::string GetVideoLevelName(Level level)
{
    const auto it = LEVEL_NAMES.find(level);
    return it != LEVEL_NAMES.end() ? it->second : "LEVEL_UNKNOWN";
}

std::string GetVideoTierName(Info::Tier_e tier)
{
    switch (tier) {
    case Info::TIER_MAIN: return "TIER_MAIN";
    case Info::TIER_HIGH: return "TIER_HIGH";
    default: return "TIER_NA";
    }
}
