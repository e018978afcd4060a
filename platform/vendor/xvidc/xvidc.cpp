/*
 * Provides the video mode lookups over one constant table that holds a row per mode id. The table
 * is kept in id order, and a compile-time check enforces that. Because of this,
 * XVidC_GetTimingInfo can index the table by id directly, while XVidC_GetVideoModeId scans it for
 * a row matching the width, height, rate and interlacing.
 */
#include "vendor/xvidc/xvidc.h"

#include <cstddef>
#include <iterator>

namespace {

// One mode: its id, its rate as the enum whose value equals the rate in Hz, 1 when interlaced, and
// its timing. In each row, the horizontal parts add up to HTotal: for 1280x720 at 60, 1280 + 110 +
// 40 + 220 = 1650, and vertically 720 + 5 + 5 + 20 = 750.
struct VideoModeRow_t {
    XVidC_VideoMode id;
    XVidC_FrameRate frameRate;
    uint8_t interlaced;
    XVidC_VideoTiming timing;
};

// CTA-861 timings for the television formats, VESA DMT and CVT reduced blanking for the
// computer formats. Interlaced rows carry the lines of each field.
constexpr VideoModeRow_t VIDEO_MODES[] = {
    {XVIDC_VM_640x480_60_P, XVIDC_FR_60HZ, 0, {640, 16, 96, 48, 800, 0, 480, 10, 2, 33, 525, 0, 0, 0, 0, 0}},
    {XVIDC_VM_720x480_60_P, XVIDC_FR_60HZ, 0, {720, 16, 62, 60, 858, 0, 480, 9, 6, 30, 525, 0, 0, 0, 0, 0}},
    {XVIDC_VM_720x576_50_P, XVIDC_FR_50HZ, 0, {720, 12, 64, 68, 864, 0, 576, 5, 5, 39, 625, 0, 0, 0, 0, 0}},
    {XVIDC_VM_800x600_60_P, XVIDC_FR_60HZ, 0, {800, 40, 128, 88, 1056, 1, 600, 1, 4, 23, 628, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1024x768_60_P, XVIDC_FR_60HZ, 0, {1024, 24, 136, 160, 1344, 0, 768, 3, 6, 29, 806, 0, 0, 0, 0, 0}},
    {XVIDC_VM_1280x720_24_P, XVIDC_FR_24HZ, 0, {1280, 1760, 40, 220, 3300, 1, 720, 5, 5, 20, 750, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1280x720_25_P, XVIDC_FR_25HZ, 0, {1280, 2420, 40, 220, 3960, 1, 720, 5, 5, 20, 750, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1280x720_30_P, XVIDC_FR_30HZ, 0, {1280, 1760, 40, 220, 3300, 1, 720, 5, 5, 20, 750, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1280x720_50_P, XVIDC_FR_50HZ, 0, {1280, 440, 40, 220, 1980, 1, 720, 5, 5, 20, 750, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1280x720_60_P, XVIDC_FR_60HZ, 0, {1280, 110, 40, 220, 1650, 1, 720, 5, 5, 20, 750, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1280x800_60_P, XVIDC_FR_60HZ, 0, {1280, 72, 128, 200, 1680, 0, 800, 3, 6, 22, 831, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1280x1024_60_P, XVIDC_FR_60HZ, 0, {1280, 48, 112, 248, 1688, 1, 1024, 1, 3, 38, 1066, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1360x768_60_P, XVIDC_FR_60HZ, 0, {1360, 64, 112, 256, 1792, 1, 768, 3, 6, 18, 795, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1366x768_60_P, XVIDC_FR_60HZ, 0, {1366, 70, 143, 213, 1792, 1, 768, 3, 3, 24, 798, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1440x900_60_P, XVIDC_FR_60HZ, 0, {1440, 80, 152, 232, 1904, 0, 900, 3, 6, 25, 934, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1600x900_60_P, XVIDC_FR_60HZ, 0, {1600, 24, 80, 96, 1800, 1, 900, 1, 3, 96, 1000, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1600x1200_60_P, XVIDC_FR_60HZ, 0, {1600, 64, 192, 304, 2160, 1, 1200, 1, 3, 46, 1250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1680x1050_60_P, XVIDC_FR_60HZ, 0, {1680, 104, 176, 280, 2240, 0, 1050, 3, 6, 30, 1089, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1920x1080_24_P, XVIDC_FR_24HZ, 0, {1920, 638, 44, 148, 2750, 1, 1080, 4, 5, 36, 1125, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1920x1080_25_P, XVIDC_FR_25HZ, 0, {1920, 528, 44, 148, 2640, 1, 1080, 4, 5, 36, 1125, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1920x1080_30_P, XVIDC_FR_30HZ, 0, {1920, 88, 44, 148, 2200, 1, 1080, 4, 5, 36, 1125, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1920x1080_50_P, XVIDC_FR_50HZ, 0, {1920, 528, 44, 148, 2640, 1, 1080, 4, 5, 36, 1125, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1920x1080_60_P, XVIDC_FR_60HZ, 0, {1920, 88, 44, 148, 2200, 1, 1080, 4, 5, 36, 1125, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1920x1200_60_P, XVIDC_FR_60HZ, 0, {1920, 48, 32, 80, 2080, 1, 1200, 3, 6, 26, 1235, 0, 0, 0, 0, 0}},
    {XVIDC_VM_2560x1440_60_P, XVIDC_FR_60HZ, 0, {2560, 48, 32, 80, 2720, 1, 1440, 3, 5, 33, 1481, 0, 0, 0, 0, 0}},
    {XVIDC_VM_3840x2160_24_P, XVIDC_FR_24HZ, 0, {3840, 1276, 88, 296, 5500, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_3840x2160_25_P, XVIDC_FR_25HZ, 0, {3840, 1056, 88, 296, 5280, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_3840x2160_30_P, XVIDC_FR_30HZ, 0, {3840, 176, 88, 296, 4400, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_3840x2160_50_P, XVIDC_FR_50HZ, 0, {3840, 1056, 88, 296, 5280, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_3840x2160_60_P, XVIDC_FR_60HZ, 0, {3840, 176, 88, 296, 4400, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_4096x2160_24_P, XVIDC_FR_24HZ, 0, {4096, 1020, 88, 296, 5500, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_4096x2160_25_P, XVIDC_FR_25HZ, 0, {4096, 968, 88, 128, 5280, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_4096x2160_30_P, XVIDC_FR_30HZ, 0, {4096, 88, 88, 128, 4400, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_4096x2160_50_P, XVIDC_FR_50HZ, 0, {4096, 968, 88, 128, 5280, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_4096x2160_60_P, XVIDC_FR_60HZ, 0, {4096, 88, 88, 128, 4400, 1, 2160, 8, 10, 72, 2250, 0, 0, 0, 0, 1}},
    {XVIDC_VM_1920x1080_50_I, XVIDC_FR_50HZ, 1, {1920, 528, 44, 148, 2640, 1, 540, 2, 5, 15, 562, 2, 5, 16, 563, 1}},
    {XVIDC_VM_1920x1080_60_I, XVIDC_FR_60HZ, 1, {1920, 88, 44, 148, 2200, 1, 540, 2, 5, 15, 562, 2, 5, 16, 563, 1}},
};

// Checks that row i carries id i and that there is one row for each id below
// XVIDC_VM_NUM_SUPPORTED. A new mode therefore needs its enum entry and its row at the same
// position.
constexpr bool RowsInIdOrder()
{
    for (size_t i = 0; i < std::size(VIDEO_MODES); ++i) {
        if (VIDEO_MODES[i].id != i) {
            return false;
        }
    }
    return std::size(VIDEO_MODES) == XVIDC_VM_NUM_SUPPORTED;
}
// The build fails rather than letting XVidC_GetTimingInfo return another mode's timing.
static_assert(RowsInIdOrder(), "one row per mode id, in id order");

} // namespace

// Scans the table and returns the first matching row. Nothing is rounded, so a FrameRate of 59
// matches no mode and gives XVIDC_VM_NOT_SUPPORTED.
XVidC_VideoMode XVidC_GetVideoModeId(uint32_t Width, uint32_t Height, uint32_t FrameRate, uint8_t IsInterlaced)
{
    // Any nonzero IsInterlaced counts as interlaced.
    const bool interlaced = IsInterlaced != 0;
    for (const VideoModeRow_t& row : VIDEO_MODES) {
        // Interlaced rows hold one field's lines, so 540 is doubled to the 1080 the caller passes.
        // Each field's lines add up to the frame: 540 + 2 + 5 + 15 = 562 and 540 + 2 + 5 + 16 =
        // 563, which makes 1125.
        const uint32_t frameHeight = row.interlaced ? 2u * row.timing.VActive : row.timing.VActive;
        // Interlacing is part of the match: (1920, 1080, 60, 1) finds XVIDC_VM_1920x1080_60_I,
        // while (1920, 1080, 60, 0) finds XVIDC_VM_1920x1080_60_P.
        if ((row.interlaced != 0) == interlaced && row.timing.HActive == Width && frameHeight == Height &&
            row.frameRate == FrameRate) {
            return row.id;
        }
    }
    return XVIDC_VM_NOT_SUPPORTED;
}

const XVidC_VideoTiming* XVidC_GetTimingInfo(XVidC_VideoMode VmId)
{
    // Ids from XVIDC_VM_NUM_SUPPORTED up, XVIDC_VM_NOT_SUPPORTED included, have no row and give
    // null.
    if (VmId >= XVIDC_VM_NUM_SUPPORTED) {
        return nullptr;
    }
    // Valid because of the id-order check above; the pointer refers to the constant table.
    return &VIDEO_MODES[VmId].timing;
}
