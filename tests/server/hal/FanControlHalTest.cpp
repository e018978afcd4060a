/*
 * Tests FanControlHal's writes to the fan register 0x90140 through a logging FakeMemAdapter: fixed
 * work-mode steps, a linear formula from a speed value, manual percentages rounded to the 0 to
 * 1023 scale, and reading the register back as a percentage.
 */
#include "hal/FanControlHal.h"

#include "support/FakeMemAdapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace FanControlHalTestFile {

using TestSupport::FakeMemAdapter;

namespace {

constexpr uint32_t REG_FAN = 0x90140;

class FanControlHalTest : public ::testing::Test {
protected:
    FakeMemAdapter m_Fake;
    FanControlHal m_Hal{m_Fake};
};

} // namespace

TEST_F(FanControlHalTest, StepsWriteTheirRowAndUnknownStepsFallBackToStepOne)
{
    // Modes 0 to 5 have their own values; 6, 7 and 0xFFFFFFFF write 256, the same as mode 1.
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFFFu}) {
        m_Hal.SetFanSpeed(static_cast<FanControlHal::FanWorkMode_e>(mode));
    }
    EXPECT_EQ(m_Fake.WritesTo(REG_FAN), (std::vector<uint32_t>{103, 256, 410, 512, 768, 1023, 256, 256, 256}));
}

TEST_F(FanControlHalTest, SpeedFormula)
{
    struct Case {
        unsigned value;
        uint32_t reg;
    };
    // (value + 399.3) x 1024 / 8659, truncated.
    const Case cases[] = {{0, 47}, {100, 59}, {1000, 165}, {8259, 1023}};
    for (const Case& c : cases) {
        EXPECT_EQ(FanControlHal::GetFanRegisterValue(c.value), c.reg) << c.value;
        m_Fake.ClearLog();
        m_Hal.SetFanSpeed(c.value);
        EXPECT_EQ(m_Fake.WritesTo(REG_FAN), (std::vector<uint32_t>{c.reg})) << c.value;
    }
    // Beyond full scale the register is not wrapped.
    EXPECT_EQ(FanControlHal::GetFanRegisterValue(10000u), 1229u);
    m_Fake.ClearLog();
    m_Hal.SetFanSpeed(10000u);
    EXPECT_EQ(m_Fake.WritesTo(REG_FAN), (std::vector<uint32_t>{1023}));
}

TEST_F(FanControlHalTest, ManualPercentRoundsHalvesAwayAndStopsAtFullScale)
{
    struct Case {
        unsigned percent;
        uint32_t reg;
    };
    // percent x 1023 / 100 rounded half away: 50 gives 511.5, written as 512; 20 gives 204.6,
    // written as 205; above 100 is held at 1023.
    const Case cases[] = {{0, 0}, {1, 10}, {20, 205}, {50, 512}, {99, 1013}, {100, 1023},
                          {101, 1023}, {250, 1023}, {0xFFFFFFFFu, 1023}};
    for (const Case& c : cases) {
        m_Fake.ClearLog();
        m_Hal.SetFanSpeedManual(c.percent);
        EXPECT_EQ(m_Fake.WritesTo(REG_FAN), (std::vector<uint32_t>{c.reg})) << c.percent << " %";
    }
}

TEST_F(FanControlHalTest, PercentageReadBack)
{
    struct Case {
        uint32_t reg;
        unsigned percent;
    };
    // register x 100 / 1023 rounded: 5 gives 0.49, read as 0, and 6 gives 0.59, read as 1; 2046
    // reads as 200, so read-back has no upper limit.
    const Case cases[] = {{0, 0}, {5, 0}, {6, 1}, {103, 10}, {512, 50}, {1023, 100}, {2046, 200}};
    for (const Case& c : cases) {
        m_Fake.Poke(REG_FAN, c.reg);
        EXPECT_EQ(m_Hal.GetFanSpeedPercentage(), c.percent) << c.reg;
    }
    // Every manual percentage reads back as itself.
    for (unsigned percent = 0; percent <= 100; ++percent) {
        m_Hal.SetFanSpeedManual(percent);
        EXPECT_EQ(m_Hal.GetFanSpeedPercentage(), percent);
    }
}

} // namespace FanControlHalTestFile
