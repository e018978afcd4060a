// The decoder's pacing factor over the average decode interval and the queue fill, at each
// threshold's edge for a 60 Hz interval and a caching depth of 10, and the sleep it yields.
#include "codec/VcuDecoderPacing.h"

#include <gtest/gtest.h>

namespace VcuDecoderPacingTestFile {

namespace {

constexpr uint32_t kInterval = 16666; // 60 Hz; thresholds 12499, 15624, 17707, 20832
constexpr uint32_t kCaching = 10;     // fill thresholds 7, 10, 12

struct FactorCase {
    uint64_t avgUs;
    uint64_t fill;
    VcuPacingFactor_t expected;
};

TEST(VcuDecoderTest, PacingFactorFollowsAverageIntervalAndFill)
{
    const FactorCase cases[] = {
        {0, 10, {5, 4}},          {12498, 10, {5, 4}},      {12499, 10, {9, 8}},
        {15623, 0, {9, 8}},       {15624, 0, {18, 16}},     {15624, 6, {18, 16}},
        {15624, 7, {17, 16}},     {16666, 9, {17, 16}},     {16666, 10, {15, 16}},
        {17706, 11, {15, 16}},    {17706, 12, {14, 16}},    {17706, 3000, {14, 16}},
        {17707, 0, {14, 16}},     {20831, 0, {14, 16}},     {20832, 0, {12, 16}},
        {5000000, 20, {12, 16}},
    };
    for (const FactorCase& c : cases) {
        const VcuPacingFactor_t f = VcuDecoderPacingFactor(c.avgUs, kInterval, c.fill, kCaching);
        EXPECT_EQ(f.num, c.expected.num) << "avg " << c.avgUs << " fill " << c.fill;
        EXPECT_EQ(f.den, c.expected.den) << "avg " << c.avgUs << " fill " << c.fill;
    }
}

TEST(VcuDecoderTest, PacingFactorOnTheMiddleBandWithASmallCachingDepth)
{
    // 3 x 3 / 4 rounds down to 2 and 20 x 3 / 16 to 3: a fill of 2 already counts as near.
    EXPECT_EQ(VcuDecoderPacingFactor(16666, kInterval, 1, 3), (VcuPacingFactor_t{18, 16}));
    EXPECT_EQ(VcuDecoderPacingFactor(16666, kInterval, 2, 3), (VcuPacingFactor_t{17, 16}));
    EXPECT_EQ(VcuDecoderPacingFactor(16666, kInterval, 3, 3), (VcuPacingFactor_t{14, 16}));
}

TEST(VcuDecoderTest, PacingSleepScalesTheRemainingIntervalInWholeMilliseconds)
{
    EXPECT_EQ(VcuDecoderPacingSleepMs(10000, {5, 4}), 12u);
    EXPECT_EQ(VcuDecoderPacingSleepMs(10000, {12, 16}), 7u);
    EXPECT_EQ(VcuDecoderPacingSleepMs(16666, {18, 16}), 18u);
    EXPECT_EQ(VcuDecoderPacingSleepMs(999, {1, 1}), 0u);
    EXPECT_EQ(VcuDecoderPacingSleepMs(10000, {1, 0}), 0u);
}

} // namespace

} // namespace VcuDecoderPacingTestFile
