#pragma once
// The JPEG XS decoder service of AV group 0 (parameter row ".1") on the receiver: keeps the
// received stream's format and the wanted output the decoder controller hands it and, on
// commit, programs the IPMX block's JPEG XS video parameters for the received format and
// restarts the logic's decoder core with its size and frame rate, or stops the core when
// decoding is off. Its status comes from the core's and the IPMX block's stream registers; a
// stream counts as healthy only while no new error has been counted since the previous pass.
//
// All setters follow the interface's rule; Stop and ResetDecoder act at once.
//
// Threads: no lock of its own; the decoder controller calls every operation on the shared
// schedule's thread, under its lock. A commit with decoding on blocks its caller for at least
// 300 ms (the core's reset). Failures: none reported.
#include "codec/TicoxsDecoder.h"
#include "codec/VideoDecoder.h"

#include <cstdint>

class IpmxFpgaHal;
namespace log4cpp {
class Category;
}

class IpmxDecoder : public VideoDecoder {
public:
    // Passed to the core's configuration as they are.
    static constexpr uint8_t CONFIG_MODE = 0;
    static constexpr uint16_t CONFIG_OPTION = 0;
    static constexpr uint8_t CONFIG_FLAGS = 11;

    explicit IpmxDecoder(IpmxFpgaHal& ipmxFpgaHal);
    ~IpmxDecoder() override = default;

    // Resets the decoder core.
    void Stop() override;
    void SetState(bool state) override;
    bool GetState() override { return m_State; }
    void SetNativeChromaFormat(VideoChromaFormat_e chroma) override;
    void SetNativeColorDepth(VideoColorDepth_e depth) override;
    void SetColorMode(VideoColorMode_e mode) override;
    void SetChromaFormat(VideoChromaFormat_e chroma) override;
    void SetColorDepth(VideoColorDepth_e depth) override;
    void SetNativeFormat(DisplayType_e format) override;
    void SetNativeTimingStd(VideoTimingStandard_e timing) override;
    void SetFormatMode(ModeAutoManual_e mode) override;
    void SetManualFormat(DisplayType_e format) override;
    void GetStatus(Status_t& status) override;
    // Nothing unless changed; on: video parameters, then a core restart; off: Stop.
    void CommitConfig() override;
    // Resets the core and configures it for the native format, whether changed or not.
    void ResetDecoder() override;

    // Writes the JPEG XS video parameter registers for the native format.
    void ConfigJpegVideo();
    bool IsChanged() const { return m_Changed; }

private:
    template <typename T>
    void Store(T& field, T value);
    // Status 1 and the core's rate for a healthy stream, else 2 and 0.
    void FillHealth(const TicoxsDecoder::Status_t& core, Status_t& status);

    IpmxFpgaHal& m_IpmxFpgaHal;
    TicoxsDecoder m_Decoder;
    bool m_State = false;
    DisplayType_e m_NativeFormat = DISPLAY_TYPE_NONE;
    VideoTimingStandard_e m_NativeTimingStd = VIDEO_TIMING_STD_NONE;
    VideoChromaFormat_e m_NativeChromaFormat = VIDEO_CHROMA_NONE;
    VideoColorDepth_e m_NativeColorDepth = VIDEO_COLOR_DEPTH_NONE;
    DisplayType_e m_ManualFormat = DISPLAY_TYPE_NONE;
    ModeAutoManual_e m_FormatMode = MODE_AUTO_MANUAL_NONE;
    VideoChromaFormat_e m_ChromaFormat = VIDEO_CHROMA_NONE;
    VideoColorMode_e m_ColorMode = VIDEO_COLOR_MODE_NONE;
    VideoColorDepth_e m_ColorDepth = VIDEO_COLOR_DEPTH_NONE;
    bool m_Changed = false;
    uint32_t m_LastErrorCount = 0;
    log4cpp::Category& m_Log;
};
