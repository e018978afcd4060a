/*
 * Checks IpmxCommon's translation helpers and the tables behind them: video format geometry,
 * raster timings and clock rows with their fallbacks, aspect ratio fitting, frame rate, colour,
 * channel, address and audio codes, JPEG XS rate rules, the codestream header bytes, and word byte
 * swapping. Tests are table driven: each case row gives inputs and the expected result, and
 * SCOPED_TRACE or a streamed message names the failing row. Many rows deliberately pass zero,
 * out-of-range or overflowing inputs to pin down the fallback each helper takes. For unknown
 * display types that fallback is usually the 3840 x 2160 at 60 row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "ipmx/IpmxCommon.h"
#include "ipmx/IpmxCommonTables.h"

namespace IpmxCommonTestFile {

namespace {

using IC = IpmxCommon;

// Plain casts, so cases can pass values outside each enum's named range.
DisplayType_e DT(uint32_t v) { return static_cast<DisplayType_e>(v); }
VideoTimingStandard_e Std(uint32_t v) { return static_cast<VideoTimingStandard_e>(v); }
VideoFrameRate_e Fr(uint32_t v) { return static_cast<VideoFrameRate_e>(v); }

// ------------------------------------------------------------------------------------------
// Video formats, timings and clocks

TEST(IpmxCommonVideo, TablesHaveTheirRows)
{
    using namespace IpmxCommonTables;
    // FORMAT_INFO holds one row per display type from 1 to 68 in order, so row i describes type i
    // + 1.
    EXPECT_EQ(FORMAT_INFO.size(), 68u);
    for (size_t i = 0; i < FORMAT_INFO.size(); ++i) {
        EXPECT_EQ(FORMAT_INFO[i].type, i + 1);
    }
    std::set<uint32_t> timingTypes, clockTypes;
    std::vector<IC::VideoTimingInfo_t> distinct;
    // The timing table can hold several rows per type, one per standard. distinct counts the
    // different timing payloads regardless of type.
    for (const auto& r : VIDEO_TIMING_INFO) {
        timingTypes.insert(r.type);
        if (std::find(distinct.begin(), distinct.end(), r.info) == distinct.end()) {
            distinct.push_back(r.info);
        }
    }
    for (const auto& r : VIDEO_CLOCK_INFO) {
        clockTypes.insert(r.type);
    }
    EXPECT_EQ(VIDEO_TIMING_INFO.size(), 121u);
    EXPECT_EQ(timingTypes.size(), 65u);
    // The sum is zero only if none of types 1, 6 and 7 has a timing row.
    EXPECT_EQ(timingTypes.count(1) + timingTypes.count(6) + timingTypes.count(7), 0u);
    EXPECT_EQ(distinct.size(), 55u);
    EXPECT_EQ(VIDEO_CLOCK_INFO.size(), 123u);
    EXPECT_EQ(clockTypes.size(), 67u);
    EXPECT_EQ(clockTypes.count(1), 0u);
    EXPECT_EQ(VIDEO_ASPECT_RATIO_INFO.size(), 42u);
}

TEST(IpmxCommonVideo, VideoInfoAndFallbacks)
{
    struct Case {
        uint32_t type;
        IC::VideoInfo_t info;
        uint32_t sizeClass;
    } cases[] = {
        {45, {2304, 2880, VIDEO_FRAME_RATE_29_97, VIDEO_SCAN_PROGRESSIVE}, 12},
        {1, {640, 480, VIDEO_FRAME_RATE_50, VIDEO_SCAN_PROGRESSIVE}, 0},
        {34, {1920, 1080, VIDEO_FRAME_RATE_30, VIDEO_SCAN_INTERLACED}, 10},
        {10, {720, 576, VIDEO_FRAME_RATE_25, VIDEO_SCAN_INTERLACED}, 2},
        {68, {4096, 2160, VIDEO_FRAME_RATE_60, VIDEO_SCAN_PROGRESSIVE}, 17},
        {0, {3840, 2160, VIDEO_FRAME_RATE_60, VIDEO_SCAN_PROGRESSIVE}, 16},
        {69, {3840, 2160, VIDEO_FRAME_RATE_60, VIDEO_SCAN_PROGRESSIVE}, 16},
        {99, {3840, 2160, VIDEO_FRAME_RATE_60, VIDEO_SCAN_PROGRESSIVE}, 16},
        {0xFFFFFFFF, {3840, 2160, VIDEO_FRAME_RATE_60, VIDEO_SCAN_PROGRESSIVE}, 16},
    };
    // Type 1 is a real row. Types 0, 69, 99 and 0xFFFFFFFF all fall back to 3840 x 2160 at 60 with
    // size class 16.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(IC::GetTranslateVideoInfo(DT(c.type)), c.info);
        EXPECT_EQ(IC::GetTranslateVideoResolution(DT(c.type)), c.sizeClass);
    }
}

TEST(IpmxCommonVideo, VideoFormatFromGeometry)
{
    struct Case {
        IC::VideoInfo_t info;
        uint32_t type;
    } cases[] = {
        {{1920, 1080, VIDEO_FRAME_RATE_60, VIDEO_SCAN_INTERLACED}, 0},
        {{1920, 1080, VIDEO_FRAME_RATE_30, VIDEO_SCAN_INTERLACED}, 34},
        {{1920, 1080, VIDEO_FRAME_RATE_30, VIDEO_SCAN_PROGRESSIVE}, 39},
        {{2304, 2880, VIDEO_FRAME_RATE_30, VIDEO_SCAN_PROGRESSIVE}, 46},
        {{2880, 2304, VIDEO_FRAME_RATE_30, VIDEO_SCAN_PROGRESSIVE}, 0},
        {{720, 480, VIDEO_FRAME_RATE_29_97, VIDEO_SCAN_PROGRESSIVE}, 6},
        {{0, 0, VIDEO_FRAME_RATE_NONE, VIDEO_SCAN_NONE}, 0},
    };
    for (const auto& c : cases) {
        // A 1080 interlaced raster at 60 has no format, and neither does 2880 x 2304 with width
        // and height swapped, so both give 0.
        EXPECT_EQ(IC::GetTranslateVideoFormat(c.info), c.type) << c.info.width << "x" << c.info.height;
    }
    // Every type is found back from its own geometry.
    for (uint32_t t = 1; t <= 68; ++t) {
        // The round trip holds only if no two types share the same width, height, rate and scan.
        EXPECT_EQ(IC::GetTranslateVideoFormat(IC::GetTranslateVideoInfo(DT(t))), t);
    }

    // The resolution and rate overload always reports progressive scan.
    EXPECT_EQ(IC::GetTranslateVideoInfo(VIDEO_RESOLUTION_1280x720, VIDEO_FRAME_RATE_25),
              (IC::VideoInfo_t{1280, 720, VIDEO_FRAME_RATE_25, VIDEO_SCAN_PROGRESSIVE}));
    EXPECT_EQ(IC::GetTranslateVideoFormat(VIDEO_RESOLUTION_1920x1080, VIDEO_FRAME_RATE_59_94), 41u);
    EXPECT_EQ(IC::GetTranslateVideoFormat(static_cast<VideoResolution_e>(9), VIDEO_FRAME_RATE_23_98), 53u);
    // A resolution of NONE with rate 60 still yields type 60, while 1280 x 720 at 100 has no
    // format and yields 0.
    EXPECT_EQ(IC::GetTranslateVideoFormat(VIDEO_RESOLUTION_NONE, VIDEO_FRAME_RATE_60), 60u);
    EXPECT_EQ(IC::GetTranslateVideoFormat(VIDEO_RESOLUTION_1280x720, VIDEO_FRAME_RATE_100), 0u);
}

TEST(IpmxCommonVideo, TimingLookupsAndFallbacks)
{
    struct Case {
        uint32_t type, standard, hTotal, vTotal;
    } cases[] = {
        {1, 1, 4400, 2250},   // no raster for 640 x 480 at 50: the 3840 x 2160 at 60 row
        {6, 0, 4400, 2250},   // a clock row but no raster
        {0, 0, 4400, 2250},   // no display type
        {200, 3, 4400, 2250}, // outside the table
        {14, 1, 1328, 798},   // a VESA size asked under CTA-861 gets its smallest standard
        {14, 5, 1344, 806},
        {42, 5, 2200, 1125},  // a CTA-861 format asked under DMT gets its CTA-861 row
        {45, 4, 2384, 2921},
        {33, 0, 2200, 1125},
        {4, 1, 1716, 525},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " standard " << c.standard);
        // Each lookup returns a whole timing row, but these cases compare only the horizontal and
        // vertical totals.
        const auto t = IC::GetVideoTimingInfo(DT(c.type), Std(c.standard));
        EXPECT_EQ(t.hTotal, c.hTotal);
        EXPECT_EQ(t.vTotal, c.vTotal);
    }

    // A row built by the rules, word by word.
    const IC::VideoTimingInfo_t svga{161, 0, 624, 600, 1024, 800, 32, 112, 1, 5, 0, 0, 1, 224, 622, 21, 0, 0};
    // Equality compares all eighteen words, so a change to any derived field fails here.
    EXPECT_EQ(IC::GetVideoTimingInfo(DT(12), Std(2)), svga);
    // An interlaced row with its given vertical words.
    const IC::VideoTimingInfo_t ntsc{161, 3, 525, 480, 1716, 1440, 38, 162, 4, 7, 266, 269, 1, 276, 525, 21, 262, 284};
    EXPECT_EQ(IC::GetVideoTimingInfo(DT(5), Std(0)), ntsc);
}

TEST(IpmxCommonVideo, TimingStandardFromTotals)
{
    struct Case {
        uint32_t type;
        int hTotal, vTotal;
        uint32_t standard;
    } cases[] = {
        {26, 1904, 934, 2}, // standards 2 and 5 hold the same raster: the smaller wins
        {26, 1600, 926, 3},
        {26, 1520, 926, 4},
        {12, 1056, 628, 5},
        {42, 2200, 1125, 1},
        {42, 2200, 1124, 0},
        {33, 2200, 1125, 0}, // the interlaced standard is 0 as well
        {0, 4400, 2250, 1},  // unknown type: the 3840 x 2160 at 60 rows
        {42, -2200, -1125, 0},
    };
    for (const auto& c : cases) {
        // The standard whose row matches both totals is returned. A mismatch, such as a vTotal of
        // 1124 instead of 1125, or negative totals give 0.
        EXPECT_EQ(IC::GetVideoTimingStd(DT(c.type), c.hTotal, c.vTotal), c.standard)
            << "type " << c.type << " " << c.hTotal << "x" << c.vTotal;
    }
}

TEST(IpmxCommonVideo, ClockRows)
{
    struct Case {
        uint32_t type, standard;
        uint32_t baseClock, rateDivisor, clockDivider, framePeriodClocks;
    } cases[] = {
        {6, 0, 148500000, 1001, 44, 4950000},
        {7, 0, 148500000, 1000, 44, 4950000},
        {42, 1, 148500000, 1000, 4, 2475000},
        {42, 5, 148500000, 1000, 4, 2475000}, // standard falls back to the type's smallest
        {16, 1, 148500000, 1001, 10, 6187500},
        {33, 0, 148500000, 1001, 8, 2475000}, // 1080i counts clocks per field
        {32, 0, 148500000, 1000, 8, 2970000},
        {10, 0, 148500000, 1000, 44, 5940000},
        {11, 1, 148500000, 1000, 22, 2970000},
        {60, 1, 148500000, 1000, 1, 2475000},
        {2, 1, 6300000, 1001, 1, 105000},
        {12, 2, 9584640, 1001, 1, 159744},
        {47, 1, 49500000, 1001, 1, 825000},
        {45, 2, 68960640, 1001, 1, 2298688},
        {1, 1, 148500000, 1000, 1, 2475000}, // no clock row: the 3840 x 2160 at 60 row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " standard " << c.standard);
        // Every expected framePeriodClocks is baseClock divided by the nominal frame or field
        // rate, for example 148500000 / 60 = 2475000 for type 42, and 68960640 / 30 = 2298688 for
        // type 45.
        const auto k = IC::GetVideoClockInfo(DT(c.type), Std(c.standard));
        EXPECT_EQ(k.baseClock, c.baseClock);
        EXPECT_EQ(k.rateDivisor, c.rateDivisor);
        EXPECT_EQ(k.clockDivider, c.clockDivider);
        EXPECT_EQ(k.framePeriodClocks, c.framePeriodClocks);
    }
    const auto k = IC::GetVideoClockInfo(DT(42), Std(1));
    // Dividing by rateDivisor first keeps the product inside 32 bits: 148500000 / 1000 = 148500, ×
    // 1000 = 148500000, / 4 = 37125000. Multiplying first would need 1.485 × 10^11.
    EXPECT_EQ(k.baseClock / k.rateDivisor * 1000 / k.clockDivider, 37125000u);
}

TEST(IpmxCommonVideo, AspectRatioFitting)
{
    struct Case {
        uint32_t in, out;
        IC::VideoAspectRatioInfo_t fit;
    } cases[] = {
        {0, 5, {960, 720, 160, 160, 0, 0}},
        {12, 5, {576, 720, 352, 352, 0, 0}},
        {17, 5, {1280, 675, 0, 0, 22, 23}},
        {17, 16, {3840, 2025, 0, 0, 67, 68}},
        {13, 10, {1920, 810, 0, 0, 135, 135}},
        {1, 10, {1620, 1080, 150, 150, 0, 0}},
        {7, 16, {3456, 2160, 192, 192, 0, 0}},
        {5, 10, {}},  // 16:9 inputs have no rows
        {0, 4, {}},   // nor do outputs other than the three 16:9 rasters
        {18, 5, {}},
    };
    // The fitted size plus its padding fills the output raster: 160 + 960 + 160 = 1280 across 720
    // for {0, 5}, or 22 + 675 + 23 = 720 under 1280 for {17, 5}. An empty row means there is no
    // fit.
    for (const auto& c : cases) {
        EXPECT_EQ(IC::GetTranslateVideoAspectRatioInfo(static_cast<IC::VideoFmtResolution_e>(c.in),
                                                       static_cast<IC::VideoFmtResolution_e>(c.out)),
                  c.fit)
            << c.in << " into " << c.out;
    }
}

// ------------------------------------------------------------------------------------------
// Frame rates and colour

TEST(IpmxCommonVideo, FrameRateCodes)
{
    // Codes 0, 11 and 12 all give the 60 Hz default.
    const uint32_t nominal[] = {60, 24, 24, 25, 30, 30, 50, 60, 60, 100, 120, 60, 60};
    for (uint32_t code = 0; code < 13; ++code) {
        EXPECT_EQ(IC::GetTranslateFrameRate(Fr(code)), nominal[code]) << code;
    }

    struct Ratio {
        uint32_t code;
        unsigned num, den;
    } ratios[] = {
        {1, 24000, 1001}, {2, 24000, 1000}, {3, 25000, 1000}, {4, 30000, 1001},  {5, 30000, 1000},   {6, 50000, 1000},
        {7, 60000, 1001}, {8, 60000, 1000}, {9, 100000, 1000}, {10, 120000, 1000}, {0, 0, 0},       {11, 0, 0},
        {12, 7, 9},       {0xFFFFFFFF, 7, 9}, // unknown codes leave the outputs untouched
    };
    for (const auto& r : ratios) {
        // The outputs are preset to 7/9 so a case can tell an untouched pair from a written one:
        // codes 0 and 11 write 0/0, while 12 and unknown codes write nothing.
        unsigned num = 7, den = 9;
        IC::GetTranslateFrameRateRatio(Fr(r.code), num, den);
        EXPECT_EQ(num, r.num) << r.code;
        EXPECT_EQ(den, r.den) << r.code;
    }
}

TEST(IpmxCommonVideo, FrameRateClassification)
{
    // Matching allows a tolerance around each rate: 23.74 and 23.98 still classify as code 1 but
    // 23.73 does not, 121.20 is code 10 but 121.21 is not, and 24.25 is no rate. A denominator of
    // 0 gives 0.
    struct Case {
        unsigned num, den;
        uint32_t code;
    } cases[] = {
        {60000, 1001, 7}, {24, 1, 2},       {2425, 100, 0},    {1, 0, 0},          {0, 0, 0},
        {2374, 100, 1},   {2398, 100, 1},   {2373, 100, 0},    {12120, 100, 10},   {12121, 100, 0},
        {50, 1, 6},       {30000, 1001, 4}, {120000, 1001, 10}, {100, 1, 9},       {0, 1, 0},
        // 1073741884 x 100 is 25 x 2^32 + 6000: a huge rate, not 60 Hz.
        {1073741884, 1, 0}, {0xFFFFFFFF, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IC::GetTranslateFrameRate(c.num, c.den), c.code) << c.num << "/" << c.den;
    }
}

TEST(IpmxCommonVideo, ColourTranslations)
{
    // Depth code 0 reads as 10 bits, like codes 2 and 4.
    const uint32_t bits[] = {10, 8, 10, 12, 10};
    for (uint32_t d = 0; d < 5; ++d) {
        EXPECT_EQ(IC::GetTranslateColorDepth(static_cast<VideoColorDepth_e>(d)), bits[d]);
    }
    // Only 8, 10 and 12 bits have a code. Every other width gives 0.
    const std::pair<unsigned short, uint32_t> fromBits[] = {{8, 1}, {10, 2}, {12, 3}, {0, 0}, {16, 0}, {9, 0}};
    for (const auto& [b, code] : fromBits) {
        EXPECT_EQ(IC::GetTranslateColorDepth(b), code) << b;
    }
    const uint32_t supported[] = {0, 1, 2, 2, 4};
    for (uint32_t d = 0; d < 5; ++d) {
        EXPECT_EQ(IC::GetTranslateSupportedColorDepth(static_cast<VideoColorDepth_e>(d)), supported[d]);
    }
    const uint32_t logic[] = {1, 3, 0, 1, 2, 1, 1};
    for (uint32_t c = 0; c < 7; ++c) {
        EXPECT_EQ(IC::GetTranslateChromaFormatValue(static_cast<VideoChromaFormat_e>(c)), logic[c]) << c;
    }
    EXPECT_EQ(IC::GetTranslateChromaFormatValue(static_cast<VideoChromaFormat_e>(0xFFFFFFFF)), 1u);

    // Unsupported chroma and depth pairs give pixel format -1. The second member always echoes the
    // flag that was passed in.
    struct Pix {
        uint32_t chroma, depth;
        bool flag;
        int32_t format;
    } pix[] = {
        {2, 1, false, 8}, {2, 2, true, 9}, {2, 3, false, -1}, {2, 0, false, -1}, {3, 2, true, 11},
        {3, 1, false, 10}, {3, 3, true, 10}, {1, 2, false, -1}, {4, 2, true, -1}, {0, 1, false, -1},
    };
    for (const auto& p : pix) {
        const auto r = IC::ConvertToPicturePixelFormat(static_cast<VideoChromaFormat_e>(p.chroma),
                                                       static_cast<VideoColorDepth_e>(p.depth), p.flag);
        EXPECT_EQ(r.first, p.format) << p.chroma << "/" << p.depth;
        EXPECT_EQ(r.second, p.flag);
    }

    // Picture values 4 and 5 have no IPMX chroma or scan and map to 0.
    const uint32_t chroma[] = {0, 2, 3, 4, 0, 0};
    const uint32_t scan[] = {0, 2, 2, 1, 0, 0};
    for (unsigned v = 0; v < 6; ++v) {
        EXPECT_EQ(IC::ConvertPictureChromaToIpmxChroma(v), chroma[v]) << v;
        EXPECT_EQ(IC::ConvertPictureScanTypeToIpmxScanType(v), scan[v]) << v;
    }
}

TEST(IpmxCommonVideo, GreatestCommonDivisor)
{
    struct Case {
        uint64_t a, b, gcd;
    } cases[] = {
        {0, 7, 7}, {7, 0, 7}, {0, 0, 0}, {48, 18, 6}, {18, 48, 6}, {148500000000ull, 148351648ull, 32},
        {1ull << 63, 1ull << 40, 1ull << 40}, {13, 7, 1},
    };
    for (const auto& c : cases) {
        // The 64-bit arguments cover values such as 1 << 63. A zero on either side returns the
        // other value, and gcd(0, 0) is 0.
        EXPECT_EQ(IC::GetGreatestCommonDivisor(c.a, c.b), c.gcd) << c.a << "," << c.b;
    }
}

// ------------------------------------------------------------------------------------------
// Channels and addresses

TEST(IpmxCommonChannels, ChannelIds)
{
    // The id is type × 3 + path, so (1, 1) is 4 and (255, 255) is 765 + 255 = 1020.
    EXPECT_EQ(IC::GetChannelId(1, 1), 4u);
    EXPECT_EQ(IC::GetChannelId(2, 1), 7u);
    EXPECT_EQ(IC::GetChannelId(3, 1), 10u);
    EXPECT_EQ(IC::GetChannelId(1, 2), 5u);
    EXPECT_EQ(IC::GetChannelId(2, 2), 8u);
    EXPECT_EQ(IC::GetChannelId(3, 2), 11u);
    EXPECT_EQ(IC::GetChannelId(255, 255), 1020u);

    // The inverse splits the id into id / 3 for the type and id % 3 for the path: 8 gives audio on
    // path 2, and 6 gives audio with no path.
    EXPECT_EQ(IC::GetIpmxTypeByChannelId(8), IC::IPMX_TYPE_AUDIO);
    EXPECT_EQ(IC::GetPathChnByChannelId(8), IC::PATH_CHANNEL_2);
    EXPECT_EQ(IC::GetIpmxTypeByChannelId(6), IC::IPMX_TYPE_AUDIO);
    EXPECT_EQ(IC::GetPathChnByChannelId(6), IC::PATH_CHANNEL_NONE);
    // Every type from 0 to 4 and path from 0 to 2 survives the round trip, because a path never
    // reaches 3.
    for (unsigned char type = 0; type <= 4; ++type) {
        for (unsigned char path = 0; path <= 2; ++path) {
            const uint32_t id = IC::GetChannelId(type, path);
            EXPECT_EQ(IC::GetIpmxTypeByChannelId(id), type);
            EXPECT_EQ(IC::GetPathChnByChannelId(id), path);
        }
    }
}

TEST(IpmxCommonChannels, LogicRtpAndRtcpChannels)
{
    struct Case {
        unsigned char group;
        uint32_t type, channel;
    } cases[] = {
        {0, 0, 0}, {0, 1, 0}, {0, 2, 1}, {0, 3, 2}, {0, 4, 6}, {0, 9, 0},
        {1, 0, 0}, {1, 1, 3}, {1, 2, 4}, {1, 3, 5}, {1, 4, 6}, {1, 9, 0},
        {7, 3, 5}, {255, 1, 3}, {0, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        const auto type = static_cast<IC::IpmxType_e>(c.type);
        // In group 0, types 1 to 3 map to channels 0 to 2, and in group 1 to 3 to 5. Type 4 is 6
        // in any group, and type 0 or an unknown type is 0. Groups 7 and 255 map like group 1. RTP
        // and RTCP share one mapping.
        EXPECT_EQ(IC::GetFpgaRtpChannel(c.group, type), c.channel) << int(c.group) << "/" << c.type;
        EXPECT_EQ(IC::GetFpgaRtcpChannel(c.group, type), c.channel) << int(c.group) << "/" << c.type;
    }
}

TEST(IpmxCommonChannels, DefaultMulticastAddresses)
{
    struct Case {
        unsigned char group;
        uint32_t type, path;
        const char* address;
    } cases[] = {
        {0, 1, 1, "239.192.1.1"},   {0, 2, 1, "239.192.1.2"}, {0, 3, 1, "239.192.1.3"},
        {0, 1, 2, "239.192.2.1"},   {0, 3, 2, "239.192.2.3"}, {1, 1, 1, "239.193.1.1"},
        {0, 0, 0, "239.192.1.1"},   {64, 1, 1, "239.0.1.1"},  {63, 1, 1, "239.255.1.1"},
        {0, 256, 1, "239.192.1.0"}, // type - 1 = 255: the fourth octet wraps
        {0, 1, 256, "239.192.0.1"}, // path - 1 = 255: the third octet wraps
        {255, 4, 3, "239.191.3.4"},
    };
    for (const auto& c : cases) {
        // The second octet is 192 + group taken modulo 256, so group 64 gives 0 and group 255
        // gives 447 − 256 = 191. The third octet follows the path and the fourth the type, and
        // type 0 with path 0 give the same address as 1 and 1.
        const XP::CIpAddress a = IC::GetDefaultIpAddress(c.group, static_cast<IC::IpmxType_e>(c.type),
                                                         static_cast<IC::PathChannel_e>(c.path));
        EXPECT_TRUE(a.IsValid());
        EXPECT_EQ(a.ToString(), c.address) << int(c.group) << "/" << c.type << "/" << c.path;
    }
}

TEST(IpmxCommonChannels, Labels)
{
    const char* types[] = {"", "Video", "Audio", "Data", "Unknown", ""};
    const char* paths[] = {"", "Path1", "Path2", "Unknown", "", ""};
    // Values past the named ones give an empty label, while type 4 and path 3 are labelled
    // "Unknown".
    for (uint32_t v = 0; v < 6; ++v) {
        EXPECT_EQ(IC::GetIpmxTypeLabel(static_cast<IC::IpmxType_e>(v)), types[v]);
        EXPECT_EQ(IC::GetPathChannelLabel(static_cast<IC::PathChannel_e>(v)), paths[v]);
    }
}

// ------------------------------------------------------------------------------------------
// Audio

TEST(IpmxCommonAudio, SampleRates)
{
    const uint32_t hz[] = {0, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 0};
    // Codes 1 to 7 round trip through their rates in Hz. Code 0, code 8 and unknown codes give 0
    // Hz.
    for (uint32_t code = 0; code < 9; ++code) {
        const auto c = static_cast<AudioSampleRate_e>(code);
        EXPECT_EQ(IC::GetTranslateAudioSampleRate(c), hz[code]) << code;
        if (hz[code]) {
            EXPECT_EQ(IC::GetTranslateAudioSampleRate(hz[code]), code);
        }
    }
    // A rate with no code, including 0, falls back to the 48000 code.
    EXPECT_EQ(IC::GetTranslateAudioSampleRate(22050u), AUDIO_SAMPLE_RATE_48000);
    EXPECT_EQ(IC::GetTranslateAudioSampleRate(0u), AUDIO_SAMPLE_RATE_48000);
    EXPECT_EQ(IC::GetTranslateAudioSampleRate(static_cast<AudioSampleRate_e>(0xFFFFFFFF)), 0u);

    // 32000 gets the 1 ms interval. 48000 and NONE get 125 us.
    EXPECT_EQ(IC::GetAudioPacketInterval(AUDIO_SAMPLE_RATE_32000), AUDIO_PACKET_INTERVAL_1MS);
    EXPECT_EQ(IC::GetAudioPacketInterval(AUDIO_SAMPLE_RATE_48000), AUDIO_PACKET_INTERVAL_125US);
    EXPECT_EQ(IC::GetAudioPacketInterval(AUDIO_SAMPLE_RATE_NONE), AUDIO_PACKET_INTERVAL_125US);
}

TEST(IpmxCommonAudio, DepthsPacketTimesAndChannels)
{
    const std::pair<unsigned, uint32_t> depthCodes[] = {{16, 1}, {20, 2}, {24, 3}, {18, 0}, {0, 0}, {32, 0}};
    for (const auto& [b, code] : depthCodes) {
        // Only 16, 20 and 24 bits have codes, and depth codes 0 and 4 both read back as 24 bits.
        EXPECT_EQ(IC::GetTranslateAudioBitDepth(b), code) << b;
    }
    const uint32_t depthBits[] = {24, 16, 20, 24, 24};
    for (uint32_t code = 0; code < 5; ++code) {
        EXPECT_EQ(IC::GetTranslateAudioBitDepth(static_cast<AudioBitDepth_e>(code)), depthBits[code]) << code;
    }

    // Only 1000 maps to the 1 ms interval, and every other value maps to 125 us. NONE reads back
    // as 125.
    EXPECT_EQ(IC::GetTranslateAudioPacketTime(1000u), AUDIO_PACKET_INTERVAL_1MS);
    EXPECT_EQ(IC::GetTranslateAudioPacketTime(125u), AUDIO_PACKET_INTERVAL_125US);
    EXPECT_EQ(IC::GetTranslateAudioPacketTime(0u), AUDIO_PACKET_INTERVAL_125US);
    EXPECT_EQ(IC::GetTranslateAudioPacketTime(AUDIO_PACKET_INTERVAL_1MS), 1000u);
    EXPECT_EQ(IC::GetTranslateAudioPacketTime(AUDIO_PACKET_INTERVAL_125US), 125u);
    EXPECT_EQ(IC::GetTranslateAudioPacketTime(AUDIO_PACKET_INTERVAL_NONE), 125u);

    const uint32_t channels[] = {2, 1, 2, 3, 4, 5, 6, 7, 8, 2};
    // Channel codes 0 and 9 both give the stereo default of 2.
    for (uint32_t n = 0; n < 10; ++n) {
        const auto c = static_cast<AudioChannelNumber_e>(n);
        EXPECT_EQ(IC::GetTranslateAudioChannels(c), channels[n]) << n;
    }

    const std::pair<unsigned, uint32_t> masks[] = {{0, 0x1},  {1, 0x1},  {2, 0x1},   {3, 0x3},   {8, 0xF},
                                                   {9, 0x1F}, {15, 0xFF}, {16, 0xFF}, {17, 0x1}, {0xFFFFFFFF, 0x1}};
    for (const auto& [n, mask] : masks) {
        // The mask sets one bit per channel pair, rounding up: 3 channels give 2 bits (0x3), 9
        // give 5 bits (0x1F), 16 give 8 bits (0xFF). Counts of 0 or above 16 give 0x1.
        EXPECT_EQ(IC::GetTranslateAudioEnableChannel(n), mask) << n;
    }

    // Layout values pass through unchanged, up to 255.
    EXPECT_EQ(IC::GetTranslateAudioChannelLayout(19), 19u);
    EXPECT_EQ(IC::GetTranslateAudioChannelLayout(255), 255u);
}

TEST(IpmxCommonAudio, SourceSelector)
{
    struct Case {
        uint32_t source, codec, value;
    } cases[] = {
        {4, 2, 5}, {4, 1, 1}, {4, 0, 1}, {1, 1, 0}, {1, 2, 0}, {2, 1, 2}, {3, 2, 3}, {5, 1, 6}, {0, 2, 0}, {6, 2, 0},
    };
    for (const auto& c : cases) {
        // The resulting selector depends on the codec only for source 4. Sources 0 and 6 give 0.
        EXPECT_EQ(IC::GetTranslateAudioSourceValue(static_cast<InputAudioSource_e>(c.source),
                                                   static_cast<AudioCodecType_e>(c.codec)),
                  c.value)
            << c.source << "/" << c.codec;
    }
}

TEST(IpmxCommonAudio, Hdr10MetaEqualityComparesEveryField)
{
    const Hdr10Meta_t zero;
    EXPECT_TRUE(zero == Hdr10Meta_t{});
    EXPECT_FALSE(zero != Hdr10Meta_t{});

    using Change = void (*)(Hdr10Meta_t&);
    const Change changes[] = {
        [](Hdr10Meta_t& m) { m.masteringPresent = 1; }, [](Hdr10Meta_t& m) { m.primaries[0] = 1; },
        [](Hdr10Meta_t& m) { m.primaries[1] = 1u << 16; }, [](Hdr10Meta_t& m) { m.primaries[2] = 1; },
        [](Hdr10Meta_t& m) { m.whitePoint = 1; },         [](Hdr10Meta_t& m) { m.minLuminance = 1; },
        [](Hdr10Meta_t& m) { m.maxLuminance = 1; },       [](Hdr10Meta_t& m) { m.lightLevelPresent = 1; },
        [](Hdr10Meta_t& m) { m.maxCll = 1; },             [](Hdr10Meta_t& m) { m.maxFall = 1; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        Hdr10Meta_t m;
        changes[i](m);
        // Both presence flags are clear in most of these: stale values still count.
        EXPECT_FALSE(m == zero) << i;
        EXPECT_TRUE(m != zero) << i;
    }
}

// ------------------------------------------------------------------------------------------
// JPEG XS rate rules

TEST(IpmxCommonJpegXs, BitsPerPixelCodes)
{
    const double bpp[] = {1.0, 0.5, 0.8, 1.0, 1.2, 1.5, 1.7, 2.0, 2.5, 3.0, 3.5, 4.0, 6.0, 8.0, 10.0, 12.0, 16.0, 1.0};
    for (uint32_t code = 0; code < 18; ++code) {
        // Code 0, code 17 and unknown codes read as 1.0 bits per pixel.
        EXPECT_DOUBLE_EQ(IC::GetTranslateBitspixel(static_cast<VideoBpp_e>(code)), bpp[code]) << code;
    }
    EXPECT_DOUBLE_EQ(IC::GetTranslateBitspixel(static_cast<VideoBpp_e>(0xFFFFFFFF)), 1.0);
}

TEST(IpmxCommonJpegXs, BitrateWindows)
{
    struct Case {
        uint32_t type;
        int requested;
        uint32_t result;
    } cases[] = {
        {42, 100, 200}, {42, 500, 500}, {42, 900, 800}, {42, 200, 200}, {42, 800, 800},
        {3, 100, 200},  {3, 471, 471},  {3, 472, 471},                   // 640 x 480 at 60: 200-471
        {23, 199, 200}, {23, 706, 706}, {23, 707, 706},                  // 1280 x 720 at 60: 200-706
        {60, 247, 248}, {60, 248, 248}, {60, 801, 800},                  // 3840 x 2160 at 60: 248-800
        {0, 100, 248},  {99, 1000, 800},                                 // unknown types count as type 60
        {42, -1, 800},  {3, -5, 471},                                    // negative requests take the top
        {42, 0, 200},
    };
    for (const auto& c : cases) {
        // Each request is clamped into its format's window: a request of 0 takes the bottom, a
        // negative one the top, and unknown types use type 60's window.
        EXPECT_EQ(IC::GetTranslateBitrateMbps(c.requested, DT(c.type)), c.result)
            << "type " << c.type << " request " << c.requested;
    }
}

TEST(IpmxCommonJpegXs, OutputBitsPerPixelAndRate)
{
    struct Case {
        uint32_t mode;
        int requested;
        uint32_t bppCode;
        uint32_t type;
        bool written;
        double bpp;
        unsigned mbps;
    } cases[] = {
        {1, 0, 0, 42, true, 2.0, 248},
        {3, 0, 0, 60, true, 1.5, 746},
        {2, 0, 0, 42, true, 4.0, 497},
        {6, 0, 3, 42, true, 1.0, 124},
        {6, 0, 0, 42, true, 1.0, 124},   // unknown bpp code counts as 1.0
        {6, 0, 16, 60, true, 16.0, 7962},
        {4, 500, 0, 42, true, 500e6 / 124416000.0, 500},
        {4, 900, 0, 3, true, 471e6 / 18432000.0, 471},
        {1, 0, 0, 17, true, 6.0, 132},   // 1280 x 720 at 24: 22 118 400 pixels/s
        {3, 0, 0, 13, true, 12.0, 345},  // 28 800 000 is the inclusive top of the lowest window
        {3, 0, 0, 45, true, 3.0, 597},   // 199 065 600 is the inclusive bottom of mode 3's window
        {1, 0, 0, 45, true, 1.0, 199},
        {1, 0, 0, 1, false, 0, 0},       // 15 360 000 lies below every window
        {1, 0, 0, 44, true, 1.0, 138},   // 138 240 000 is the inclusive bottom of a window
        {2, 0, 0, 7, false, 0, 0},       // 720 x 480 at 30: 10 368 000 lies below every window
        {5, 0, 0, 42, false, 0, 0},      // no rule for mode 5
        {0, 0, 0, 42, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " type " << c.type);
        double bpp = -7;
        unsigned mbps = 12345;
        // Output rates are pixel rate × bpp rounded down: 1920 × 1080 × 60 = 124416000 × 2.0 gives
        // 248, and 3840 × 2160 × 60 × 16 = 7962.6 Mbit/s gives 7962. Mode 4 turns the clamped rate
        // back into bpp, so 500e6 / 124416000 is about 4.02. The outputs are preset so untouched
        // rows can be recognised.
        IC::GetOutputBppAndBitrateMbps(static_cast<VideoBitrateMode_e>(c.mode), c.requested,
                                       static_cast<VideoBpp_e>(c.bppCode), DT(c.type), bpp, mbps);
        if (c.written) {
            EXPECT_DOUBLE_EQ(bpp, c.bpp);
            EXPECT_EQ(mbps, c.mbps);
        } else {
            EXPECT_EQ(bpp, -7);
            EXPECT_EQ(mbps, 12345u);
        }
    }
}

TEST(IpmxCommonJpegXs, UncompressedBitrate)
{
    struct Case {
        unsigned pixelRate;
        uint32_t depth, chroma, bits;
    } cases[] = {
        {100, 2, 2, 1500}, {100, 2, 0, 0},   {100, 1, 1, 2400}, {100, 3, 4, 3600},
        {100, 3, 3, 2400}, {100, 0, 3, 2000}, {101, 1, 2, 1212}, {0, 2, 1, 0},
        // 4096 x 2160 at 60 in 12-bit 4:4:4 is 19.1 Gbit/s: beyond 32 bits it saturates
        // rather than wrapping to a plausible 1.9 Gbit/s.
        {530841600, 3, 4, 0xFFFFFFFF}, {0xFFFFFFFF, 1, 2, 0xFFFFFFFF},
        {178956970, 1, 1, 4294967280u}, // the largest rate that still fits 8-bit 4:4:4
    };
    for (const auto& c : cases) {
        // The expected value is pixel rate × a bits-per-pixel factor set by depth and chroma, for
        // example 100 × 15 = 1500 and 101 × 12 = 1212. Chroma 0 or a zero rate gives 0.
        EXPECT_EQ(IC::GetTranslateBitrate(c.pixelRate, static_cast<VideoColorDepth_e>(c.depth),
                                          static_cast<VideoChromaFormat_e>(c.chroma)),
                  c.bits)
            << c.pixelRate << " " << c.depth << " " << c.chroma;
    }
}

// ------------------------------------------------------------------------------------------
// JPEG XS codestream header

std::vector<uint8_t> HeaderBytes(const XP::CSlice<unsigned int>& s)
{
    // Copies the words' raw memory, so the bytes show the header in its in-memory order. Be32 and
    // Be16 then read it as big endian.
    std::vector<uint8_t> bytes(s.Size() * 4);
    std::memcpy(bytes.data(), s.Data(), bytes.size());
    return bytes;
}

uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

uint32_t Be16(const std::vector<uint8_t>& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }

std::vector<uint8_t> BuildHeader(uint32_t type, uint32_t chroma, unsigned short depth, uint32_t colorimetry,
                                 unsigned brat = 200, unsigned tcod = 0, unsigned short ppih = 0,
                                 unsigned short plev = 0)
{
    XP::CSlice<unsigned int> out;
    EXPECT_TRUE(IC::ConstructCodeStreamHeaderData(brat, DT(type), tcod, ppih, plev,
                                                  static_cast<VideoChromaFormat_e>(chroma), depth,
                                                  static_cast<Colorimetry_e>(colorimetry), out));
    // 15 words give the 60-byte header.
    EXPECT_EQ(out.Size(), 15u);
    return HeaderBytes(out);
}

TEST(IpmxCommonJpegXs, HeaderBytesOfTheWorkedExample)
{
    // 1920 x 1080 interlaced at 29.97, YCbCr 4:2:2, 10 bits, BT.709, 200 Mbit/s.
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0x00, 0x2A, 'j',  'p',  'v',  's',                      // video support box
        0x00, 0x00, 0x00, 0x16, 'j',  'p',  'v',  'i',                      // video information box
        0x00, 0x00, 0x00, 0xC8,                                             // brat 200
        0x42, 0x00, 0x00, 0x1E,                                             // frat: interlaced, 1001, 30
        0x80, 0x90,                                                         // schar: 10 bits, 4:2:2
        0x00, 0x00, 0x00, 0x00,                                             // tcod
        0x00, 0x00, 0x00, 0x0C, 'j',  'x',  'p',  'l', 0x00, 0x00, 0x00, 0x00, // profile and level
        0x00, 0x00, 0x00, 0x12, 'c',  'o',  'l',  'r',                      // colour box "colr"
        0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
    };
    ASSERT_EQ(expected.size(), 60u);
    // Box lengths match the layout: 0x2A = 42 covers bytes 0 to 41, 0x16 = 22 covers 8 to 29, 0x0C
    // = 12 covers 30 to 41, and 0x12 = 18 covers 42 to 59.
    EXPECT_EQ(BuildHeader(33, 3, 10, 3), expected);

    // Distinct patterns confirm that brat is at byte 16, tcod at 26, and ppih and plev at 38 and
    // 40, each stored big endian.
    const auto h = BuildHeader(42, 1, 12, 10, 0x01020304, 0xA0B0C0D0, 0x1500, 0x2040);
    EXPECT_EQ(Be32(h, 16), 0x01020304u);
    EXPECT_EQ(Be32(h, 26), 0xA0B0C0D0u);
    EXPECT_EQ(Be16(h, 38), 0x1500u);
    EXPECT_EQ(Be16(h, 40), 0x2040u);
}

TEST(IpmxCommonJpegXs, HeaderSamplingFrameRateAndColourWords)
{
    struct Schar {
        uint32_t chroma;
        unsigned short depth;
        uint32_t schar;
    } schars[] = {
        {2, 8, 0x8073}, {0, 8, 0x8000}, {5, 10, 0x8000}, {3, 10, 0x8090}, {4, 10, 0x8091},
        {1, 12, 0x80B2}, {1, 16, 0x80F2}, {3, 17, 0x8000}, // 17 - 1 keeps only its low 4 bits
        {2, 0, 0x80F3},                                     // 0 - 1 likewise
    };
    for (const auto& s : schars) {
        // The word is 0x80 in the high byte, depth − 1 in bits 7 to 4, and a sampling code in bits
        // 3 to 0. For example, 12 bits give 0xB and 16 give 0xF. Unsupported chroma 0 and 5 give a
        // bare 0x8000.
        EXPECT_EQ(Be16(BuildHeader(42, s.chroma, s.depth, 3), 24), s.schar) << s.chroma << "/" << s.depth;
    }

    struct Frat {
        uint32_t type, frat;
    } frats[] = {
        {33, 0x4200001E}, {34, 0x4100001E}, {32, 0x41000019}, {41, 0x0200003C}, {42, 0x0100003C},
        {35, 0x02000018}, {4, 0x4200001E},  {0, 0x0100003C},  {99, 0x0100003C},
    };
    for (const auto& f : frats) {
        // The low byte holds the nominal rate, for example 0x1E = 30 and 0x3C = 60. The high byte
        // carries the scan and the 1000 or 1001 divisor, and unknown types take type 60's word.
        EXPECT_EQ(Be32(BuildHeader(f.type, 3, 10, 3), 20), f.frat) << f.type;
    }

    struct Colour {
        uint32_t colorimetry, primaries, transfer, matrix;
    } colours[] = {
        {2, 5, 6, 5}, {10, 9, 14, 9}, {3, 1, 1, 1}, {13, 1, 1, 1}, {0, 1, 1, 1}, {9, 1, 1, 1},
    };
    for (const auto& c : colours) {
        const auto h = BuildHeader(42, 3, 10, c.colorimetry);
        // Colorimetry codes without their own triple give 1, 1, 1.
        EXPECT_EQ(Be16(h, 53), c.primaries) << c.colorimetry;
        EXPECT_EQ(Be16(h, 55), c.transfer) << c.colorimetry;
        EXPECT_EQ(Be16(h, 57), c.matrix) << c.colorimetry;
    }
}

TEST(IpmxCommonJpegXs, FrameRateWordRoundTrip)
{
    for (uint32_t type = 1; type <= 68; ++type) {
        const auto info = IC::GetTranslateVideoInfo(DT(type));
        VideoScanType_e scan = VIDEO_SCAN_NONE;
        VideoFrameRate_e rate = VIDEO_FRAME_RATE_NONE;
        // Every format's own frame rate word decodes back to its scan type and rate.
        IC::GetTranslateScanTypeAndFrameRate(Be32(BuildHeader(type, 3, 10, 3), 20), scan, rate);
        EXPECT_EQ(scan, info.scanType) << type;
        EXPECT_EQ(rate, info.frameRate) << type;
    }

    struct Case {
        uint32_t frat, scan, rate;
    } cases[] = {
        {0x80000000, 0, 0}, {0xC100003C, 0, 8}, {0x01000064, 2, 9}, {0x4100001E, 1, 5},
        {0x02000018, 2, 1}, {0x00000000, 2, 0}, // denominator code 0 divides by nothing
        {0x3F00FFFF, 2, 0}, {0x0100FFFF, 2, 0}, {0x01FF003C, 2, 8}, // bits 23-16 take no part
    };
    for (const auto& c : cases) {
        VideoScanType_e scan = static_cast<VideoScanType_e>(99);
        VideoFrameRate_e rate = static_cast<VideoFrameRate_e>(99);
        // The outputs are preset to 99, so every case shows the function always writes both.
        IC::GetTranslateScanTypeAndFrameRate(c.frat, scan, rate);
        EXPECT_EQ(scan, c.scan) << std::hex << c.frat;
        EXPECT_EQ(rate, c.rate) << std::hex << c.frat;
    }
}

TEST(IpmxCommonJpegXs, ByteOrderConversion)
{
    XP::CSlice<unsigned int> previous(std::vector<unsigned int>{0xDEADBEEF});
    XP::CSlice<unsigned int> out = previous;
    // Empty input returns false and leaves out holding its old buffer.
    EXPECT_FALSE(IC::ConvertBigLittleByteData(XP::CSlice<unsigned int>(), out));
    ASSERT_EQ(out.Size(), 1u);
    EXPECT_EQ(out.Data(), previous.Data());

    const uint8_t raw[] = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD};
    XP::CSlice<unsigned int> in(2);
    std::memcpy(in.Data(), raw, sizeof(raw));
    // Conversion writes into a new buffer and swaps each 32-bit word's bytes, so out no longer
    // shares memory with in.
    ASSERT_TRUE(IC::ConvertBigLittleByteData(in, out));
    ASSERT_EQ(out.Size(), 2u);
    EXPECT_NE(out.Data(), in.Data());
    const uint8_t swapped[] = {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(std::memcmp(out.Data(), swapped, sizeof(swapped)), 0);
    EXPECT_EQ(previous[0], 0xDEADBEEFu); // the old buffer's other holders keep it

    // A sub-slice converts only its own words; converting a slice into itself is safe.
    XP::CSlice<unsigned int> second = in.SubSlice(1, 1);
    ASSERT_TRUE(IC::ConvertBigLittleByteData(second, second));
    ASSERT_EQ(second.Size(), 1u);
    EXPECT_EQ(std::memcmp(second.Data(), swapped + 4, 4), 0);
}

} // namespace

} // namespace IpmxCommonTestFile
