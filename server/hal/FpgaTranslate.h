#pragma once
// Translations from the system's video enumerations to the values of the Xilinx video
// common library, for the drivers that hand streams to the Xilinx video kit.
#include "common/VideoTypes.h"
#include "vendor/xvidc/xvidc.h"

#include <cstdint>

namespace Fpga {

// The kit-facing description of one stream.
struct XilinxVideoInfo_t {
    uint32_t width = 0;
    uint32_t height = 0;
    XVidC_FrameRate frameRate = XVIDC_FR_NONE;
    XVidC_ColorFormat colorFormat = XVIDC_CSF_UNKNOWN;
    bool interlaced = false;
    bool operator==(const XilinxVideoInfo_t&) const = default;
};

// Codes 1-10 give 24, 24, 25, 30, 30, 50, 60, 60, 100, 120 (fractional rates round up to
// the whole rate); anything else XVIDC_FR_UNKNOWN.
XVidC_FrameRate TranslateFrameRate(VideoFrameRate_e frameRate);
// RGB, 4:2:0, 4:2:2, 4:4:4; anything else XVIDC_CSF_UNKNOWN.
XVidC_ColorFormat TranslateColorFormat(VideoChromaFormat_e chroma);
// Whole-frame size, rate and scan of a format; a type outside 1-68 gives 0 x 0 at
// XVIDC_FR_NONE, progressive. The colour format is TranslateColorFormat of chroma.
XilinxVideoInfo_t TranslateVideoInfo(DisplayType_e displayType, VideoChromaFormat_e chroma);

} // namespace Fpga
