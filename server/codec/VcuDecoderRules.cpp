/*
 * Chooses how many frames to hide after an early decode error and how many display buffers fit in
 * free codec memory.
 */
#include "codec/VcuDecoderRules.h"

uint32_t VcuDecoderHiddenFrames(int64_t elapsedUs, uint32_t num, uint32_t den)
{
    uint32_t hidingMs = 0;
    if (elapsedUs >= 1 && elapsedUs <= 299999) {
        hidingMs = 8000;
    } else if (elapsedUs >= 300000 && elapsedUs <= 1000000) {
        hidingMs = 6500;
    }
    if (hidingMs == 0 || den == 0) {
        return 0;
    }
    // At 60/1 within 0.3 s: 8000*60/1/1000 = 480 frames.
    return static_cast<uint32_t>(hidingMs * num / den) / 1000;
}

uint32_t VcuDecoderShrunkSinkCount(uint32_t cmaFreeKb, uint32_t frameSize, uint32_t count)
{
    const auto needKb = static_cast<int32_t>(static_cast<int64_t>(frameSize) * count / 1024);
    if (frameSize == 0 || cmaFreeKb >= static_cast<uint32_t>(needKb)) {
        return count;
    }
    // With 100000 KB free, 3110400-byte frames and a count of 40, the need is 121500 KB, so the
    // retry count is 95000*1024/3110400 = 31.
    return static_cast<uint32_t>(cmaFreeKb * 95 / 100 * 1024) / frameSize;
}
