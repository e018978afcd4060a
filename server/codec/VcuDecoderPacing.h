#pragma once
// The hardware decoder's pacing rule: once enough decode times are known, the decoder
// stretches or shortens the wait before its next unit by a factor chosen from how fast it
// has been decoding against the frame interval and how full its queue is, so that the
// queue settles near the caching depth. Pure arithmetic; any thread.
#include <cstdint>

struct VcuPacingFactor_t {
    uint32_t num = 1;
    uint32_t den = 1;

    bool operator==(const VcuPacingFactor_t&) const = default;
};

// The factor for an average decode interval `avgUs` against the frame interval
// `intervalUs`, with `fill` units queued and `caching` the caching depth. The thresholds
// are unsigned 32-bit (product first, then the division), as the decoder has always
// computed them; a wrapped product therefore moves a threshold rather than failing.
VcuPacingFactor_t VcuDecoderPacingFactor(uint64_t avgUs, uint32_t intervalUs, uint64_t fill, uint32_t caching);

// Milliseconds to sleep for the remaining part `offsetUs` of the frame interval, scaled by
// `factor`, in integer arithmetic.
uint64_t VcuDecoderPacingSleepMs(uint64_t offsetUs, VcuPacingFactor_t factor);
