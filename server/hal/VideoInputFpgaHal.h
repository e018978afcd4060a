#pragma once
// Driver of the logic's video input block: the input configuration word, the timing of the
// incoming picture, the input clock configuration and the JPEG XS video clock generator.
#include "hal/IMemAdapter.h"
#include "ipmx/IpmxCommon.h"

#include <cstdint>

namespace log4cpp {
class Category;
}

class VideoInputFpgaHal {
public:
    // Input configuration word; its values are fixed by the logic image.
    enum VideoCfg_e : uint32_t {
        VIDEO_CFG_NONE = 0,
        VIDEO_CFG_DEFAULT = 0x2000000, // what the input controller writes
    };

    explicit VideoInputFpgaHal(IMemAdapter& memAdapter);
    ~VideoInputFpgaHal();
    VideoInputFpgaHal(const VideoInputFpgaHal&) = delete;
    VideoInputFpgaHal& operator=(const VideoInputFpgaHal&) = delete;

    void SetVideoInputRegister(VideoCfg_e config);
    // Clock generator M / N with the output divider (low 8 bits), latched by a strobe.
    void SetJpegVideoClock(uint32_t m, uint32_t n, uint32_t divider);
    // Video parameter block of the input picture.
    void SetVideoPictureRegister(const IpmxCommon::VideoTimingInfo_t& timing);
    // Replaces bits 4-11 of the clock configuration register with the low 8 bits of value.
    void SetVideoClockCfg(uint32_t value);

private:
    log4cpp::Category& m_Log;
    IMemAdapter& m_MemAdapter;
};
