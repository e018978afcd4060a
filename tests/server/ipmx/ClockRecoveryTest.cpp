/*
 * Exercises clock recovery end to end on a parameter server loaded with the product's definitions,
 * with a recording fake register map behind the real video input and clock recovery drivers, and a
 * manual clock that advances the shared schedule. Each test builds the component with Start, then
 * drives it with AdjustClock ticks or HandleEvent notifications. It checks either the register
 * accesses logged by the fake or the status parameters published after Publish. Reads of the
 * frequency counter register count corrections, and writes to the ratio load register show that a
 * clock ratio was committed.
 */
#include "ipmx/ClockRecovery.h"

#include "hal/ClockRecoveryHal.h"
#include "hal/VideoInputFpgaHal.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/ProductDefinitions.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Clock recovery on a real parameter server with the product's definitions, the recording
// register window behind the real driver, and virtual time driving the shared schedule.

namespace ClockRecoveryTestFile {

namespace {

using TestSupport::CsfFixture;
using TestSupport::FakeMemAdapter;

constexpr uint32_t REG_MONITOR_LEVEL = 0x92094;
constexpr uint32_t REG_RATIO_LOAD = 0x91A48;
constexpr uint32_t REG_FREQ_COUNTERS = 0x9A0C8;
constexpr DisplayType_e FORMAT_1080P60 = DISPLAY_TYPE_1920x1080P_6000;
constexpr DisplayType_e FORMAT_1080P5994 = DISPLAY_TYPE_1920x1080P_5994;
constexpr VideoTimingStandard_e TIMING = static_cast<VideoTimingStandard_e>(0);
constexpr uint32_t SENDER_CLOCK = 148500000;

class ClockRecoveryTest : public ::testing::Test {
protected:
    // Building the server from the product definitions is what makes names such as
    // clockrecoveryMaxDiff and the clockrecovery status values exist at instance ".1".
    ClockRecoveryTest() : m_Csf(TestSupport::ProductDefinitions()) {}
    // Releases the component in the destructor body, before any member destructor runs, so the
    // schedule, drivers, fake and server it refers to are still alive while it tears down.
    ~ClockRecoveryTest() override { m_Recovery.reset(); }

    void Start()
    {
        // The component keeps references to the server, schedule and HAL, so those members must
        // outlive it. RunDue then runs whatever the constructor queued as already due.
        m_Recovery = std::make_unique<ClockRecovery>(CSF::COid(".1"), m_Csf.Server(), m_Schedule, m_Hal);
        m_Schedule.RunDue();
    }

    // Advances virtual time so that the 2000 ms status runs.
    void Publish()
    {
        // Uses the component's own period constant, so the advance always lands exactly on the
        // next status run.
        XP::CClock::Advance(ClockRecovery::STATUS_PERIOD_MS);
        m_Schedule.RunDue();
    }

    // Status names are the parameter name without its "clockrecovery" prefix, read back as text
    // from instance ".1".
    std::string Status(const std::string& name) { return m_Csf.Get("clockrecovery" + name, ".1"); }

    // The fake holds the monitor level register at 11 for a valid input or 0 for none, and every
    // later read sees that value.
    void SetInputValid(bool valid) { m_Fake.Poke(REG_MONITOR_LEVEL, valid ? 11 : 0); }

    // Grows with every tick that reaches the correction step, which reads the adjust counters.
    size_t Corrections() const { return m_Fake.ReadCount(REG_FREQ_COUNTERS); }

    // Declared first so virtual time is in force before the schedule and component exist, and
    // stays in force until after they are destroyed.
    XP::CManualClockScope m_Clock;
    CsfFixture m_Csf;
    XP::CSchedule m_Schedule{"test"};
    FakeMemAdapter m_Fake;
    VideoInputFpgaHal m_VideoInput{m_Fake};
    // Both drivers wrap the same fake, and m_Hal takes m_VideoInput, so the declaration order here
    // is also the construction order they need.
    ClockRecoveryHal m_Hal{m_Fake, m_VideoInput};
    std::unique_ptr<ClockRecovery> m_Recovery;
};

// Current and maximum statistics start at 0. Minimums start at 4294967295, the largest 32-bit
// value, so any first sample lowers them.
TEST_F(ClockRecoveryTest, FreshInstancePublishesResetStatistics)
{
    Start();
    Publish();
    for (const char* name : {"CurrentRecoveryClock", "CurrentRtcpClock", "CurrentBufferLevel", "MaxRecoveryClock",
                             "MaxRtcpClock", "MaxBufferLevel"}) {
        EXPECT_EQ(Status(name), "0") << name;
    }
    for (const char* name : {"MinRecoveryClock", "MinRtcpClock", "MinBufferLevel"}) {
        EXPECT_EQ(Status(name), "4294967295") << name;
    }
}

TEST_F(ClockRecoveryTest, VolatileValuesAnswerDefaultsThenWrites)
{
    Start();
    // Reads taken before any write show the defaults.
    EXPECT_EQ(m_Csf.Get("clockrecoveryAdjustValue", ".1"), "30");
    EXPECT_EQ(m_Csf.Get("clockrecoveryBufferStepValue", ".1"), "30");
    EXPECT_EQ(m_Csf.Get("clockrecoveryMaxDiff", ".1"), "96");

    struct Case {
        const char* name;
        const char* written;
        const char* read;
    };
    // MaxDiff takes boolean words and reads them back as 1 and 0, and upper case is accepted. The
    // other two store the written number as is.
    const Case cases[] = {
        {"clockrecoveryMaxDiff", "true", "1"},
        {"clockrecoveryMaxDiff", "FALSE", "0"},
        {"clockrecoveryAdjustValue", "45", "45"},
        {"clockrecoveryBufferStepValue", "7", "7"},
    };
    for (const Case& c : cases) {
        // ASSERT stops the loop at the first rejected write, because a read after a failed write
        // would only report a stale value.
        ASSERT_TRUE(m_Csf.Set(c.name, ".1", c.written).Ok()) << c.name << "=" << c.written;
        EXPECT_EQ(m_Csf.Get(c.name, ".1"), c.read) << c.name << "=" << c.written;
    }
}

TEST_F(ClockRecoveryTest, SteadyTicksWaitForInputSettleThenCorrect)
{
    SetInputValid(true);
    Start();
    // Clearing the log after the first tick means only the steady ticks below are counted, not the
    // reads made while configuring the new format.
    m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK); // a new format: configured at once
    m_Fake.ClearLog();
    // The first three steady ticks only wait for the input to settle, so none of them reaches the
    // correction step.
    for (int tick = 1; tick <= 3; ++tick) {
        m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
        EXPECT_EQ(Corrections(), 0U) << "tick " << tick;
    }
    // The fourth steady tick is the first to correct, and each tick after it reads the counters
    // again, so the count keeps growing.
    m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
    const size_t first = Corrections();
    EXPECT_GT(first, 0U);
    m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
    EXPECT_GT(Corrections(), first);
    Publish();
    // Only one sender clock was ever fed, so the current, minimum and maximum RTCP clock all equal
    // it.
    EXPECT_EQ(Status("CurrentRtcpClock"), std::to_string(SENDER_CLOCK));
    EXPECT_EQ(Status("MinRtcpClock"), std::to_string(SENDER_CLOCK));
    EXPECT_EQ(Status("MaxRtcpClock"), std::to_string(SENDER_CLOCK));
}

TEST_F(ClockRecoveryTest, AReceiverFedOnOneAvGroupAloneIsCorrected)
{
    // The level monitor answers a valid level only for the selected channel that carries
    // video: 0 for AV group 0, 3 for AV group 1.
    constexpr uint32_t REG_MONITOR_SELECT = 0x92090;
    // Runs once with only AV group 1 fed and once with only AV group 0 fed. The reset gives each
    // pass a fresh instance and a fresh settle wait.
    for (const uint32_t fed : {3u, 0u}) {
        SCOPED_TRACE(fed);
        m_Recovery.reset();
        // The hook answers 11 only while the select register holds the fed channel, so the
        // component sees a valid level on that channel alone.
        m_Fake.OnRead(REG_MONITOR_LEVEL, [&](uint32_t) { return m_Fake.Peek(REG_MONITOR_SELECT) == fed ? 11u : 0u; });
        Start();
        m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
        m_Fake.ClearLog();
        for (int tick = 0; tick < 6; ++tick) {
            m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
        }
        EXPECT_GT(Corrections(), 0U);
    }
    // Drops the hook, because its lambda refers by reference to the loop variable fed, which no
    // longer exists once the loop ends.
    m_Fake.OnRead(REG_MONITOR_LEVEL, {});
}

TEST_F(ClockRecoveryTest, NoValidInputNeverCorrects)
{
    // With the level at 0, ten ticks never pass the settle wait, and no recovery clock sample ever
    // lowers the minimum from its reset value.
    SetInputValid(false);
    Start();
    m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
    m_Fake.ClearLog();
    for (int tick = 0; tick < 10; ++tick) {
        m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
    }
    EXPECT_EQ(Corrections(), 0U);
    Publish();
    EXPECT_EQ(Status("MinRecoveryClock"), "4294967295");
}

TEST_F(ClockRecoveryTest, NewFormatReconfiguresAtOnceAndRestartsTheMachine)
{
    SetInputValid(true);
    Start();
    m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
    // Five more ticks leave the machine correcting before the format changes.
    for (int tick = 0; tick < 5; ++tick) {
        m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
    }
    m_Fake.ClearLog();
    // 148351648 is 148500000 × 1000 / 1001 rounded down, the sender clock for the 59.94 format.
    // The first tick with the new format must reload the ratio immediately.
    m_Recovery->AdjustClock(FORMAT_1080P5994, TIMING, 148351648);
    EXPECT_FALSE(m_Fake.WritesTo(REG_RATIO_LOAD).empty()) << "the clock ratio was not reloaded";
    const size_t before = Corrections();
    // After the reload the settle wait starts over: three ticks without corrections, then a
    // correction on the fourth.
    for (int tick = 1; tick <= 3; ++tick) {
        m_Recovery->AdjustClock(FORMAT_1080P5994, TIMING, 148351648);
    }
    EXPECT_EQ(Corrections(), before);
    m_Recovery->AdjustClock(FORMAT_1080P5994, TIMING, 148351648);
    EXPECT_GT(Corrections(), before);
}

TEST_F(ClockRecoveryTest, ClearRequestDropsOneSample)
{
    SetInputValid(true);
    Start();
    m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
    for (int tick = 0; tick < 4; ++tick) {
        m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK);
    }
    Publish();
    // Four ticks have recorded SENDER_CLOCK as the minimum before the clear is requested.
    ASSERT_EQ(Status("MinRtcpClock"), std::to_string(SENDER_CLOCK));

    // The clear request makes the next tick drop its sample and reset the statistics, so the
    // following publish shows reset values, not SENDER_CLOCK + 1000.
    ASSERT_TRUE(m_Csf.Set("clockrecoveryClearStatusApply", ".1", "1").Ok());
    m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK + 1000);
    Publish();
    EXPECT_EQ(Status("MinRtcpClock"), "4294967295");
    EXPECT_EQ(Status("CurrentRtcpClock"), "0");

    // Only the one sample after the clear is dropped. The next sample, SENDER_CLOCK + 2000,
    // becomes the new minimum.
    m_Recovery->AdjustClock(FORMAT_1080P60, TIMING, SENDER_CLOCK + 2000);
    Publish();
    EXPECT_EQ(Status("MinRtcpClock"), std::to_string(SENDER_CLOCK + 2000));
}

// An output format of 0 or unparsable text commits nothing, but a timing standard of 0 does. A
// valid format, the seamless switching state and an unrelated name are also covered.
TEST_F(ClockRecoveryTest, OutputFormatZeroIsIgnoredTimingStandardZeroIsCommitted)
{
    Start();
    const CSF::CParam none;
    struct Case {
        const char* name;
        const char* value;
        bool commits;
    };
    const Case cases[] = {
        {"outputVideoFormat", "0", false},
        {"outputVideoFormat", "junk", false},
        {"outputVideoTimingStandard", "0", true},
        {"outputVideoFormat", "41", true},
        {"inputselectionSeamlessSwitchingState", "1", true},
        {"clockrecoveryMaxDiff", "5", false},
    };
    for (const Case& c : cases) {
        m_Fake.ClearLog();
        // The event arrives for OID ".0" while the component is ".1". RunDue then runs any commit
        // the event posted, and the commit shows as a ratio load write.
        m_Recovery->HandleEvent(c.name, CSF::COid(".0"), "", c.value, none);
        m_Schedule.RunDue();
        EXPECT_EQ(!m_Fake.WritesTo(REG_RATIO_LOAD).empty(), c.commits) << c.name << "=" << c.value;
    }
}

TEST_F(ClockRecoveryTest, CommitsPostedBySinksDieWithTheComponent)
{
    Start();
    // Each format event posts a commit to the shared schedule. Destroying the component must
    // withdraw all of them, so nothing stays pending and RunDue runs none.
    for (const char* value : {"41", "42", "41"}) {
        m_Recovery->HandleEvent("outputVideoFormat", CSF::COid(".0"), "", value, CSF::CParam());
    }
    m_Recovery.reset();
    EXPECT_EQ(m_Schedule.PendingCount(), 0U);
    EXPECT_EQ(m_Schedule.RunDue(), 0U);
}

} // namespace

} // namespace ClockRecoveryTestFile
