#pragma once
// The scaler path of the logic: a Xilinx Video Processing Subsystem in scaler-only form,
// the crop in front of it and the bypass around it (both in the video process block), the
// region (aspect-ratio) window behind it, and this path's vote on the shared switch that
// sends video through the frame buffer. Each Configure stops the subsystem, reprograms its
// input and output streams through the video kit and starts it again.
#include "common/VideoTypes.h"
#include "hal/FpgaTranslate.h"
#include "vendor/xvprocss/xvprocss.h"

#include <cstdint>

class IMemAdapter;

namespace log4cpp {
class Category;
}

class VpssController {
public:
    enum VpssMode_e : uint32_t {
        VPSS_MODE_BYPASS = 0,       // crop and scaler off
        VPSS_MODE_SCALE = 1,        // scaler on, crop off
        VPSS_MODE_CROP_SCALE = 2,   // crop and scaler on
    };

    struct RegionConfig_t {
        uint32_t enable = 0; // 1 = on
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t left = 0;
        uint32_t right = 0;
        uint32_t top = 0;
        uint32_t bottom = 0;
    };

    struct VpssConfig_t {
        uint32_t inputX = 0;
        uint32_t inputY = 0;
        uint32_t inputWidth = 0;
        uint32_t inputHeight = 0;
        VideoFrameRate_e inputFrameRate = VIDEO_FRAME_RATE_NONE;
        VideoChromaFormat_e chromaFormat = VIDEO_CHROMA_NONE;
        uint32_t outputWidth = 0;
        uint32_t outputHeight = 0;
        VideoFrameRate_e outputFrameRate = VIDEO_FRAME_RATE_NONE;
        VideoScanType_e outputScanType = VIDEO_SCAN_NONE;
        VpssMode_e mode = VPSS_MODE_BYPASS;
        RegionConfig_t region;
    };

    // The voter name of this path on the shared frame-buffer switch.
    static constexpr const char* FRAME_BUFFER_VOTER = "VpssController";

    // Registers as voter of the frame-buffer switch, starts bypassed and initialises the kit.
    explicit VpssController(IMemAdapter& memAdapter);
    ~VpssController() = default;
    VpssController(const VpssController&) = delete;
    VpssController& operator=(const VpssController&) = delete;

    bool Init();
    bool Start();
    void Stop();

    // False when a stream could not be set up: the subsystem then stays stopped and crop,
    // bypass and the frame-buffer vote keep their values (the region is already written).
    bool Configure(const VpssConfig_t& config);

    void ConfigVpss(VpssMode_e mode);
    void ConfigAspectRatio(const RegionConfig_t& region);
    void ConfigFrameBuffer(const VpssConfig_t& config);
    bool UpdateInputParam(uint32_t x, uint32_t y, uint32_t width, uint32_t height, VideoFrameRate_e frameRate,
                          VideoChromaFormat_e chroma);
    bool UpdateOutputParam(uint32_t width, uint32_t height, VideoFrameRate_e frameRate, VideoScanType_e scanType,
                           VideoChromaFormat_e chroma);
    // The kit's stream record of a description: the standard timing of its mode, or only the
    // active size for a format the kit has no mode of.
    bool GetStreamParam(const Fpga::XilinxVideoInfo_t& info, XVidC_VideoStream& stream);

private:
    IMemAdapter& m_MemAdapter;
    log4cpp::Category& m_Log;
    XVprocSs m_Vpss;
};
