#pragma once
// The JPEG XS encoder service of AV group 0 (parameter row ".1"): keeps the encoder settings
// the controller hands it and, on commit, resets the logic's JPEG XS encoder core and
// configures it with the colour mode, bit depth, code-stream profile, frame budget, profile,
// level and the 60-byte code-stream header derived from them, after programming the IPMX
// block's pixels per line and output time stamps. Its status comes from the core's rate
// counters and the block's transmit video clock.
//
// Setters other than the interface's rule: SetState switches the IPMX video output at once
// and stores nothing; SetProfileMode ignores its value; SetInputTimingStd stores without
// marking changed (it only shows in the status).
//
// Threads: no lock of its own; the encoder controller calls every operation under its lock
// (setters on the parameter server's threads, CommitConfig and GetStatus on the shared
// schedule's thread). A commit blocks its caller for at least 300 ms (the core's reset).
// Failures: none reported; a bit-rate mode without a rule configures budget 0 and bit rate 0.
#include "codec/TicoxsEncoder.h"
#include "codec/VideoEncoder.h"
#include "ipmx/IpmxCommon.h"

#include <atomic>
#include <cstdint>

class IpmxFpgaHal;
namespace log4cpp {
class Category;
}

class IpmxEncoder : public VideoEncoder {
public:
    // The IPMX output of the JPEG XS path.
    static constexpr uint32_t VIDEO_OUTPUT = 0;
    // The clock moves the reported value only when it differs by more than this.
    static constexpr uint32_t CLOCK_HYSTERESIS = 4095;
    // The core encodes from this output rate on.
    static constexpr uint32_t ENCODING_RATE = 400000;

    explicit IpmxEncoder(IpmxFpgaHal& ipmxFpgaHal);
    ~IpmxEncoder() override = default;

    void SetState(bool state) override;
    void SetCodec(VideoCodec_e codec) override;
    void SetInputChromaFormat(VideoChromaFormat_e chroma) override;
    void SetInputColorDepth(VideoColorDepth_e depth) override;
    void SetColorMode(VideoColorMode_e mode) override;
    void SetChromaFormat(VideoChromaFormat_e chroma) override;
    void SetColorDepth(VideoColorDepth_e depth) override;
    void SetBitrateMode(VideoBitrateMode_e mode) override;
    void SetProfileMode(VideoProfileMode_e mode) override;
    void SetBitsPerPixel(VideoBpp_e bpp) override;
    void SetBitrate(int32_t bitrate) override;
    void SetInputFormat(DisplayType_e format) override;
    void SetInputTimingStd(VideoTimingStandard_e timing) override;
    void SetInputColorimetery(Colorimetry_e colorimetry) override;
    void SetFormatMode(ModeAutoManual_e mode) override;
    void SetManualFormat(DisplayType_e format) override;
    void GetStatus(Status_t& status) override;
    // Nothing unless changed; otherwise resets and reconfigures the core and clears changed.
    void CommitConfig() override;

    // Resets the core and marks the configuration changed, so the next commit configures it.
    void Stop();
    // The transmit video clock after the hysteresis, as the status reports it.
    uint32_t GetOutputMeasuredClock();
    bool IsChanged() const { return m_Changed; }

    // Test-only: forgets the process-wide last reported clock, which otherwise carries from
    // one encoder (and one test) to the next.
    static void ResetReportedClock();

private:
    template <typename T>
    void Store(T& field, T value);
    // The configuration of the current settings, and the video information of its format.
    TicoxsEncoder::Config_t BuildConfig(IpmxCommon::VideoInfo_t& info);

    IpmxFpgaHal& m_IpmxFpgaHal;
    TicoxsEncoder m_Encoder;
    VideoCodec_e m_Codec = VIDEO_CODEC_NONE;
    VideoChromaFormat_e m_InputChromaFormat = VIDEO_CHROMA_NONE;
    VideoColorDepth_e m_InputColorDepth = VIDEO_COLOR_DEPTH_NONE;
    VideoColorMode_e m_ColorMode = VIDEO_COLOR_MODE_NONE;
    VideoChromaFormat_e m_ChromaFormat = VIDEO_CHROMA_NONE;
    VideoColorDepth_e m_ColorDepth = VIDEO_COLOR_DEPTH_NONE;
    VideoBitrateMode_e m_BitrateMode = VIDEO_BITRATE_MODE_NONE;
    VideoBpp_e m_BitsPerPixel = VIDEO_BPP_NONE;
    IpmxCompressionWeight_e m_WeightType = IPMX_COMPRESSION_WEIGHT_VISUAL;
    DisplayType_e m_InputFormat = DISPLAY_TYPE_NONE;
    VideoTimingStandard_e m_InputTimingStd = VIDEO_TIMING_STD_NONE;
    Colorimetry_e m_InputColorimetry = COLORIMETRY_NONE;
    ModeAutoManual_e m_FormatMode = MODE_AUTO_MANUAL_NONE;
    DisplayType_e m_ManualFormat = DISPLAY_TYPE_NONE;
    int32_t m_Bitrate = 10;
    bool m_Changed = false;
    log4cpp::Category& m_Log;

    // Shared by every encoder of the process; only one exists.
    static std::atomic<uint32_t> s_LastReportedClock;
};
