#pragma once
// Stand-in for the types of the Xilinx video common library that the process uses: the
// colour formats of video streams and frame-buffer memory layouts, the frame-rate values,
// the stream record the video processing subsystem takes, and the lookup of standard video
// modes with their timing. Only the numbers matter to the logic; the enumerations have a
// fixed 32-bit base so any register value can be held. Extend here (do not redefine
// elsewhere) when another part of the kit is needed.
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

// Bits per colour component.
enum XVidC_ColorDepth : uint32_t {
    XVIDC_BPC_6 = 6,
    XVIDC_BPC_8 = 8,
    XVIDC_BPC_10 = 10,
    XVIDC_BPC_12 = 12,
    XVIDC_BPC_14 = 14,
    XVIDC_BPC_16 = 16,
    XVIDC_BPC_UNKNOWN = 0xFF,
};

// Pixels a video core moves per clock.
enum XVidC_PixelsPerClock : uint32_t {
    XVIDC_PPC_1 = 1,
    XVIDC_PPC_2 = 2,
    XVIDC_PPC_4 = 4,
    XVIDC_PPC_8 = 8,
};

// Standard video modes whose timing the library knows. Mode ids only travel between the
// library's own calls; XVIDC_VM_NOT_SUPPORTED is the id of every other format.
enum XVidC_VideoMode : uint32_t {
    XVIDC_VM_640x480_60_P = 0,
    XVIDC_VM_720x480_60_P,
    XVIDC_VM_720x576_50_P,
    XVIDC_VM_800x600_60_P,
    XVIDC_VM_1024x768_60_P,
    XVIDC_VM_1280x720_24_P,
    XVIDC_VM_1280x720_25_P,
    XVIDC_VM_1280x720_30_P,
    XVIDC_VM_1280x720_50_P,
    XVIDC_VM_1280x720_60_P,
    XVIDC_VM_1280x800_60_P,
    XVIDC_VM_1280x1024_60_P,
    XVIDC_VM_1360x768_60_P,
    XVIDC_VM_1366x768_60_P,
    XVIDC_VM_1440x900_60_P,
    XVIDC_VM_1600x900_60_P,
    XVIDC_VM_1600x1200_60_P,
    XVIDC_VM_1680x1050_60_P,
    XVIDC_VM_1920x1080_24_P,
    XVIDC_VM_1920x1080_25_P,
    XVIDC_VM_1920x1080_30_P,
    XVIDC_VM_1920x1080_50_P,
    XVIDC_VM_1920x1080_60_P,
    XVIDC_VM_1920x1200_60_P,
    XVIDC_VM_2560x1440_60_P,
    XVIDC_VM_3840x2160_24_P,
    XVIDC_VM_3840x2160_25_P,
    XVIDC_VM_3840x2160_30_P,
    XVIDC_VM_3840x2160_50_P,
    XVIDC_VM_3840x2160_60_P,
    XVIDC_VM_4096x2160_24_P,
    XVIDC_VM_4096x2160_25_P,
    XVIDC_VM_4096x2160_30_P,
    XVIDC_VM_4096x2160_50_P,
    XVIDC_VM_4096x2160_60_P,
    XVIDC_VM_1920x1080_50_I,
    XVIDC_VM_1920x1080_60_I,
    XVIDC_VM_NUM_SUPPORTED,
    XVIDC_VM_NOT_SUPPORTED = 211,
};

// Timing of one video mode in pixels and lines. Progressive modes use the F0PV (field 0 or
// progressive) vertical values only; interlaced modes give each field's lines. Polarity 1 is
// active high.
struct XVidC_VideoTiming {
    uint16_t HActive;
    uint16_t HFrontPorch;
    uint16_t HSyncWidth;
    uint16_t HBackPorch;
    uint16_t HTotal;
    uint8_t HSyncPolarity;
    uint16_t VActive;
    uint16_t F0PVFrontPorch;
    uint16_t F0PVSyncWidth;
    uint16_t F0PVBackPorch;
    uint16_t F0PVTotal;
    uint16_t F1VFrontPorch;
    uint16_t F1VSyncWidth;
    uint16_t F1VBackPorch;
    uint16_t F1VTotal;
    uint8_t VSyncPolarity;
};

// One video stream as a video core sees it.
struct XVidC_VideoStream {
    XVidC_ColorFormat ColorFormatId;
    XVidC_ColorDepth ColorDepth;
    XVidC_PixelsPerClock PixPerClk;
    XVidC_FrameRate FrameRate;
    uint8_t IsInterlaced;
    XVidC_VideoMode VmId;
    XVidC_VideoTiming Timing;
};

// The mode of a format: width, height of the whole frame (both fields when interlaced),
// frame rate in whole Hz (field rate when interlaced); XVIDC_VM_NOT_SUPPORTED when the
// library has no such mode.
XVidC_VideoMode XVidC_GetVideoModeId(uint32_t Width, uint32_t Height, uint32_t FrameRate, uint8_t IsInterlaced);
// The standard timing of a mode; null for an id the library does not know.
const XVidC_VideoTiming* XVidC_GetTimingInfo(XVidC_VideoMode VmId);
