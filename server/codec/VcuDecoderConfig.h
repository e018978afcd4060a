#pragma once
// The hardware decoder's configuration record and the pure rules that turn it into the codec
// library's decoder settings and the decoder's timing (frame rate, frame interval, frames to
// cache), and the rule that ends the start-up merging of small packets for pictures below 4K.
// Stateless; any thread.
#include "cmf/VideoCodecInfo.h"
#include "cmf/VideoDecoder.h"
#include "vendor/al/al_settings.h"

#include <cstdint>

struct VcuDecodeConfig_t : public Cmf::VideoDecoder::Config_t {
    bool splitInput = false;
    uint32_t latencyMode = 3;
    uint32_t logFreq = 0;
    bool bFramesPresent = false;
    uint32_t srcQueueCachingMs = 1000;
    uint32_t sinkBufNum = 16;
    Cmf::VideoCodecInfo_t codecInfo;
};

struct VcuDecodeTiming_t {
    uint32_t numerator = 60;
    uint32_t denominator = 1;
    uint32_t frameIntervalUs = 0;
    uint32_t cachingFrames = 0;
};

// A zero numerator counts as 60 and a zero denominator as 1; the interval and the caching
// frames are unsigned 32-bit integer arithmetic.
VcuDecodeTiming_t VcuDecoderTiming(const Cmf::PictureInfo_t::Rational_t& rate, uint32_t cachingMs);

// The library settings for a decoder context: defaults, the codec, split input with the
// stream pre-described from the configuration, and the latency switches by latency mode (all
// off when the stream has B pictures).
AL_TDecSettings VcuDecoderSettings(const VcuDecodeConfig_t& config, bool hevc);

// Whether start-up packet merging stays on for a picture in a latency mode: off in modes 3
// and 5 below 4K, where small packets need no gathering.
bool VcuDecoderKeepsPacketMerging(uint32_t latencyMode, uint64_t width, uint64_t height);
