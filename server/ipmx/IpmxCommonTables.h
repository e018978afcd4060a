/*
 * Holds the fixed tables that map display types to geometry, raster timing and pixel clocks, plus
 * aspect-ratio fitting, audio masks and JPEG XS bit-rate data, all computed by constexpr
 * functions. FORMAT_INFO is the root. The timing groups expand into VIDEO_TIMING_INFO, and each of
 * its rows, together with the frame-rate code from FORMAT_INFO, feeds MakeClock to build
 * VIDEO_CLOCK_INFO. So the clock table depends on the timing table, and both depend on the format
 * table. The build functions expand compact group rows into one row per type and standard and sort
 * them, so lookups can rely on (type, standard) order.
 */
#pragma once
// The constant tables behind IpmxCommon. They are built at compile time (constexpr), so
// they exist before any static initialiser runs and no caller can see them half-built.
// Internal to server/ipmx and its tests; other code goes through IpmxCommon.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "ipmx/IpmxCommon.h"

namespace IpmxCommonTables {

using VideoInfo_t = IpmxCommon::VideoInfo_t;
using VideoTimingInfo_t = IpmxCommon::VideoTimingInfo_t;
using VideoClockInfo_t = IpmxCommon::VideoClockInfo_t;
using VideoAspectRatioInfo_t = IpmxCommon::VideoAspectRatioInfo_t;
using FrameRateRange_t = IpmxCommon::FrameRateRange_t;
using BppRange_t = IpmxCommon::BppRange_t;
using VideoFmtResolution_e = IpmxCommon::VideoFmtResolution_e;

// Display type taken when a lookup meets a type without a row: 3840 x 2160 at 60.
inline constexpr DisplayType_e FALLBACK_DISPLAY_TYPE = DISPLAY_TYPE_3840x2160P_6000;

// ---------------------------------------------------------------------------------------
// Geometry of every display type, indexed by type - 1.

struct FormatRow_t {
    // Must equal the row's position plus one, because FindFormat and MakeClock index by type - 1
    // and never read this field back.
    DisplayType_e type;
    // Width, height, frame-rate code and scan; the frame-rate code indexes NOMINAL_FRAME_RATE and
    // FRAME_RATE_RANGE_TABLE at code - 1.
    VideoInfo_t info;
    // Size class, an index into RESOLUTION_SIZE and VIDEO_FORMAT_MAX_BPP_TABLE whose
    // RESOLUTION_SIZE entry has the same width and height as info; class 16 is 3840 x 2160, for
    // example.
    VideoFmtResolution_e resolution;
};

namespace detail {
// Short aliases so each Fmt call in FORMAT_INFO fits on half a line.
constexpr VideoScanType_e P = VIDEO_SCAN_PROGRESSIVE;
constexpr VideoScanType_e I = VIDEO_SCAN_INTERLACED;

// Casts raw type, rate code and size class to their enums; nothing checks the numbers against the
// enums' ranges.
constexpr FormatRow_t Fmt(uint32_t type, uint32_t w, uint32_t h, uint32_t rate, VideoScanType_e scan, uint32_t res)
{
    return FormatRow_t{static_cast<DisplayType_e>(type),
                       VideoInfo_t{w, h, static_cast<VideoFrameRate_e>(rate), scan},
                       static_cast<VideoFmtResolution_e>(res)};
}
} // namespace detail

// Rows run from type 1 to 68 with no gaps, which is what lets lookups index directly. Inserting a
// row means renumbering every later row and changing the array size. For example, row 53 is 3840 x
// 2160 progressive at rate code 1.
inline constexpr std::array<FormatRow_t, 68> FORMAT_INFO = {{
    detail::Fmt(1, 640, 480, 6, detail::P, 0),     detail::Fmt(2, 640, 480, 7, detail::P, 0),
    detail::Fmt(3, 640, 480, 8, detail::P, 0),     detail::Fmt(4, 720, 480, 4, detail::I, 1),
    detail::Fmt(5, 720, 480, 5, detail::I, 1),     detail::Fmt(6, 720, 480, 4, detail::P, 1),
    detail::Fmt(7, 720, 480, 5, detail::P, 1),     detail::Fmt(8, 720, 480, 7, detail::P, 1),
    detail::Fmt(9, 720, 480, 8, detail::P, 1),     detail::Fmt(10, 720, 576, 3, detail::I, 2),
    detail::Fmt(11, 720, 576, 6, detail::P, 2),    detail::Fmt(12, 800, 600, 7, detail::P, 3),
    detail::Fmt(13, 800, 600, 8, detail::P, 3),    detail::Fmt(14, 1024, 768, 7, detail::P, 4),
    detail::Fmt(15, 1024, 768, 8, detail::P, 4),   detail::Fmt(16, 1280, 720, 1, detail::P, 5),
    detail::Fmt(17, 1280, 720, 2, detail::P, 5),   detail::Fmt(18, 1280, 720, 3, detail::P, 5),
    detail::Fmt(19, 1280, 720, 4, detail::P, 5),   detail::Fmt(20, 1280, 720, 5, detail::P, 5),
    detail::Fmt(21, 1280, 720, 6, detail::P, 5),   detail::Fmt(22, 1280, 720, 7, detail::P, 5),
    detail::Fmt(23, 1280, 720, 8, detail::P, 5),   detail::Fmt(24, 1280, 1024, 7, detail::P, 6),
    detail::Fmt(25, 1280, 1024, 8, detail::P, 6),  detail::Fmt(26, 1440, 900, 7, detail::P, 7),
    detail::Fmt(27, 1440, 900, 8, detail::P, 7),   detail::Fmt(28, 1600, 1200, 7, detail::P, 8),
    detail::Fmt(29, 1600, 1200, 8, detail::P, 8),  detail::Fmt(30, 1680, 1050, 7, detail::P, 9),
    detail::Fmt(31, 1680, 1050, 8, detail::P, 9),  detail::Fmt(32, 1920, 1080, 3, detail::I, 10),
    detail::Fmt(33, 1920, 1080, 4, detail::I, 10), detail::Fmt(34, 1920, 1080, 5, detail::I, 10),
    detail::Fmt(35, 1920, 1080, 1, detail::P, 10), detail::Fmt(36, 1920, 1080, 2, detail::P, 10),
    detail::Fmt(37, 1920, 1080, 3, detail::P, 10), detail::Fmt(38, 1920, 1080, 4, detail::P, 10),
    detail::Fmt(39, 1920, 1080, 5, detail::P, 10), detail::Fmt(40, 1920, 1080, 6, detail::P, 10),
    detail::Fmt(41, 1920, 1080, 7, detail::P, 10), detail::Fmt(42, 1920, 1080, 8, detail::P, 10),
    detail::Fmt(43, 1920, 1200, 7, detail::P, 11), detail::Fmt(44, 1920, 1200, 8, detail::P, 11),
    detail::Fmt(45, 2304, 2880, 4, detail::P, 12), detail::Fmt(46, 2304, 2880, 5, detail::P, 12),
    detail::Fmt(47, 2560, 1080, 7, detail::P, 13), detail::Fmt(48, 2560, 1080, 8, detail::P, 13),
    detail::Fmt(49, 2560, 1440, 7, detail::P, 14), detail::Fmt(50, 2560, 1440, 8, detail::P, 14),
    detail::Fmt(51, 2560, 1600, 7, detail::P, 15), detail::Fmt(52, 2560, 1600, 8, detail::P, 15),
    detail::Fmt(53, 3840, 2160, 1, detail::P, 16), detail::Fmt(54, 3840, 2160, 2, detail::P, 16),
    detail::Fmt(55, 3840, 2160, 3, detail::P, 16), detail::Fmt(56, 3840, 2160, 4, detail::P, 16),
    detail::Fmt(57, 3840, 2160, 5, detail::P, 16), detail::Fmt(58, 3840, 2160, 6, detail::P, 16),
    detail::Fmt(59, 3840, 2160, 7, detail::P, 16), detail::Fmt(60, 3840, 2160, 8, detail::P, 16),
    detail::Fmt(61, 4096, 2160, 1, detail::P, 17), detail::Fmt(62, 4096, 2160, 2, detail::P, 17),
    detail::Fmt(63, 4096, 2160, 3, detail::P, 17), detail::Fmt(64, 4096, 2160, 4, detail::P, 17),
    detail::Fmt(65, 4096, 2160, 5, detail::P, 17), detail::Fmt(66, 4096, 2160, 6, detail::P, 17),
    detail::Fmt(67, 4096, 2160, 7, detail::P, 17), detail::Fmt(68, 4096, 2160, 8, detail::P, 17),
}};

// The row of a display type, or nullptr when it has none.
constexpr const FormatRow_t* FindFormat(DisplayType_e type)
{
    // Type 0 and anything above 68 have no row; comparing with size() covers every out-of-range
    // value.
    if (type < 1 || type > FORMAT_INFO.size()) {
        return nullptr;
    }
    // Type 53 returns FORMAT_INFO[52], the first 3840 x 2160 row.
    return &FORMAT_INFO[type - 1];
}

// ---------------------------------------------------------------------------------------
// Frame-rate codes: classification ranges (0.01 fps) and nominal integer rates, indexed by
// code - 1.

inline constexpr std::array<FrameRateRange_t, 10> FRAME_RATE_RANGE_TABLE = {{
    {2374, 2398},
    {2399, 2424},
    {2475, 2525},
    {2967, 2998},
    {2999, 3030},
    {4950, 5050},
    {5934, 5996},
    {5997, 6060},
    {9900, 10100},
    {11880, 12120},
}};

// Two codes can share a nominal rate. Codes 1 and 2 both give 24, their ranges being 23.74 to
// 23.98 and 23.99 to 24.24 fps, and the same pairing holds for 30 and 60.
inline constexpr std::array<uint32_t, 10> NOMINAL_FRAME_RATE = {24, 24, 25, 30, 30, 50, 60, 60, 100, 120};

// Nominal rate of a code, or 0 for a code outside 1-10.
constexpr uint32_t NominalRate(uint32_t code)
{
    // Every type in FORMAT_INFO carries a code from 1 to 8, so a listed type never gets 0 here.
    return (code >= 1 && code <= NOMINAL_FRAME_RATE.size()) ? NOMINAL_FRAME_RATE[code - 1] : 0;
}

// True for the 1000/1001 rates 23.98, 29.97 and 59.94.
constexpr bool IsFractionalRate(uint32_t code)
{
    // These codes select the 1001 divisor in MakeClock; every other code, including 0, uses 1000.
    return code == VIDEO_FRAME_RATE_23_98 || code == VIDEO_FRAME_RATE_29_97 || code == VIDEO_FRAME_RATE_59_94;
}

// The logic's chroma codes, indexed by VideoChromaFormat_e - 1.
inline constexpr std::array<uint32_t, 4> LOGIC_CHROMA_CODE = {3, 0, 1, 2};

// ---------------------------------------------------------------------------------------
// Timing rows. Each row is written by its conventional parameters (active / front porch /
// sync / total); the register words follow from them, except the vertical words of the
// interlaced rasters and of the 720 x 480 progressive rows, which are given as stored.

struct TimingRow_t {
    // Together with standard, the sort key of VIDEO_TIMING_INFO.
    DisplayType_e type;
    VideoTimingStandard_e standard;
    // Register words from MakeTiming; all rows expanded from one group carry identical words.
    VideoTimingInfo_t info;
};

// Vertical words given explicitly: vSync, vSync2, vBlank, vBlank2 (start, end).
struct VerticalWords_t {
    // Used only when TimingGroup_t::hasVertical is set; the 720 x 480 progressive group leaves the
    // second pair of each at 0.
    uint32_t vSyncStart, vSyncEnd, vSyncStart2, vSyncEnd2;
    uint32_t vBlankStart, vBlankEnd, vBlankStart2, vBlankEnd2;
};

// One line of the compact timing table, standing for the cross product of its types and standards
// sharing one raster. For example, Row({26, 27}, {2, 5}) becomes four rows: (26, 2), (26, 5), (27,
// 2) and (27, 5).
struct TimingGroup_t {
    // Unused slots are zero from aggregate initialisation, so a list shorter than four ends
    // itself; type 0 has no format row, so it cannot clash with a real type.
    std::array<uint8_t, 4> types; // 0 ends the list
    // Standard 0 is a real standard in the table, so a different marker is needed. A one-standard
    // group pads with END, and a two-standard group fills both slots and stops at the array's end.
    std::array<uint8_t, 2> standards; // 0xFF ends the list
    // Horizontal raster in pixels: active width, front porch, sync width and total line length.
    uint32_t hActive, hFront, hSync, hTotal;
    // Vertical counterpart in lines; RowV groups set vFront and vSync to 0, and MakeTiming ignores
    // them.
    uint32_t vActive, vFront, vSync, vTotal;
    uint32_t scanFlags;
    // Chooses between deriving the vertical words in MakeTiming and copying vertical as stored.
    bool hasVertical;
    VerticalWords_t vertical;
};

// Every table row carries 161 (chroma code 1, 10 bits); callers that program hardware put
// the real format in first.
inline constexpr uint32_t TABLE_PIXEL_FORMAT = 161;

// Turns one group into register words. For 640 x 480 (16, 96, 800 / 10, 2, 525) this gives
// hSyncStart 16, hSyncEnd 112, hBlankEnd 160, vSyncStart 1, vSyncEnd 3, vBlankStart 516 and
// vBlankEnd 35.
constexpr VideoTimingInfo_t MakeTiming(const TimingGroup_t& g)
{
    // Value-initialised so the second-field vertical words stay 0 on derived rows.
    VideoTimingInfo_t t{};
    t.pixelFormat = TABLE_PIXEL_FORMAT;
    t.scanFlags = g.scanFlags;
    t.vTotal = g.vTotal;
    t.vActive = g.vActive;
    t.hTotal = g.hTotal;
    t.hActive = g.hActive;
    t.hSyncStart = g.hFront;
    t.hSyncEnd = g.hFront + g.hSync;
    // Horizontal blanking always starts at 1; only its end, the blank width 800 - 640 = 160 for
    // 640 x 480, depends on the raster.
    t.hBlankStart = 1;
    t.hBlankEnd = g.hTotal - g.hActive;
    if (g.hasVertical) {
        t.vSyncStart = g.vertical.vSyncStart;
        t.vSyncEnd = g.vertical.vSyncEnd;
        t.vSyncStart2 = g.vertical.vSyncStart2;
        t.vSyncEnd2 = g.vertical.vSyncEnd2;
        t.vBlankStart = g.vertical.vBlankStart;
        t.vBlankEnd = g.vertical.vBlankEnd;
        t.vBlankStart2 = g.vertical.vBlankStart2;
        t.vBlankEnd2 = g.vertical.vBlankEnd2;
    } else {
        t.vSyncStart = 1;
        t.vSyncEnd = 1 + g.vSync;
        // Counting lines from 1, the blank starts at the first front-porch line: 525 - 10 + 1 =
        // 516 for 640 x 480.
        t.vBlankStart = g.vTotal - g.vFront + 1;
        // Sync plus back porch in lines: 525 - 480 - 10 = 35 for 640 x 480.
        t.vBlankEnd = g.vTotal - g.vActive - g.vFront;
    }
    return t;
}

namespace detail {
// Terminator for TimingGroup_t::standards only; type lists end at 0.
constexpr uint8_t END = 0xFF;

// Builds a group whose vertical words MakeTiming derives from vFront and vSync.
constexpr TimingGroup_t Row(std::array<uint8_t, 4> types, std::array<uint8_t, 2> stds, uint32_t ha, uint32_t hf,
                            uint32_t hs, uint32_t ht, uint32_t va, uint32_t vf, uint32_t vs, uint32_t vt,
                            uint32_t scan)
{
    return TimingGroup_t{types, stds, ha, hf, hs, ht, va, vf, vs, vt, scan, false, {}};
}

// Builds a group with stored vertical words; it takes no vFront or vSync and passes 0 for both.
constexpr TimingGroup_t RowV(std::array<uint8_t, 4> types, std::array<uint8_t, 2> stds, uint32_t ha, uint32_t hf,
                             uint32_t hs, uint32_t ht, uint32_t va, uint32_t vt, uint32_t scan, VerticalWords_t v)
{
    return TimingGroup_t{types, stds, ha, hf, hs, ht, va, 0, 0, vt, scan, true, v};
}

// clang-format off
inline constexpr TimingGroup_t TIMING_GROUPS[] = {
    //   types              standards     H: active/front/sync/total   V: active/front/sync/total  scanFlags
    Row({2, 3},            {1, END},     640,   16,   96,  800,        480, 10,  2,  525,   0),
    RowV({4, 5},           {0, END},     1440,  38,  124, 1716,        480,           525,   3, {4, 7, 266, 269, 525, 21, 262, 284}),
    RowV({8, 9},           {1, END},     720,   16,   62,  858,        480,           525,   3, {7, 13, 0, 0, 523, 42, 0, 0}),
    RowV({10},             {0, END},     1440,  24,  126, 1728,        576,           625,   3, {1, 4, 313, 316, 624, 22, 311, 335}),
    Row({11},              {1, END},     720,   12,   64,  864,        576,  5,  5,  625,   3),
    Row({12, 13},          {2, END},     800,   32,   80, 1024,        600,  3,  4,  624,   0),
    Row({12, 13},          {3, END},     800,   48,   32,  960,        600,  3,  4,  618,   0),
    Row({12, 13},          {4, END},     800,    8,   32,  880,        600,  4,  8,  618,   0),
    Row({12, 13},          {5, END},     800,   40,  128, 1056,        600,  1,  4,  628,   0),
    Row({14, 15},          {2, END},     1024,  48,  104, 1328,        768,  3,  4,  798,   0),
    Row({14, 15},          {3, END},     1024,  48,   32, 1184,        768,  3,  4,  790,   0),
    Row({14, 15},          {4, END},     1024,   8,   32, 1104,        768,  8,  8,  790,   0),
    Row({14, 15},          {5, END},     1024,  24,  136, 1344,        768,  3,  6,  806,   0),
    Row({16, 17, 19, 20},  {1, END},     1280, 1760,  40, 3300,        720,  5,  5,  750,   0),
    Row({18},              {1, END},     1280, 2420,  40, 3960,        720,  5,  5,  750,   0),
    Row({21},              {1, END},     1280,  440,  40, 1980,        720,  5,  5,  750,   0),
    Row({22, 23},          {1, END},     1280,  110,  40, 1650,        720,  5,  5,  750,   0),
    Row({24, 25},          {2, END},     1280,  80,  136, 1712,       1024,  3,  7, 1063,   0),
    Row({24, 25},          {3, END},     1280,  48,   32, 1440,       1024,  3,  7, 1054,   0),
    Row({24, 25},          {4, END},     1280,   8,   32, 1360,       1024, 16,  8, 1054,   0),
    Row({24, 25},          {5, END},     1280,  48,  112, 1688,       1024,  1,  3, 1066,   0),
    Row({26, 27},          {2, 5},       1440,  80,  152, 1904,        900,  3,  6,  934,   0),
    Row({26, 27},          {3, END},     1440,  48,   32, 1600,        900,  3,  6,  926,   0),
    Row({26, 27},          {4, END},     1440,   8,   32, 1520,        900, 12,  8,  926,   0),
    Row({28, 29},          {2, END},     1600, 112,  168, 2160,       1200,  3,  4, 1245,   0),
    Row({28, 29},          {3, END},     1600,  48,   32, 1760,       1200,  3,  4, 1235,   0),
    Row({28, 29},          {4, END},     1600,   8,   32, 1680,       1200, 21,  8, 1235,   0),
    Row({28, 29},          {5, END},     1600,  64,  192, 2160,       1200,  1,  3, 1250,   0),
    Row({30, 31},          {2, 5},       1680, 104,  176, 2240,       1050,  3,  6, 1089,   0),
    Row({30, 31},          {3, END},     1680,  48,   32, 1840,       1050,  3,  6, 1080,   0),
    Row({30, 31},          {4, END},     1680,   8,   32, 1760,       1050, 16,  8, 1080,   0),
    RowV({32},             {0, END},     1920, 528,   44, 2640,       1080,          1125,   1, {1, 6, 563, 568, 1124, 20, 561, 583}),
    RowV({33, 34},         {0, END},     1920,  88,   44, 2200,       1080,          1125,   1, {1, 6, 563, 568, 1124, 20, 561, 583}),
    Row({35, 36},          {1, END},     1920, 638,   44, 2750,       1080,  4,  5, 1125,   0),
    Row({37, 40},          {1, END},     1920, 528,   44, 2640,       1080,  4,  5, 1125,   0),
    Row({38, 39, 41, 42},  {1, END},     1920,  88,   44, 2200,       1080,  4,  5, 1125,   0),
    Row({43, 44},          {2, 5},       1920, 136,  200, 2592,       1200,  3,  6, 1245,   0),
    Row({43, 44},          {3, END},     1920,  48,   32, 2080,       1200,  3,  6, 1235,   0),
    Row({43, 44},          {4, END},     1920,   8,   32, 2000,       1200, 21,  8, 1235,   0),
    Row({45, 46},          {2, END},     2304, 168,  248, 3136,       2880,  3, 10, 2932,   0),
    Row({45, 46},          {3, END},     2304,  48,   32, 2464,       2880,  3, 10, 2921,   0),
    Row({45, 46},          {4, END},     2304,   8,   32, 2384,       2880, 27,  8, 2921,   0),
    Row({47, 48},          {1, END},     2560, 248,   44, 3000,       1080,  4,  5, 1100,   0),
    Row({49, 50},          {2, END},     2560, 192,  272, 3488,       1440,  3,  5, 1493,   0),
    Row({49, 50},          {3, END},     2560,  48,   32, 2720,       1440,  3,  5, 1481,   0),
    Row({49, 50},          {4, END},     2560,   8,   32, 2640,       1440, 27,  8, 1481,   0),
    Row({51, 52},          {2, 5},       2560, 192,  280, 3504,       1600,  3,  6, 1658,   0),
    Row({51, 52},          {3, END},     2560,  48,   32, 2720,       1600,  3,  6, 1646,   0),
    Row({51, 52},          {4, END},     2560,   8,   32, 2640,       1600, 32,  8, 1646,   0),
    Row({53, 54},          {1, END},     3840, 1276,  88, 5500,       2160,  8, 10, 2250,   0),
    Row({55, 58},          {1, END},     3840, 1056,  88, 5280,       2160,  8, 10, 2250,   0),
    Row({56, 57, 59, 60},  {1, END},     3840, 176,   88, 4400,       2160,  8, 10, 2250,   0),
    Row({61, 62},          {1, END},     4096, 1020,  88, 5500,       2160,  8, 10, 2250,   0),
    Row({63, 66},          {1, END},     4096, 968,   88, 5280,       2160,  8, 10, 2250,   0),
    Row({64, 65, 67, 68},  {1, END},     4096,  88,   88, 4400,       2160,  8, 10, 2250,   0),
};
// clang-format on

constexpr size_t CountTimingRows()
{
    // Counts rows exactly as BuildTimingRows writes them, with the same two stop markers. The two
    // loops must stay in step: otherwise the build writes past its array, or leaves default rows
    // with type 0 that sort to the front.
    size_t n = 0;
    for (const auto& g : TIMING_GROUPS) {
        for (uint8_t t : g.types) {
            if (t == 0) {
                break;
            }
            for (uint8_t s : g.standards) {
                if (s == END) {
                    break;
                }
                ++n;
            }
        }
    }
    return n;
}

// Orders by type, then standard; no (type, standard) pair repeats across TIMING_GROUPS, so every
// row has a distinct place.
constexpr bool RowLess(const TimingRow_t& a, const TimingRow_t& b)
{
    return a.type != b.type ? a.type < b.type : a.standard < b.standard;
}

// Expands every group into N rows and sorts them. MakeTiming runs once per group, and its result
// is copied into each row the group expands to. A constexpr std::sort needs a C++20 standard
// library.
template <size_t N>
constexpr std::array<TimingRow_t, N> BuildTimingRows()
{
    std::array<TimingRow_t, N> rows{};
    size_t n = 0;
    for (const auto& g : TIMING_GROUPS) {
        const VideoTimingInfo_t info = MakeTiming(g);
        for (uint8_t t : g.types) {
            if (t == 0) {
                break;
            }
            for (uint8_t s : g.standards) {
                if (s == END) {
                    break;
                }
                // The raw digits become enum values here, with no range check.
                rows[n++] = TimingRow_t{static_cast<DisplayType_e>(t), static_cast<VideoTimingStandard_e>(s), info};
            }
        }
    }
    // Sorting makes the result independent of group order; types 35 to 42 are spread over four
    // groups whose own order differs from type order.
    std::sort(rows.begin(), rows.end(), RowLess);
    return rows;
}
} // namespace detail

// Ordered by display type, then by standard, like the nested maps they stand for.
inline constexpr auto VIDEO_TIMING_INFO = detail::BuildTimingRows<detail::CountTimingRows()>();

// ---------------------------------------------------------------------------------------
// Clock rows: one per timing row, plus the 720 x 480 progressive rows at 29.97 and 30 Hz
// (types 6 and 7) under standard 0, which have a clock but no raster of their own.

struct ClockRow_t {
    DisplayType_e type;
    VideoTimingStandard_e standard;
    // catalogueNumber is assigned only after sorting, in BuildClockRows.
    VideoClockInfo_t info;
};

// Base clock for every type that uses a divider; the 594000000 in MakeClock is four times this
// value.
inline constexpr uint32_t CTA_BASE_CLOCK = 148500000;

namespace detail {
// Inclusive at both ends.
constexpr bool InRange(uint32_t t, uint32_t lo, uint32_t hi) { return t >= lo && t <= hi; }

// Indexes rather than pointers: sanitizer builds cannot fold pointer tests at compile time.
constexpr VideoClockInfo_t MakeClock(DisplayType_e type, const VideoTimingInfo_t& timing)
{
    // Reads the rate code by index instead of through FindFormat's pointer; a type outside 1 to 68
    // gives code 0 and nominal rate 0.
    const uint32_t code = (type >= 1 && type <= FORMAT_INFO.size()) ? uint32_t{FORMAT_INFO[type - 1].info.frameRate} : 0u;
    const uint32_t rate = NominalRate(code);
    VideoClockInfo_t c{};
    // Two codes with the same nominal rate get the same base clock, divider and frame period, so a
    // 1000/1001 rate differs from its integer neighbour only in this divisor.
    c.rateDivisor = IsFractionalRate(code) ? 1001 : 1000;
    // The two 640 x 480 timing types use a fixed base clock with no division.
    if (type == 2 || type == 3) {
        c.baseClock = 6300000;
        c.clockDivider = 1;
    } else if (type == 4 || type == 5 || type == 6 || type == 7 || type == 10) {
        c.baseClock = CTA_BASE_CLOCK;
        c.clockDivider = 44;
    } else if (type == 8 || type == 9 || type == 11) {
        c.baseClock = CTA_BASE_CLOCK;
        c.clockDivider = 22;
    } else if (InRange(type, 16, 23) || InRange(type, 32, 42) || InRange(type, 53, 68)) {
        c.baseClock = CTA_BASE_CLOCK;
        // Widened to 64 bits before multiplying, and the quotient is truncated; type 32 at 25
        // gives 2640 x 1125 x 25 = 74250000 and divider 8.
        c.clockDivider = static_cast<uint32_t>(594000000ull / (uint64_t{timing.hTotal} * timing.vTotal * rate));
    } else {
        // Every other type gets a base clock a quarter of the pixel rate, undivided. Type 12 under
        // standard 2 gives 1024 x 624 x 60 / 4 = 9584640.
        c.baseClock = static_cast<uint32_t>(uint64_t{timing.hTotal} * timing.vTotal * rate / 4);
        c.clockDivider = 1;
    }
    // Types 32 to 34 are the interlaced 1080 rows, so their period counts fields: type 32 at 25
    // gives 148500000 / 50 = 2970000.
    const uint32_t periodRate = InRange(type, 32, 34) ? rate * 2 : rate;
    // Type 12 under standard 2 gives 9584640 / 60 = 159744 clocks; type 53 gives 148500000 / 24 =
    // 6187500.
    c.framePeriodClocks = c.baseClock / periodRate;
    return c;
}

// Copies one clock row per timing row, appends the two clock-only rows, re-sorts by (type,
// standard) and numbers the rows 1 to N. N must be exactly the timing row count plus 2.
template <size_t N>
constexpr std::array<ClockRow_t, N> BuildClockRows()
{
    std::array<ClockRow_t, N> rows{};
    size_t n = 0;
    for (const auto& r : VIDEO_TIMING_INFO) {
        rows[n++] = ClockRow_t{r.type, r.standard, MakeClock(r.type, r.info)};
    }
    // Types 6 and 7 have no timing row; their clock needs none because MakeClock gives them a
    // fixed divider.
    rows[n++] = ClockRow_t{DISPLAY_TYPE_720x480P_2997, VIDEO_TIMING_STD_INTERLACED,
                           MakeClock(DISPLAY_TYPE_720x480P_2997, VideoTimingInfo_t{})};
    rows[n++] = ClockRow_t{DISPLAY_TYPE_720x480P_3000, VIDEO_TIMING_STD_INTERLACED,
                           MakeClock(DISPLAY_TYPE_720x480P_3000, VideoTimingInfo_t{})};
    // Same order as RowLess; needed because the two appended rows belong between types 5 and 8.
    std::sort(rows.begin(), rows.end(), [](const ClockRow_t& a, const ClockRow_t& b) {
        return a.type != b.type ? a.type < b.type : a.standard < b.standard;
    });
    // Catalogue numbers follow sorted position, so adding a timing row renumbers every later clock
    // row.
    for (size_t i = 0; i < N; ++i) {
        rows[i].info.catalogueNumber = static_cast<uint32_t>(i + 1);
    }
    return rows;
}
} // namespace detail

inline constexpr auto VIDEO_CLOCK_INFO = detail::BuildClockRows<VIDEO_TIMING_INFO.size() + 2>();

// ---------------------------------------------------------------------------------------
// Aspect-ratio fitting: every non-16:9 size class into 1280 x 720, 1920 x 1080 and
// 3840 x 2160, centred with borders.

struct AspectRow_t {
    VideoFmtResolution_e input;
    VideoFmtResolution_e output;
    VideoAspectRatioInfo_t info;
};

// Width and height of each size class, indexed by VideoFmtResolution_e; the third column of
// FORMAT_INFO indexes the same array.
inline constexpr std::array<std::array<uint32_t, 2>, 18> RESOLUTION_SIZE = {{
    {640, 480}, {720, 480}, {720, 576}, {800, 600}, {1024, 768}, {1280, 720},
    {1280, 1024}, {1440, 900}, {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200},
    {2304, 2880}, {2560, 1080}, {2560, 1440}, {2560, 1600}, {3840, 2160}, {4096, 2160},
}};

// Every size class except 5, 10, 14 and 16, which are exactly 16:9 and need no fitting; for
// example, 2560 x 9 = 1440 x 16.
inline constexpr std::array<uint32_t, 14> ASPECT_INPUT_CLASSES = {0, 1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 15, 17};
// The 1280 x 720, 1920 x 1080 and 3840 x 2160 classes.
inline constexpr std::array<uint32_t, 3> ASPECT_OUTPUT_CLASSES = {5, 10, 16};

namespace detail {
// Computes the centred picture area for one input inside one output, with an odd leftover border
// going to the bottom or right. Fields left unset stay 0, so letterbox rows have left and right 0,
// and pillarbox rows have top and bottom 0.
constexpr VideoAspectRatioInfo_t Fit(uint32_t in, uint32_t out)
{
    const uint32_t iw = RESOLUTION_SIZE[in][0], ih = RESOLUTION_SIZE[in][1];
    const uint32_t ow = RESOLUTION_SIZE[out][0], oh = RESOLUTION_SIZE[out][1];
    VideoAspectRatioInfo_t a{};
    // Cross-multiplies to compare aspect ratios without division; an exact 16:9 input would take
    // the pillarbox branch and fill the whole output.
    if (uint64_t{iw} * 9 > uint64_t{ih} * 16) { // wider than 16:9: letterbox
        a.width = ow;
        // 2560 x 1080 into 1920 x 1080 gives height 1920 x 1080 / 2560 = 810, with top and bottom
        // 135. 4096 x 2160 into 1280 x 720 gives height 675, top 22 and bottom 23.
        a.height = static_cast<uint32_t>(uint64_t{ow} * ih / iw);
        a.top = (oh - a.height) / 2;
        a.bottom = oh - a.height - a.top;
    } else { // narrower: pillarbox
        a.height = oh;
        // 640 x 480 into 1280 x 720 gives width 720 x 640 / 480 = 960, with left and right 160.
        a.width = static_cast<uint32_t>(uint64_t{oh} * iw / ih);
        a.left = (ow - a.width) / 2;
        a.right = ow - a.width - a.left;
    }
    return a;
}

// 14 input classes times 3 outputs gives the 42 rows, ordered by input, then output.
constexpr std::array<AspectRow_t, 42> BuildAspectRows()
{
    std::array<AspectRow_t, 42> rows{};
    size_t n = 0;
    for (uint32_t in : ASPECT_INPUT_CLASSES) {
        for (uint32_t out : ASPECT_OUTPUT_CLASSES) {
            rows[n++] = AspectRow_t{static_cast<VideoFmtResolution_e>(in), static_cast<VideoFmtResolution_e>(out),
                                    Fit(in, out)};
        }
    }
    return rows;
}
} // namespace detail

inline constexpr auto VIDEO_ASPECT_RATIO_INFO = detail::BuildAspectRows();

// ---------------------------------------------------------------------------------------
// Audio: channel-pair enable masks for 1 to 16 channels, indexed by count - 1.

inline constexpr std::array<uint32_t, 16> AUDIO_CHANNELS_ENABLE_TABLE = {
    0x1, 0x1, 0x3, 0x3, 0x7, 0x7, 0xF, 0xF, 0x1F, 0x1F, 0x3F, 0x3F, 0x7F, 0x7F, 0xFF, 0xFF};

// Seven rates in ascending order.
inline constexpr std::array<uint32_t, 7> AUDIO_SAMPLE_RATE_HZ = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

// ---------------------------------------------------------------------------------------
// JPEG XS: bits per pixel of each VideoBpp_e code (index code - 1), the pixel-rate windows
// of the rate modes 1-3, and the highest bits per pixel per size class.

inline constexpr std::array<double, 16> BITS_PER_PIXEL = {0.5, 0.8, 1.0, 1.2, 1.5, 1.7, 2.0,  2.5,
                                                          3.0, 3.5, 4.0, 6.0, 8.0, 10.0, 12.0, 16.0};

// One rate mode's windows; each range pairs a pixel-rate window with the bits-per-pixel code used
// inside it.
struct BitrateModeRow_t {
    VideoBitrateMode_e mode;
    // Fixed at six so all modes share one type; only the first count entries hold data.
    std::array<BppRange_t, 6> ranges;
    // 5 for the low and medium modes, whose sixth entry is empty, and 6 for the high mode.
    size_t count;
};

// Windows within a mode run from the highest pixel rate down and do not cover every rate; in the
// low mode, nothing lies between 124416000 and 138240000.
inline constexpr std::array<BitrateModeRow_t, 3> VIDEO_BITRATE_MODE_TABLE = {{
    {VIDEO_BITRATE_MODE_LOW,
     {{{414720000, 530841600, VIDEO_BPP_0_5},
       {138240000, 265420800, VIDEO_BPP_1_0},
       {103680000, 124416000, VIDEO_BPP_2_0},
       {46080000, 78643200, VIDEO_BPP_3_0},
       {18432000, 28800000, VIDEO_BPP_6_0},
       {}}},
     5},
    {VIDEO_BITRATE_MODE_MEDIUM,
     {{{414720000, 530841600, VIDEO_BPP_1_0},
       {138240000, 265420800, VIDEO_BPP_2_0},
       {103680000, 124416000, VIDEO_BPP_4_0},
       {46080000, 78643200, VIDEO_BPP_6_0},
       {18432000, 28800000, VIDEO_BPP_10_0},
       {}}},
     5},
    {VIDEO_BITRATE_MODE_HIGH,
     {{{414720000, 530841600, VIDEO_BPP_1_5},
       {199065600, 265420800, VIDEO_BPP_3_0},
       {138240000, 165888000, VIDEO_BPP_4_0},
       {103680000, 124416000, VIDEO_BPP_6_0},
       {46080000, 78643200, VIDEO_BPP_8_0},
       {18432000, 28800000, VIDEO_BPP_12_0}}},
     6},
}};

inline constexpr std::array<double, 18> VIDEO_FORMAT_MAX_BPP_TABLE = {
    25.6, 22.75, 22.75, 20.48, 16.0, 12.78, 12.78, 11.37, 10.24, 9.75, 8.53, 8.53, 7.11, 6.4, 6.4, 6.4, 4.26, 4.0};

} // namespace IpmxCommonTables
