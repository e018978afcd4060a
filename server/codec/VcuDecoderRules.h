#pragma once
// The hardware decoder's small arithmetic rules, kept apart from its threads so that they
// can be checked without a clock or a codec: how many frames to hide after an early
// decode error, and how far to shrink the display pool when the codec memory is short.
// Stateless; any thread.
#include <cstdint>

// Frames to hide after a lost-reference error `elapsedUs` after the resolution was found, at
// the frame rate num/den: 8 s of frames within the first 0.3 s, 6.5 s up to 1 s, else none
// (also none for a rate with a zero denominator).
uint32_t VcuDecoderHiddenFrames(int64_t elapsedUs, uint32_t num, uint32_t den);

// The display-pool size to retry with when `count` frames of `frameSize` bytes could not be
// allocated and `cmaFreeKb` kilobytes of codec memory are free: 95 % of what is free, in whole
// frames, when the full count needs more than that; otherwise `count` unchanged.
uint32_t VcuDecoderShrunkSinkCount(uint32_t cmaFreeKb, uint32_t frameSize, uint32_t count);
