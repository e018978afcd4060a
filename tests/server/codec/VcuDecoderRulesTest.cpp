// The decoder's hidden-frame count after an early lost-reference error and its display-pool
// shrinking when the codec memory is short.
#include "codec/VcuDecoderRules.h"

#include <gtest/gtest.h>

namespace VcuDecoderRulesTestFile {

namespace {

struct HiddenCase {
    int64_t elapsedUs;
    uint32_t num;
    uint32_t den;
    uint32_t frames;
};

TEST(VcuDecoderTest, HiddenFramesFollowTheTimeSinceTheResolution)
{
    const HiddenCase cases[] = {
        {0, 60, 1, 0},          {1, 60, 1, 480},         {200000, 60, 1, 480},   {299999, 60, 1, 480},
        {300000, 60, 1, 390},   {500000, 60, 1, 390},    {1000000, 60, 1, 390},  {1000001, 60, 1, 0},
        {1500000, 60, 1, 0},    {-5, 60, 1, 0},          {200000, 60000, 1001, 479},
        {200000, 30, 0, 0},
    };
    for (const HiddenCase& c : cases) {
        EXPECT_EQ(VcuDecoderHiddenFrames(c.elapsedUs, c.num, c.den), c.frames)
            << c.elapsedUs << " us at " << c.num << "/" << c.den;
    }
}

TEST(VcuDecoderTest, SinkPoolShrinksToNinetyFivePercentOfFreeCodecMemory)
{
    // 3840x2160 8-bit 4:2:0 frames with 100000 kB free: 12 of them need 145800 kB.
    EXPECT_EQ(VcuDecoderShrunkSinkCount(100000, 12441600, 12), 7u);
    // Enough memory: the count stays, the failure was not for lack of it.
    EXPECT_EQ(VcuDecoderShrunkSinkCount(200000, 12441600, 12), 12u);
    EXPECT_EQ(VcuDecoderShrunkSinkCount(100000, 0, 12), 12u);
    // Less than one frame free: nothing left to retry with.
    EXPECT_EQ(VcuDecoderShrunkSinkCount(10000, 12441600, 12), 0u);
}

} // namespace

} // namespace VcuDecoderRulesTestFile
