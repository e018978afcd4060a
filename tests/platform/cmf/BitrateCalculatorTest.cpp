#include "cmf/BitrateCalculator.h"

// Covers the bit-rate calculator over a known schedule of bytes and clock readings: each
// calculation covers the window since the previous one, a window without time keeps the last
// rate, and a reset forgets both.
#include <gtest/gtest.h>

namespace BitrateCalculatorTestFile {

namespace {

TEST(BitrateCalculatorTest, EachCalculationCoversTheBytesSinceThePreviousOne)
{
    uint64_t now = 5000000;
    Cmf::BitrateCalculator calculator([&now] { return now; });
    struct Step {
        uint64_t advanceUs;
        uint64_t bytes;
        uint64_t rate;
    };
    const Step schedule[] = {
        {1000000, 125000, 1000000},         // 1 Mbit in 1 s
        {500000, 250000, 4000000},          // 2 Mbit in 0.5 s
        {0, 1000, 4000000},                 // no time: the last rate, the bytes stay counted
        {3, 1, 2669333333},                 // 1001 bytes in 3 us, rounded down
        {1000000, 0, 0},                    // an idle second
        {2000000, 3000000000, 12000000000}, // 24 Gbit in 2 s
    };
    for (const Step& s : schedule) {
        now += s.advanceUs;
        calculator.AddBytes(s.bytes);
        EXPECT_EQ(calculator.CalculateBitrate(), s.rate) << "after " << s.advanceUs << " us";
    }
    calculator.AddBytes(500);
    calculator.Reset();
    EXPECT_EQ(calculator.CalculateBitrate(), 0u);
    now += 1000000;
    calculator.AddBytes(1);
    EXPECT_EQ(calculator.CalculateBitrate(), 8u);
}

} // namespace

} // namespace BitrateCalculatorTestFile
