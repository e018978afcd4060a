#pragma once
// The interface every decoder service implements; the decoder controller drives one per AV
// group through it. Setters follow the encoders' rule (store; mark the configuration changed
// when the value differs; CommitConfig applies a marked change and clears the mark); Stop and
// ResetDecoder act at once. An implementation's header names each setter that departs from
// this.
#include "codec/CodecTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "xp/CUncopyable.h"

#include <cstdint>

class VideoDecoder : public XP::CUncopyable {
public:
    // What the controller publishes as the decoder's status; the stream's chroma format and
    // colour depth are kept for the service's own use and not published.
    struct Status_t {
        uint32_t width = 0;
        uint32_t height = 0;
        VideoScanType_e scanType = VIDEO_SCAN_NONE;
        VideoFrameRate_e frameRate = VIDEO_FRAME_RATE_NONE;
        VideoChromaFormat_e streamChromaFormat = VIDEO_CHROMA_NONE;
        VideoColorDepth_e streamColorDepth = VIDEO_COLOR_DEPTH_NONE;
        uint32_t status = 0; // 1 decoding, 2 not decoding
        DisplayType_e outputFormat = DISPLAY_TYPE_NONE;
        VideoTimingStandard_e outputTimingStd = VIDEO_TIMING_STD_NONE;
        VideoChromaFormat_e outputChromaFormat = VIDEO_CHROMA_NONE;
        VideoColorDepth_e outputColorDepth = VIDEO_COLOR_DEPTH_NONE;
        VideoChromaFormat_e convertOutputChromaFormat = VIDEO_CHROMA_NONE;
        VideoColorDepth_e convertOutputColorDepth = VIDEO_COLOR_DEPTH_NONE;
        VideoCodec_e codec = VIDEO_CODEC_NONE;
        uint32_t inputBitrate = 0;  // bit/s
        uint32_t outputBitrate = 0; // bit/s
    };

    virtual ~VideoDecoder() = default;

    virtual void Stop() = 0;
    // True: decoding wanted.
    virtual void SetState(bool state) = 0;
    // The stored state.
    virtual bool GetState() = 0;
    virtual void SetNativeChromaFormat(VideoChromaFormat_e chroma) = 0;
    virtual void SetNativeColorDepth(VideoColorDepth_e depth) = 0;
    virtual void SetColorMode(VideoColorMode_e mode) = 0;
    // Wanted at the output.
    virtual void SetChromaFormat(VideoChromaFormat_e chroma) = 0;
    virtual void SetColorDepth(VideoColorDepth_e depth) = 0;
    virtual void SetNativeFormat(DisplayType_e format) = 0;
    virtual void SetNativeTimingStd(VideoTimingStandard_e timing) = 0;
    virtual void SetFormatMode(ModeAutoManual_e mode) = 0;
    virtual void SetManualFormat(DisplayType_e format) = 0;
    virtual void GetStatus(Status_t& status) = 0;
    virtual void CommitConfig() = 0;
    virtual void ResetDecoder() = 0;

protected:
    VideoDecoder() = default;
};
