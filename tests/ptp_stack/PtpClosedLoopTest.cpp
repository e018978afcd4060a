// The unit locking to a master in a closed loop on simulated time: the stack opened on the
// timer and MAC timestamp block models (oscillator 40 ppm fast), a two-step end-to-end master
// 20 ms ahead over a 10 us path (PtpSimMaster). The port becomes SLAVE after its first receipt
// time-out, the servo steps once and locks, advances its stages by master time, then holds the
// true offset and the frequency; with jitter it stays locked, and a silent master sends the
// port back to LISTENING with the learned frequency held. The bounds come from the protocol and
// the servo's parameters: the receipt time-out of 3 Announce intervals (250 ms), stage
// durations of 4 s and 30 s, and a locked slave within 100 ns and 0.1 ppm.
#include "support/PtpSimMaster.h"

#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_servo.h"
#include "ptp_stack/src/arch/brantel_ll_api.h"
#include "support/PtpEventLog.h"
#include "support/PtpStackRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace PtpClosedLoopTestFile {

using TestSupport::PtpEventLog;
using TestSupport::PtpSimMaster;
using TestSupport::PtpStackRig;

namespace {

constexpr uint64_t MS = 1000000ULL;
constexpr uint64_t S = 1000 * MS;
constexpr double OSCILLATOR_ERROR = 40e-6;
constexpr uint32_t EVENT_PORT_STATE = 0;
constexpr uint32_t EVENT_STAGE = 6;

std::string g_Pending;
std::vector<std::string> g_Lines;

void CollectAnalysis(const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof(text), format, args);
    g_Pending += text;
    for (size_t end = g_Pending.find('\n'); end != std::string::npos; end = g_Pending.find('\n')) {
        g_Lines.push_back(g_Pending.substr(0, end));
        g_Pending.erase(0, end + 1);
    }
}

size_t CountLines(const std::string& prefix, size_t from = 0)
{
    size_t n = 0;
    for (size_t i = from; i < g_Lines.size(); ++i) {
        n += g_Lines[i].rfind(prefix, 0) == 0;
    }
    return n;
}

// How far the applied rate is from cancelling the oscillator's error, in parts per million.
double RateErrorPpm(double oscillatorError = OSCILLATOR_ERROR)
{
    const double coefficient = static_cast<double>(gp_servo->appliedCoef) / static_cast<double>(PTP_SERVO_COEF_UNITY);
    return (coefficient * (1.0 + oscillatorError) - 1.0) * 1e6;
}

class PtpClosedLoop : public ::testing::Test {
protected:
    PtpClosedLoop()
    {
        g_Lines.clear();
        g_Pending.clear();
        ptp_set_print_analysis_fnc(CollectAnalysis);
        ptp_enable_print_analysis(1);
        m_Stack.Net().Device().Timer().SetOscillatorError(OSCILLATOR_ERROR);
    }
    ~PtpClosedLoop() override
    {
        ptp_enable_print_analysis(0);
        ptp_set_print_analysis_fnc(nullptr);
    }

    // Runs in steps until the condition holds or the limit passes; the elapsed time then.
    template <typename Condition>
    uint64_t RunUntil(PtpSimMaster& master, uint64_t limitNs, uint64_t stepNs, Condition done)
    {
        while (!done() && master.ElapsedNs() < limitNs) {
            master.Run(stepNs);
        }
        return master.ElapsedNs();
    }

    // Enters SLAVE and locks; the simulated lock time.
    uint64_t Lock(PtpSimMaster& master)
    {
        master.Start();
        const uint64_t slaveAt =
            RunUntil(master, 5 * S, 8 * MS, [] { return gp_portDS->portState == PTP_STATE_SLAVE; });
        EXPECT_EQ(gp_portDS->portState, PTP_STATE_SLAVE);
        EXPECT_GE(slaveAt, 750 * MS) << "not before the first receipt time-out";
        EXPECT_LE(slaveAt, 1100 * MS) << "at the first receipt time-out";
        const uint64_t lockedAt = RunUntil(master, 20 * S, MS, [] { return gp_servo->state == PTP_SERVO_LOCKED; });
        EXPECT_EQ(gp_servo->state, PTP_SERVO_LOCKED);
        EXPECT_EQ(CountLines("unlock,"), 1U) << "one step of 20 ms";
        return lockedAt;
    }

    // Runs until endNs in steps of stepNs and fails at the first step that finds the servo
    // unlocked; maxOffsetNs: the largest true offset seen from 180 s on.
    ::testing::AssertionResult StaysLocked(PtpSimMaster& master, uint64_t endNs, uint64_t stepNs, double& maxOffsetNs)
    {
        maxOffsetNs = 0.0;
        while (master.ElapsedNs() < endNs) {
            master.Run(stepNs);
            if (gp_servo->state != PTP_SERVO_LOCKED) {
                return ::testing::AssertionFailure()
                       << "servo state " << gp_servo->state << " at " << master.ElapsedNs() / MS << " ms";
            }
            if (master.ElapsedNs() >= 180 * S) {
                maxOffsetNs = std::max(maxOffsetNs, std::fabs(static_cast<double>(master.TrueOffsetNs())));
            }
        }
        return ::testing::AssertionSuccess();
    }

    PtpStackRig m_Stack;
    PtpEventLog m_Events;
};

// Stage 2's gains (kp 100 x 1024, ki 400 at 8 Syncs a second, in units of 2^-50 per ns and
// sample) make a loop of natural frequency about 0.053 rad/s and damping 0.86: its error decays
// with a time constant of about 22 s, so the 25 us left when stage 2 begins (35 s after lock,
// the oscillator's 40 ppm pulled in by stages 0 and 1) is below 100 ns after another 125 s.
TEST_F(PtpClosedLoop, LocksInOneStepThenHoldsOffsetAndFrequencyUntilTheMasterFallsSilent)
{
    constexpr uint64_t STEADY = 180 * S;
    constexpr uint64_t END = 300 * S;
    PtpSimMaster master(m_Stack, PtpSimMaster::Config_t{});
    const uint64_t lockedAt = Lock(master);
    (void)m_Events.Take();

    std::vector<std::pair<uint32_t, uint64_t>> stages;
    double maxOffset = 0.0;
    double sumOffset = 0.0;
    double maxRate = 0.0;
    int samples = 0;
    while (master.ElapsedNs() < END) {
        master.Run(125 * MS);
        for (const PtpEventLog::Event_t& e : m_Events.Take()) {
            if (e.code == EVENT_STAGE) {
                stages.emplace_back(e.a, master.ElapsedNs() - lockedAt);
            }
        }
        ASSERT_EQ(gp_servo->state, PTP_SERVO_LOCKED) << "at " << master.ElapsedNs() / MS << " ms";
        if (master.ElapsedNs() >= STEADY) {
            const double offset = std::fabs(static_cast<double>(master.TrueOffsetNs()));
            maxOffset = std::max(maxOffset, offset);
            sumOffset += offset;
            maxRate = std::max(maxRate, std::fabs(RateErrorPpm()));
            ++samples;
        }
    }
    ASSERT_EQ(stages.size(), 2U);
    EXPECT_EQ(stages[0].first, 1U);
    EXPECT_NEAR(static_cast<double>(stages[0].second), 4.0 * S, 250.0 * MS);
    EXPECT_EQ(stages[1].first, 2U);
    EXPECT_NEAR(static_cast<double>(stages[1].second), 34.0 * S, 250.0 * MS);
    EXPECT_LT(maxOffset, 100.0) << "true offset from 180 s on, ns";
    EXPECT_LT(maxRate, 0.1) << "applied rate against the oscillator, ppm";
    EXPECT_EQ(CountLines("unlock,"), 1U);
    std::printf("\nPtpClosedLoop: locked %.3f s after start, steady true offset max %.1f ns mean %.1f ns, "
                "rate error max %.4f ppm (simulated, 180-300 s)\n",
                static_cast<double>(lockedAt) / S, maxOffset, sumOffset / samples, maxRate);

    // The master falls silent: after the receipt time-out the port listens and the servo
    // holds the learned frequency, so the epoch drifts by far less than the oscillator would.
    const size_t linesBefore = g_Lines.size();
    master.SetSilent(true);
    const uint64_t silentAt = master.ElapsedNs();
    RunUntil(master, silentAt + 5 * S, 8 * MS, [] { return gp_portDS->portState == PTP_STATE_LISTENING; });
    EXPECT_EQ(gp_portDS->portState, PTP_STATE_LISTENING);
    EXPECT_EQ(m_Events.Of(EVENT_PORT_STATE).back(), (PtpEventLog::Event_t{EVENT_PORT_STATE, 3, 8}));
    EXPECT_EQ(CountLines("hold:", linesBefore), 1U);
    EXPECT_LT(std::fabs(RateErrorPpm()), 0.1) << "holdover keeps the learned frequency";
    const int64_t heldFrom = master.TrueOffsetNs();
    master.Run(10 * S);
    EXPECT_LT(std::llabs(master.TrueOffsetNs() - heldFrom), 1000) << "10 s of holdover within 0.1 ppm";
}

TEST_F(PtpClosedLoop, WithTwoMicrosecondsOfJitterStaysLockedForTenMinutes)
{
    PtpSimMaster::Config_t config;
    config.jitterNs = 2000;
    config.seed = 44;
    PtpSimMaster master(m_Stack, config);
    const uint64_t lockedAt = Lock(master);
    const size_t linesAtLock = g_Lines.size();
    double maxOffset = 0.0;
    ASSERT_TRUE(StaysLocked(master, lockedAt + 600 * S, S, maxOffset));
    EXPECT_EQ(CountLines("init,", linesAtLock), 0U) << "never unlocked";
    EXPECT_EQ(CountLines("unlock,", linesAtLock), 0U) << "never stepped again";
    EXPECT_GT(master.DelayReqsAnswered(), 4000U);
    EXPECT_LT(maxOffset, 1000.0) << "stage 2's slow loop averages the +-2 us of each sample down";
    std::printf("\nPtpClosedLoop: with +-2 us jitter locked %.3f s after start, true offset max %.1f ns from 180 s "
                "(simulated, 10 min)\n",
                static_cast<double>(lockedAt) / S, maxOffset);
}

// 5 ms ahead the first sample is within the lock limit: the servo locks on it, drops the next
// three as abnormal and steps the counter by the fourth. Neither the filter nor the integral
// term may keep anything of those milliseconds: with either sign of the oscillator's error the
// 40 ppm are taken out and the true offset settles as after a step-first start, where a base
// coefficient set tens of ppm off would keep the clock on phase steps or unlock it.
class PtpClosedLoopFiveMillisecondsAhead : public PtpClosedLoop, public ::testing::WithParamInterface<double> {};

TEST_P(PtpClosedLoopFiveMillisecondsAhead, TakesTheFrequencyOutAfterTheStep)
{
    const double oscillatorError = GetParam();
    m_Stack.Net().Device().Timer().SetOscillatorError(oscillatorError);
    PtpSimMaster master(m_Stack, PtpSimMaster::Config_t{});
    master.Start();
    ASSERT_EQ(brantel_ll_api.ptp.set_epoch_time(0, 25000000, false), 0) << "5 ms ahead of the master's 20 ms";
    (void)RunUntil(master, 20 * S, MS, [] { return gp_servo->state == PTP_SERVO_LOCKED; });
    ASSERT_EQ(gp_servo->state, PTP_SERVO_LOCKED);
    EXPECT_EQ(CountLines("unlock,"), 0U) << "locked without a step";
    double maxOffset = 0.0;
    ASSERT_TRUE(StaysLocked(master, 300 * S, 125 * MS, maxOffset));
    EXPECT_LT(maxOffset, 100.0) << "true offset from 180 s on, ns";
    EXPECT_LT(std::fabs(RateErrorPpm(oscillatorError)), 0.1);
    std::printf("\nPtpClosedLoop: locked 5 ms ahead at %+.0f ppm, true offset max %.1f ns from 180 s (simulated)\n",
                oscillatorError * 1e6, maxOffset);
}

INSTANTIATE_TEST_SUITE_P(OscillatorFastAndSlow, PtpClosedLoopFiveMillisecondsAhead,
                         ::testing::Values(OSCILLATOR_ERROR, -OSCILLATOR_ERROR),
                         [](const auto& info) { return std::string(info.param > 0 ? "Fast" : "Slow"); });

TEST_F(PtpClosedLoop, AOneStepMasterIsFollowedAsClosely)
{
    PtpSimMaster::Config_t config;
    config.twoStep = false;
    PtpSimMaster master(m_Stack, config);
    (void)Lock(master);
    double maxOffset = 0.0;
    ASSERT_TRUE(StaysLocked(master, 300 * S, 125 * MS, maxOffset));
    EXPECT_LT(maxOffset, 100.0) << "true offset from 180 s on, ns";
    EXPECT_LT(std::fabs(RateErrorPpm()), 0.1);
}

} // namespace

} // namespace PtpClosedLoopTestFile
