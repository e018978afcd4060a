#include "services/FanControl.h"

// Covers the fan control: the temperature bands with their gaps (the fan keeps its step
// between bands), manual mode set in one client transaction and committed once, the way
// back to automatic, and the 2 s status of the fan's speed.
#include "csf/COp.h"
#include "services/Temperature.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/ProductDefinitions.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace FanControlTestFile {

namespace {

constexpr uint32_t REG_FAN = 0x90140;
// Register value of each fan step.
constexpr uint32_t STEP_1 = 256;
constexpr uint32_t STEP_2 = 410;
constexpr uint32_t STEP_3 = 512;
constexpr uint32_t STEP_4 = 768;
constexpr uint32_t STEP_5 = 1023;

class FanControlTest : public ::testing::Test {
protected:
    FanControlTest() : m_Csf(TestSupport::ProductDefinitions())
    {
        (void)m_Csf.Root().WriteFile(Temperature::SENSOR_PATH, "41206\n");
        m_Temperature = std::make_unique<Temperature>(m_Csf.Engine(), m_Schedule);
        m_Fan = std::make_unique<FanControl>(m_Csf.Server(), m_Schedule, m_Hal, *m_Temperature);
    }
    ~FanControlTest() override
    {
        m_Fan.reset();
        m_Temperature.reset();
    }

    void Run(uint64_t ms = 0)
    {
        XP::CClock::Advance(ms);
        while (m_Schedule.RunDue() > 0) {
        }
    }

    // The fan register writes since the last call.
    std::vector<uint32_t> Writes()
    {
        std::vector<uint32_t> writes = m_Mem.WritesTo(REG_FAN);
        m_Mem.ClearLog();
        return writes;
    }

    CSF::CRet Txn(const std::vector<CSF::COp>& ops)
    {
        const CSF::CRet ret = m_Csf.Engine().ExecuteTransaction("csf.test", ops);
        Run();
        return ret;
    }

    TestSupport::CsfFixture m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"test"};
    TestSupport::FakeMemAdapter m_Mem;
    FanControlHal m_Hal{m_Mem};
    std::unique_ptr<Temperature> m_Temperature;
    std::unique_ptr<FanControl> m_Fan;
};

} // namespace

TEST_F(FanControlTest, StartsAtStepTwoAndFollowsTheBandsKeepingTheStepInTheGaps)
{
    EXPECT_EQ(Writes(), (std::vector<uint32_t>{STEP_2}));
    struct Case {
        int16_t temperature;
        std::vector<uint32_t> writes;
    };
    const Case cases[] = {
        {3500, {STEP_1}}, {3600, {}},       {3700, {STEP_2}}, {4700, {}},       {4900, {}},       {5000, {STEP_3}},
        {4900, {}},       {4800, {STEP_2}}, {0, {}},          {-500, {}},       {6800, {STEP_5}}, {32767, {}},
        {1, {STEP_1}},    {-32768, {}},     {6799, {}},       {6700, {STEP_4}},
    };
    for (const Case& c : cases) {
        m_Fan->GetFanSpeed(c.temperature);
        EXPECT_EQ(Writes(), c.writes) << c.temperature;
    }
}

TEST_F(FanControlTest, ManualPercentInOneTransactionCommitsOnceAndStopsTheBands)
{
    (void)Writes();
    ASSERT_TRUE(Txn({CSF::COp("fanspeedControlMode", CSF::COid(".0"), "2"),
                     CSF::COp("fanspeedPercentage", CSF::COid(".0"), "60")})
                    .Ok());
    EXPECT_EQ(Writes(), (std::vector<uint32_t>{614}));
    EXPECT_EQ(m_Csf.Get("fanspeedControlMode", ".0"), "2");
    EXPECT_EQ(m_Csf.Get("fanspeedPercentage", ".0"), "60");

    // Not subscribed in manual mode: a sample in another band leaves the fan alone.
    Run(5000);
    EXPECT_TRUE(Writes().empty());

    // The same value again changes nothing, so nothing is committed.
    ASSERT_TRUE(Txn({CSF::COp("fanspeedPercentage", CSF::COid(".0"), "60")}).Ok());
    EXPECT_TRUE(Writes().empty());

    // Back to automatic: the remembered step, then the bands again (40.00 degrees is step 2).
    ASSERT_TRUE(Txn({CSF::COp("fanspeedControlMode", CSF::COid(".0"), "1")}).Ok());
    EXPECT_EQ(Writes(), (std::vector<uint32_t>{STEP_2}));
    m_Fan->GetFanSpeed(5000);
    EXPECT_EQ(Writes(), (std::vector<uint32_t>{STEP_3}));
}

TEST_F(FanControlTest, PublishesTheFanSpeedEveryTwoSeconds)
{
    Run(2000);
    EXPECT_EQ(m_Csf.Get("fanspeedStatus", ".0"), "40");
    ASSERT_TRUE(Txn({CSF::COp("fanspeedControlMode", CSF::COid(".0"), "2"),
                     CSF::COp("fanspeedPercentage", CSF::COid(".0"), "60")})
                    .Ok());
    Run(2000);
    EXPECT_EQ(m_Csf.Get("fanspeedStatus", ".0"), "60");
}

} // namespace FanControlTestFile
