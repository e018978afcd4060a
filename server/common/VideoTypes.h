#pragma once
// Video formats, timings, colour and compression settings, and HDR10 metadata.
//
// Values are the numbers that travel in parameters, registers and tables, so every
// enumeration has a fixed 32-bit unsigned base: any number read from a parameter can be
// held, including values outside the named ones, and the tables decide what such values mean.
//
// Keep this header free of anything heavier than <cstdint>: every subsystem includes it.
#include <cstdint>

// Video formats. Names follow "<width>x<height><scan>_<rate x 100>"; 45 and 46 are a
// portrait raster 2304 pixels wide and 2880 lines high.
enum DisplayType_e : uint32_t {
    DISPLAY_TYPE_NONE = 0,
    DISPLAY_TYPE_640x480P_5000 = 1,
    DISPLAY_TYPE_640x480P_5994 = 2,
    DISPLAY_TYPE_640x480P_6000 = 3,
    DISPLAY_TYPE_720x480I_2997 = 4,
    DISPLAY_TYPE_720x480I_3000 = 5,
    DISPLAY_TYPE_720x480P_2997 = 6,
    DISPLAY_TYPE_720x480P_3000 = 7,
    DISPLAY_TYPE_720x480P_5994 = 8,
    DISPLAY_TYPE_720x480P_6000 = 9,
    DISPLAY_TYPE_720x576I_2500 = 10,
    DISPLAY_TYPE_720x576P_5000 = 11,
    DISPLAY_TYPE_800x600P_5994 = 12,
    DISPLAY_TYPE_800x600P_6000 = 13,
    DISPLAY_TYPE_1024x768P_5994 = 14,
    DISPLAY_TYPE_1024x768P_6000 = 15,
    DISPLAY_TYPE_1280x720P_2398 = 16,
    DISPLAY_TYPE_1280x720P_2400 = 17,
    DISPLAY_TYPE_1280x720P_2500 = 18,
    DISPLAY_TYPE_1280x720P_2997 = 19,
    DISPLAY_TYPE_1280x720P_3000 = 20,
    DISPLAY_TYPE_1280x720P_5000 = 21,
    DISPLAY_TYPE_1280x720P_5994 = 22,
    DISPLAY_TYPE_1280x720P_6000 = 23,
    DISPLAY_TYPE_1280x1024P_5994 = 24,
    DISPLAY_TYPE_1280x1024P_6000 = 25,
    DISPLAY_TYPE_1440x900P_5994 = 26,
    DISPLAY_TYPE_1440x900P_6000 = 27,
    DISPLAY_TYPE_1600x1200P_5994 = 28,
    DISPLAY_TYPE_1600x1200P_6000 = 29,
    DISPLAY_TYPE_1680x1050P_5994 = 30,
    DISPLAY_TYPE_1680x1050P_6000 = 31,
    DISPLAY_TYPE_1920x1080I_2500 = 32,
    DISPLAY_TYPE_1920x1080I_2997 = 33,
    DISPLAY_TYPE_1920x1080I_3000 = 34,
    DISPLAY_TYPE_1920x1080P_2398 = 35,
    DISPLAY_TYPE_1920x1080P_2400 = 36,
    DISPLAY_TYPE_1920x1080P_2500 = 37,
    DISPLAY_TYPE_1920x1080P_2997 = 38,
    DISPLAY_TYPE_1920x1080P_3000 = 39,
    DISPLAY_TYPE_1920x1080P_5000 = 40,
    DISPLAY_TYPE_1920x1080P_5994 = 41,
    DISPLAY_TYPE_1920x1080P_6000 = 42,
    DISPLAY_TYPE_1920x1200P_5994 = 43,
    DISPLAY_TYPE_1920x1200P_6000 = 44,
    DISPLAY_TYPE_2304x2880P_2997 = 45,
    DISPLAY_TYPE_2304x2880P_3000 = 46,
    DISPLAY_TYPE_2560x1080P_5994 = 47,
    DISPLAY_TYPE_2560x1080P_6000 = 48,
    DISPLAY_TYPE_2560x1440P_5994 = 49,
    DISPLAY_TYPE_2560x1440P_6000 = 50,
    DISPLAY_TYPE_2560x1600P_5994 = 51,
    DISPLAY_TYPE_2560x1600P_6000 = 52,
    DISPLAY_TYPE_3840x2160P_2398 = 53,
    DISPLAY_TYPE_3840x2160P_2400 = 54,
    DISPLAY_TYPE_3840x2160P_2500 = 55,
    DISPLAY_TYPE_3840x2160P_2997 = 56,
    DISPLAY_TYPE_3840x2160P_3000 = 57,
    DISPLAY_TYPE_3840x2160P_5000 = 58,
    DISPLAY_TYPE_3840x2160P_5994 = 59,
    DISPLAY_TYPE_3840x2160P_6000 = 60,
    DISPLAY_TYPE_4096x2160P_2398 = 61,
    DISPLAY_TYPE_4096x2160P_2400 = 62,
    DISPLAY_TYPE_4096x2160P_2500 = 63,
    DISPLAY_TYPE_4096x2160P_2997 = 64,
    DISPLAY_TYPE_4096x2160P_3000 = 65,
    DISPLAY_TYPE_4096x2160P_5000 = 66,
    DISPLAY_TYPE_4096x2160P_5994 = 67,
    DISPLAY_TYPE_4096x2160P_6000 = 68,
    DISPLAY_TYPE_MAX = 68,
};

// Timing standard of a raster. 0 holds the interlaced rasters (480i, 576i, 1080i) and the
// 720 x 480 progressive clock rows at 29.97 and 30 Hz.
enum VideoTimingStandard_e : uint32_t {
    VIDEO_TIMING_STD_NONE = 0,
    VIDEO_TIMING_STD_INTERLACED = 0,
    VIDEO_TIMING_STD_CTA861 = 1,
    VIDEO_TIMING_STD_CVT = 2,
    VIDEO_TIMING_STD_CVT_RB = 3,
    VIDEO_TIMING_STD_CVT_RB2 = 4,
    VIDEO_TIMING_STD_DMT = 5,
};

// Frame rate; for interlaced formats the frame rate (two fields per frame). 11 counts as none.
enum VideoFrameRate_e : uint32_t {
    VIDEO_FRAME_RATE_NONE = 0,
    VIDEO_FRAME_RATE_23_98 = 1,
    VIDEO_FRAME_RATE_24 = 2,
    VIDEO_FRAME_RATE_25 = 3,
    VIDEO_FRAME_RATE_29_97 = 4,
    VIDEO_FRAME_RATE_30 = 5,
    VIDEO_FRAME_RATE_50 = 6,
    VIDEO_FRAME_RATE_59_94 = 7,
    VIDEO_FRAME_RATE_60 = 8,
    VIDEO_FRAME_RATE_100 = 9,
    VIDEO_FRAME_RATE_120 = 10,
    VIDEO_FRAME_RATE_INVALID = 11,
};

enum VideoScanType_e : uint32_t {
    VIDEO_SCAN_NONE = 0,
    VIDEO_SCAN_INTERLACED = 1,
    VIDEO_SCAN_PROGRESSIVE = 2,
};

enum VideoChromaFormat_e : uint32_t {
    VIDEO_CHROMA_NONE = 0,
    VIDEO_CHROMA_RGB444 = 1,
    VIDEO_CHROMA_YCBCR420 = 2,
    VIDEO_CHROMA_YCBCR422 = 3,
    VIDEO_CHROMA_YCBCR444 = 4,
};

// Bits per component.
enum VideoColorDepth_e : uint32_t {
    VIDEO_COLOR_DEPTH_NONE = 0,
    VIDEO_COLOR_DEPTH_8 = 1,
    VIDEO_COLOR_DEPTH_10 = 2,
    VIDEO_COLOR_DEPTH_12 = 3,
};

// Colour mode of the codec settings: 1 follows the input, any other value the manual setting.
enum VideoColorMode_e : uint32_t {
    VIDEO_COLOR_MODE_NONE = 0,
    VIDEO_COLOR_MODE_FOLLOW_INPUT = 1,
};

// The three stream sizes of the codec path; any value but 1 and 2 means 3840 x 2160.
enum VideoResolution_e : uint32_t {
    VIDEO_RESOLUTION_NONE = 0,
    VIDEO_RESOLUTION_1280x720 = 1,
    VIDEO_RESOLUTION_1920x1080 = 2,
    VIDEO_RESOLUTION_3840x2160 = 3,
};

// Compressed bits per pixel of the JPEG XS path.
enum VideoBpp_e : uint32_t {
    VIDEO_BPP_NONE = 0,
    VIDEO_BPP_0_5 = 1,
    VIDEO_BPP_0_8 = 2,
    VIDEO_BPP_1_0 = 3,
    VIDEO_BPP_1_2 = 4,
    VIDEO_BPP_1_5 = 5,
    VIDEO_BPP_1_7 = 6,
    VIDEO_BPP_2_0 = 7,
    VIDEO_BPP_2_5 = 8,
    VIDEO_BPP_3_0 = 9,
    VIDEO_BPP_3_5 = 10,
    VIDEO_BPP_4_0 = 11,
    VIDEO_BPP_6_0 = 12,
    VIDEO_BPP_8_0 = 13,
    VIDEO_BPP_10_0 = 14,
    VIDEO_BPP_12_0 = 15,
    VIDEO_BPP_16_0 = 16,
};

// Rate mode of the JPEG XS path: 1-3 pick bits per pixel by pixel rate (3 the most),
// 4 a bit rate in Mbit/s, 6 bits per pixel as a VideoBpp_e; other values have no rule.
enum VideoBitrateMode_e : uint32_t {
    VIDEO_BITRATE_MODE_NONE = 0,
    VIDEO_BITRATE_MODE_LOW = 1,
    VIDEO_BITRATE_MODE_MEDIUM = 2,
    VIDEO_BITRATE_MODE_HIGH = 3,
    VIDEO_BITRATE_MODE_MBPS = 4,
    VIDEO_BITRATE_MODE_BPP = 6,
};

// HDMI / CTA-861 colorimetry (AVI InfoFrame C, EC and ACE fields folded into one number).
enum Colorimetry_e : uint32_t {
    COLORIMETRY_NONE = 0,
    COLORIMETRY_DEFAULT = 1,
    COLORIMETRY_BT601 = 2,
    COLORIMETRY_BT709 = 3,
    COLORIMETRY_XVYCC601 = 4,
    COLORIMETRY_XVYCC709 = 5,
    COLORIMETRY_SYCC601 = 6,
    COLORIMETRY_OPYCC601 = 7,
    COLORIMETRY_OPRGB = 8,
    COLORIMETRY_BT2020_CYCC = 9,
    COLORIMETRY_BT2020 = 10,
    COLORIMETRY_DCI_P3_D65 = 11,
    COLORIMETRY_DCI_P3_THEATER = 12,
    COLORIMETRY_BT2100 = 13,
};

// HDR10 static metadata as the codec's mastering-display and content-light-level messages
// carry it. Chromaticities hold x in the low and y in the high 16 bits.
struct Hdr10Meta_t {
    uint8_t masteringPresent = 0;
    uint32_t primaries[3] = {0, 0, 0};
    uint32_t whitePoint = 0;
    uint32_t minLuminance = 0;
    uint32_t maxLuminance = 0;
    uint8_t lightLevelPresent = 0;
    uint16_t maxCll = 0;
    uint16_t maxFall = 0;

    // Every field takes part whatever the presence flags say: a consumer that re-applies
    // metadata on change must also see a change hidden behind a cleared flag.
    bool operator==(const Hdr10Meta_t& o) const
    {
        return masteringPresent == o.masteringPresent && lightLevelPresent == o.lightLevelPresent &&
               primaries[0] == o.primaries[0] && primaries[1] == o.primaries[1] &&
               primaries[2] == o.primaries[2] && whitePoint == o.whitePoint &&
               minLuminance == o.minLuminance && maxLuminance == o.maxLuminance && maxCll == o.maxCll &&
               maxFall == o.maxFall;
    }
    bool operator!=(const Hdr10Meta_t& o) const { return !(*this == o); }
};
