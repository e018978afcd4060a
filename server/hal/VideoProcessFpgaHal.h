#pragma once
// Driver of the logic's video process block: output timing, the output clock generator, the
// test-pattern generator, input, thumbnail and output source selection, the video generator
// reset, frame-rate conversion in the frame-buffer reader and two DDR addresses.
#include "common/VideoTypes.h"
#include "hal/IMemAdapter.h"
#include "ipmx/IpmxCommon.h"

#include <cstdint>

namespace log4cpp {
class Category;
}

class VideoProcessFpgaHal {
public:
    // How the output clock is generated; any value other than 1 and 2 derives it from the
    // ratio of the input and output timings.
    enum GenerateClockMode_e : uint32_t {
        GENERATE_CLOCK_RATIO = 0,
        GENERATE_CLOCK_SAME = 1,
        GENERATE_CLOCK_REFERENCE = 2,
    };

    // Values beyond those named are fixed by the logic image and passed through.
    enum VideoTpgMode_e : uint32_t {
        VIDEO_TPG_TEST_MODE = 0,
        VIDEO_TPG_NO_INPUT = 2,
    };

    enum VideoInputSelection_e : uint32_t {
        VIDEO_INPUT_BASEBAND = 0,
        VIDEO_INPUT_TPG = 2,
        VIDEO_INPUT_IP_GROUP1 = 3,
        VIDEO_INPUT_IP_OTHER_GROUP = 4,
    };

    enum VideoOutputChannel_e : uint32_t {
        VIDEO_OUTPUT_CHANNEL_0 = 0,
        VIDEO_OUTPUT_CHANNEL_1 = 1,
    };

    enum VideoOutputSelection_e : uint32_t {
        VIDEO_OUTPUT_CONVERTED = 0,  // the slot's format differs from the input, or test mode
        VIDEO_OUTPUT_AS_INPUT = 1,   // the slot's format equals the input format
    };

    explicit VideoProcessFpgaHal(IMemAdapter& memAdapter);
    ~VideoProcessFpgaHal();
    VideoProcessFpgaHal(const VideoProcessFpgaHal&) = delete;
    VideoProcessFpgaHal& operator=(const VideoProcessFpgaHal&) = delete;

    // Video parameter block of the output timing.
    void SetVideoParamRegister(const IpmxCommon::VideoTimingInfo_t& timing);
    void SetClockGenerate(GenerateClockMode_e mode, DisplayType_e inputFormat, DisplayType_e outputFormat,
                          VideoTimingStandard_e inputTimingStd, VideoTimingStandard_e outputTimingStd);
    void SetTpgMode(VideoTpgMode_e mode);
    void SetVideoInputSelection(VideoInputSelection_e selection);
    void SetVideoThumbnailInputSelection(VideoInputSelection_e selection);
    // Channel 0 sets bits 0-3, channel 1 bits 4-7; other channels rewrite the register as is.
    void SetVideoOutputSelection(VideoOutputChannel_e channel, VideoOutputSelection_e selection);
    // Pulses the generator reset for 200 ms; blocks the caller meanwhile.
    void ResetVideoGenerator();
    void SetFrameRateCvtInFrmBufRd(VideoFrameRate_e firstRate, VideoFrameRate_e secondRate);
    void SetVideoFrameAddress(uint64_t address);
    void SetJpegXsReservedAddress(uint64_t address);

private:
    IMemAdapter& m_MemAdapter;
    log4cpp::Category& m_Log;
};
