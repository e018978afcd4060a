/*
 * Maps the system's frame-rate and chroma enumerations onto the video library's enums.
 * TranslateVideoInfo combines both mappings with the width, height, rate and scan row that
 * IpmxCommon gives for a display type, producing one XilinxVideoInfo_t.
 */
#include "hal/FpgaTranslate.h"

#include "ipmx/IpmxCommon.h"

namespace Fpga {

XVidC_FrameRate TranslateFrameRate(VideoFrameRate_e frameRate)
{
    // Fractional rates fold into the whole rate just above them. For example, 29.97 and 30 both
    // give XVIDC_FR_30HZ.
    switch (frameRate) {
    case VIDEO_FRAME_RATE_23_98:
    case VIDEO_FRAME_RATE_24:
        return XVIDC_FR_24HZ;
    case VIDEO_FRAME_RATE_25:
        return XVIDC_FR_25HZ;
    case VIDEO_FRAME_RATE_29_97:
    case VIDEO_FRAME_RATE_30:
        return XVIDC_FR_30HZ;
    case VIDEO_FRAME_RATE_50:
        return XVIDC_FR_50HZ;
    case VIDEO_FRAME_RATE_59_94:
    case VIDEO_FRAME_RATE_60:
        return XVIDC_FR_60HZ;
    case VIDEO_FRAME_RATE_100:
        return XVIDC_FR_100HZ;
    case VIDEO_FRAME_RATE_120:
        return XVIDC_FR_120HZ;
    default:
        return XVIDC_FR_UNKNOWN;
    }
}

XVidC_ColorFormat TranslateColorFormat(VideoChromaFormat_e chroma)
{
    switch (chroma) {
    case VIDEO_CHROMA_RGB444:
        return XVIDC_CSF_RGB;
    case VIDEO_CHROMA_YCBCR420:
        return XVIDC_CSF_YCRCB_420;
    case VIDEO_CHROMA_YCBCR422:
        return XVIDC_CSF_YCRCB_422;
    case VIDEO_CHROMA_YCBCR444:
        return XVIDC_CSF_YCRCB_444;
    default:
        return XVIDC_CSF_UNKNOWN;
    }
}

XilinxVideoInfo_t TranslateVideoInfo(DisplayType_e displayType, VideoChromaFormat_e chroma)
{
    XilinxVideoInfo_t info;
    // The colour format is set before the range check, so an out-of-range type still carries it,
    // with size 0 x 0 and rate XVIDC_FR_NONE.
    info.colorFormat = TranslateColorFormat(chroma);
    if (displayType < DISPLAY_TYPE_640x480P_5000 || displayType > DISPLAY_TYPE_MAX) {
        // The format table has no row here (its lookup would fall back to another format).
        return info;
    }
    const IpmxCommon::VideoInfo_t row = IpmxCommon::GetTranslateVideoInfo(displayType);
    info.width = row.width;
    info.height = row.height;
    info.frameRate = TranslateFrameRate(row.frameRate);
    // Every scan type other than interlaced counts as progressive.
    info.interlaced = row.scanType == VIDEO_SCAN_INTERLACED;
    return info;
}

} // namespace Fpga
