#pragma once
// Stand-in for the types of the Xilinx video common library that the process uses: the
// colour formats of video streams and frame-buffer memory layouts, and the frame-rate
// values. Only the numbers matter to the logic; both enumerations have a fixed 32-bit base
// so any register value can be held. Extend here (do not redefine elsewhere) when another
// part of the kit is needed.
#include <cstdint>

// Colour format of a stream, or memory layout of a frame buffer (12-39).
enum XVidC_ColorFormat : uint32_t {
    XVIDC_CSF_RGB = 0,
    XVIDC_CSF_YCRCB_444 = 1,
    XVIDC_CSF_YCRCB_422 = 2,
    XVIDC_CSF_YCRCB_420 = 3,
    XVIDC_CSF_MEM_FIRST = 12, // first frame-buffer memory layout
    XVIDC_CSF_MEM_LAST = 39,  // last frame-buffer memory layout
    XVIDC_CSF_UNKNOWN = 68,
};

// Frame rate in whole frames per second; fractional rates map to the next whole rate.
enum XVidC_FrameRate : uint32_t {
    XVIDC_FR_NONE = 21, // no format
    XVIDC_FR_UNKNOWN = 22,
    XVIDC_FR_24HZ = 24,
    XVIDC_FR_25HZ = 25,
    XVIDC_FR_30HZ = 30,
    XVIDC_FR_50HZ = 50,
    XVIDC_FR_60HZ = 60,
    XVIDC_FR_100HZ = 100,
    XVIDC_FR_120HZ = 120,
};
