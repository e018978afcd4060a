/*
 * Picks a sleep factor from decode speed and queue fill, and applies it to the rest of the frame
 * interval.
 */
#include "codec/VcuDecoderPacing.h"

namespace {

uint32_t Scaled(uint32_t value, uint32_t num, uint32_t den)
{
    return static_cast<uint32_t>(value * num) / den;
}

VcuPacingFactor_t FactorByFill(uint64_t fill, uint32_t caching)
{
    // With a caching depth of 8, the thresholds are 6, 8 and 10: a fill of 5 gives 18/16 and a
    // fill of 9 gives 15/16.
    if (fill < Scaled(caching, 3, 4)) {
        return {18, 16};
    }
    if (fill < caching) {
        return {17, 16};
    }
    if (fill < Scaled(caching, 20, 16)) {
        return {15, 16};
    }
    return {14, 16};
}

} // namespace

VcuPacingFactor_t VcuDecoderPacingFactor(uint64_t avgUs, uint32_t intervalUs, uint64_t fill, uint32_t caching)
{
    // For a 16666 us interval, the thresholds are 12499, 15624, 17707 and 20832 us; decoding
    // faster than the interval gets a factor above 1.
    if (avgUs < Scaled(intervalUs, 3, 4)) {
        return {5, 4};
    }
    if (avgUs < Scaled(intervalUs, 15, 16)) {
        return {9, 8};
    }
    if (avgUs < Scaled(intervalUs, 17, 16)) {
        return FactorByFill(fill, caching);
    }
    if (avgUs < Scaled(intervalUs, 5, 4)) {
        return {14, 16};
    }
    return {12, 16};
}

uint64_t VcuDecoderPacingSleepMs(uint64_t offsetUs, VcuPacingFactor_t factor)
{
    if (factor.den == 0) {
        return 0;
    }
    // An offset of 10000 us at 9/8 gives 90000/8/1000 = 11 ms; a zero denominator gives no sleep.
    return offsetUs * factor.num / factor.den / 1000;
}
