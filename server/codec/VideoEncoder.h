#pragma once
// The interface every encoder service implements; the encoder controller drives one per AV
// group through it. A setter stores its value and marks the configuration changed when the
// value differs from the stored one (a setter never clears the mark); CommitConfig does
// nothing unless the configuration is marked, and otherwise applies it and clears the mark.
// An implementation's header names each setter that departs from this.
//
// Threads: the controller calls every operation under its own lock, so an implementation
// needs none of its own for the settings.
#include "codec/CodecTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "xp/CUncopyable.h"

#include <cstdint>
#include <string>

class VideoEncoder : public XP::CUncopyable {
public:
    // What the controller publishes as the encoder's status, field by field.
    struct Status_t {
        int32_t status = 0;         // 1 encoding, 2 not encoding
        uint32_t inputBitrate = 0;  // bit/s
        uint32_t outputBitrate = 0; // bit/s
        DisplayType_e outputFormat = DISPLAY_TYPE_NONE;
        VideoTimingStandard_e outputTimingStd = VIDEO_TIMING_STD_NONE;
        VideoChromaFormat_e outputChromaFormat = VIDEO_CHROMA_NONE;
        VideoColorDepth_e outputColorDepth = VIDEO_COLOR_DEPTH_NONE;
        std::string profile;
        std::string level;
        std::string sublevel;
        uint32_t measuredClock = 0;
    };

    virtual ~VideoEncoder() = default;

    // True: encoding wanted.
    virtual void SetState(bool state) = 0;
    virtual void SetCodec(VideoCodec_e codec) = 0;
    virtual void SetInputChromaFormat(VideoChromaFormat_e chroma) = 0;
    virtual void SetInputColorDepth(VideoColorDepth_e depth) = 0;
    virtual void SetColorMode(VideoColorMode_e mode) = 0;
    // Wanted at the output.
    virtual void SetChromaFormat(VideoChromaFormat_e chroma) = 0;
    virtual void SetColorDepth(VideoColorDepth_e depth) = 0;
    virtual void SetBitrateMode(VideoBitrateMode_e mode) = 0;
    virtual void SetProfileMode(VideoProfileMode_e mode) = 0;
    virtual void SetBitsPerPixel(VideoBpp_e bpp) = 0;
    // Mbit/s.
    virtual void SetBitrate(int32_t bitrate) = 0;
    virtual void SetInputFormat(DisplayType_e format) = 0;
    virtual void SetInputTimingStd(VideoTimingStandard_e timing) = 0;
    virtual void SetInputColorimetery(Colorimetry_e colorimetry) = 0;
    virtual void SetFormatMode(ModeAutoManual_e mode) = 0;
    virtual void SetManualFormat(DisplayType_e format) = 0;
    virtual void GetStatus(Status_t& status) = 0;
    virtual void CommitConfig() = 0;

protected:
    VideoEncoder() = default;
};
