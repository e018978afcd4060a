// The servo on an opened stack over the timer block model: stepping while unlocked and locking,
// the stage limits (jumps, outliers, unlock after a run of them), abnormal samples, the integral
// term's ceiling, the filter derived from the Sync interval, the frequency measurement with its
// stage advance, holdover and parameter refusals. Analysis lines are compared as text; expected
// numbers come from the control law (gains, filter weights, limits), not from the code.
#include "ptp_stack/libptp/src/core/ptp_servo.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/src/arch/brantel_ll_api.h"
#include "support/PtpEventLog.h"
#include "support/PtpLogCapture.h"
#include "support/PtpStackRig.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace PtpServoTestFile {

using TestSupport::PtpEventLog;
using TestSupport::PtpLogCapture;
using TestSupport::PtpStackRig;

namespace {

constexpr uint64_t NS_PER_S = 1000000000ULL;
// Coefficients are fixed point with 1.0 at 2^50; the ceiling lies about 0.1 x 2^50 above unity,
// near 1.1.
constexpr uint64_t UNITY = 0x4000000000000ULL;
constexpr uint64_t CEILING = 0x4666666666666ULL;
// Event codes the tests look for: stage change, outlier, jump and step limit.
constexpr uint32_t EVENT_STAGE = 6;
constexpr uint32_t EVENT_OUTLIER = 19;
constexpr uint32_t EVENT_JUMP = 20;
constexpr uint32_t EVENT_LIMITED = 22;

std::string g_Analysis;

// Appends each analysis print to g_Analysis; vsnprintf truncates anything past 255 characters.
void CollectAnalysis(const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof(text), format, args);
    g_Analysis += text;
}

ptp_calc_t Ns(int64_t ns)
{
    // Widens the nanoseconds to the two 64-bit words of ptp_calc_t, filling the high word with
    // ones for negatives: -5 becomes {~0, 2^64 - 5}.
    return ptp_calc_t{ns < 0 ? ~0ULL : 0ULL, static_cast<uint64_t>(ns)};
}

std::string Real(uint64_t coefficient)
{
    char text[64];
    // Coefficient over 2^50 with 15 decimals, the form the analysis lines use: UNITY prints as
    // 1.000000000000000.
    std::snprintf(text, sizeof(text), "%14.15f", static_cast<double>(coefficient) / static_cast<double>(UNITY));
    return text;
}

class PtpServo : public ::testing::Test {
protected:
    PtpServo()
    {
        // The reference clock runs 5 s first, so the epoch is 5 s in and the steps back these
        // tests take stay above zero.
        m_Stack.Net().Device().Clock().Advance(5 * NS_PER_S);
        // Analysis lines go to g_Analysis from here on; events queued while opening are dropped.
        ptp_set_print_analysis_fnc(CollectAnalysis);
        ptp_enable_print_analysis(1);
        g_Analysis.clear();
        (void)m_Events.Take();
    }
    ~PtpServo() override
    {
        ptp_enable_print_analysis(0);
        ptp_set_print_analysis_fnc(nullptr);
    }

    static std::string TakeAnalysis()
    {
        std::string text;
        // The swap hands back the collected text and leaves g_Analysis empty for the next step.
        text.swap(g_Analysis);
        return text;
    }

    int64_t EpochNs()
    {
        const auto epoch = m_Stack.Net().Device().Timer().Epoch();
        return static_cast<int64_t>(epoch.seconds * NS_PER_S + epoch.nanoseconds);
    }

    // Returns the servo's result: 1 when it stepped the epoch, 0 otherwise.
    static int Sample(int64_t ns)
    {
        const ptp_calc_t offset = Ns(ns);
        return ptp_servo_set_sample_offset(&offset);
    }

    static void Times(int64_t t1, int64_t t2)
    {
        const ptp_calc_t a = Ns(t1);
        const ptp_calc_t b = Ns(t2);
        ptp_servo_set_t1_t2(&a, &b);
    }

    // Locks with a first sample, then lets master time pass until the stage is reached.
    void LockInStage(uint32_t stage, int64_t offset = 0)
    {
        // Times(0, 0) starts the stage window at master time 0; 4 s of master time ends stage 0
        // and 30 s more (stage 1's 30000 ms) ends stage 1.
        Times(0, 0);
        ASSERT_EQ(Sample(offset), 0);
        ASSERT_EQ(gp_servo->state, PTP_SERVO_LOCKED);
        const int64_t ends[] = {4 * static_cast<int64_t>(NS_PER_S), 34 * static_cast<int64_t>(NS_PER_S)};
        for (uint32_t s = 0; s < stage; ++s) {
            Times(ends[s], ends[s]);
        }
        ASSERT_EQ(gp_servo->currentStage, stage);
        // The lock's analysis lines and events are dropped so each test sees only its own.
        TakeAnalysis();
        (void)m_Events.Take();
    }

    PtpStackRig m_Stack;
    PtpEventLog m_Events;
};

TEST_F(PtpServo, UnlockedOffsetStepsTheEpochBackAndTheNextSmallOffsetLocks)
{
    const int64_t before = EpochNs();
    // Unlocked, 20 ms is beyond the 10 ms lock limit, so the epoch steps back by it and the
    // device's sample-offset register reads 0 s and 20000000 ns.
    EXPECT_EQ(Sample(20000000), 1);
    EXPECT_EQ(gp_servo->state, PTP_SERVO_UNLOCKED);
    EXPECT_EQ(EpochNs(), before - 20000000);
    EXPECT_EQ(TakeAnalysis(), "unlock,20000000,20000000,1.000000000000000,1.000000000000000\n");
    int32_t seconds = -1;
    int32_t nanoseconds = -1;
    brantel_ll_api.ptp.get_sample_offset(&seconds, &nanoseconds);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(nanoseconds, 20000000);

    // Stage 0 at logSyncInterval -3: b0 256 gives y0 = 3000 x 256 / 1024 = 750; the integral
    // term moves the base by -24000 x 750, the proportional term the rest by -102400 x 750.
    EXPECT_EQ(Sample(3000), 0);
    EXPECT_EQ(gp_servo->state, PTP_SERVO_LOCKED);
    const uint64_t base = UNITY - 24000ULL * 750;
    const uint64_t wanted = base - 102400ULL * 750;
    EXPECT_EQ(gp_servo->baseCoef, base);
    const std::string line = TakeAnalysis();
    EXPECT_EQ(line.rfind("stage:0,3000,750," + Real(base) + ",", 0), 0U) << line;
    // Near, not equal: the applied coefficient is only checked to within 1e-9 of unity around the
    // value the control law wants.
    EXPECT_NEAR(static_cast<double>(gp_servo->appliedCoef), static_cast<double>(wanted), 1e-9 * UNITY);
    // The last field of the analysis line is the applied coefficient.
    EXPECT_EQ(line.substr(line.rfind(',') + 1), Real(gp_servo->appliedCoef) + "\n");
}

TEST_F(PtpServo, NegativeUnlockedOffsetStepsForward)
{
    const int64_t before = EpochNs();
    EXPECT_EQ(Sample(-30000000), 1);
    EXPECT_EQ(EpochNs(), before + 30000000);
    int32_t seconds = 0;
    int32_t nanoseconds = 0;
    brantel_ll_api.ptp.get_sample_offset(&seconds, &nanoseconds);
    EXPECT_EQ(nanoseconds, -30000000);
}

// Stage 2's jump limit is 3000, so alternating 0 and 3001 makes every sample a jump: one at 3001
// and 62 in the loop leave the 64th for the final sample.
TEST_F(PtpServo, InStageTwoJumpsAreNotAppliedAndSixtyFourInARowUnlock)
{
    LockInStage(2);
    const uint64_t applied = gp_servo->appliedCoef;
    EXPECT_EQ(Sample(3001), 0);
    EXPECT_EQ(gp_servo->appliedCoef, applied);
    EXPECT_EQ(TakeAnalysis(), "") << "nothing applied";
    // Only the first jump's event is checked; the loop's events are discarded further down.
    EXPECT_EQ(m_Events.Take(), (std::vector<PtpEventLog::Event_t>{{EVENT_JUMP, 3001, 0}}));
    for (int i = 2; i <= 63; ++i) {
        (void)Sample(i % 2 == 0 ? 0 : 3001);
        ASSERT_EQ(gp_servo->state, PTP_SERVO_LOCKED) << "after " << i;
    }
    (void)m_Events.Take();
    EXPECT_EQ(Sample(0), 0) << "the 64th jump";
    EXPECT_EQ(gp_servo->state, PTP_SERVO_UNLOCKED);
    EXPECT_EQ(gp_servo->currentStage, 0U);
    EXPECT_EQ(TakeAnalysis().rfind("init,0,0,1.000000000000000,", 0), 0U);
}

// A change of exactly 3000 is within the limit: it is steered and clears the count of two jumps
// before it.
TEST_F(PtpServo, AJumpAtTheLimitIsSteeredAndResetsTheOutlierCount)
{
    LockInStage(2);
    EXPECT_EQ(Sample(3001), 0);
    EXPECT_EQ(gp_servo->outlierCount, 1U);
    EXPECT_EQ(Sample(0), 0) << "jump 3001 again";
    EXPECT_EQ(gp_servo->outlierCount, 2U);
    TakeAnalysis();
    EXPECT_EQ(Sample(3000), 0);
    EXPECT_EQ(gp_servo->outlierCount, 0U);
    EXPECT_EQ(TakeAnalysis().rfind("stage:2,3000,", 0), 0U);
}

TEST_F(PtpServo, StageOneOutlierLimitIsReachedAtExactlyItsValue)
{
    struct Case {
        int64_t offset;
        bool steered;
    };
    // Stage 1's limit applies to the offset itself: locking 95000 away keeps the change small, yet
    // 100000 either way is an outlier reported as its 32-bit two's complement.
    for (const Case c : {Case{99999, true}, Case{100000, false}, Case{-100000, false}}) {
        SCOPED_TRACE(c.offset);
        ptp_servo_force_unlock();
        LockInStage(1, c.offset > 0 ? 95000 : -95000);
        EXPECT_EQ(Sample(c.offset), 0);
        const std::string line = TakeAnalysis();
        const std::vector<PtpEventLog::Event_t> events = m_Events.Take();
        if (c.steered) {
            EXPECT_EQ(line.rfind("stage:1," + std::to_string(c.offset) + ",", 0), 0U) << line;
            EXPECT_TRUE(events.empty()) << PtpEventLog::Text(events);
        } else {
            EXPECT_EQ(line, "");
            EXPECT_EQ(events, (std::vector<PtpEventLog::Event_t>{
                                  {EVENT_OUTLIER, static_cast<uint32_t>(static_cast<int32_t>(c.offset)), 0}}));
        }
    }
}

TEST_F(PtpServo, ThreeAbnormalSamplesAreDroppedAndTheFourthStepsTheTimerBlock)
{
    // Samples above 100 us are abnormal: the first three are dropped and logged as state 1, and
    // the fourth steps the epoch back by 200 us while staying locked.
    LockInStage(0, 3000);
    PtpLogCapture log(1);
    const int64_t before = EpochNs();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Sample(200000), 0);
    }
    EXPECT_EQ(log.Count("[LIBPTP](LOG)     Abnormal Sample Offset state 1 \n"), 3U) << log.Text();
    EXPECT_EQ(EpochNs(), before);
    EXPECT_EQ(Sample(200000), 1) << "stepped: the slave clears the time stamps taken before";
    EXPECT_EQ(log.Count("[LIBPTP](LOG)     Abnormal Sample Offset state 2 \n"), 1U) << log.Text();
    EXPECT_EQ(EpochNs(), before - 200000);
    EXPECT_EQ(gp_servo->state, PTP_SERVO_LOCKED);
    EXPECT_EQ(TakeAnalysis(), "") << "nothing steered";

    // The epoch runs at its nominal rate again: 1 s of reference gives 1 s of epoch.
    m_Stack.Net().Device().Clock().Advance(NS_PER_S);
    EXPECT_EQ(EpochNs(), before - 200000 + static_cast<int64_t>(NS_PER_S));
}

// Locked 5 ms off (within the lock limit, abnormal once locked), then stepped as abnormal: the
// lock sample acts through the proportional term only, the next sample after the step is
// filtered and integrated as if it were the first, the device's nominal rate is the applied
// coefficient, and the frequency measured across the step is the oscillator's, not the step.
TEST_F(PtpServo, AnAbnormalLockAndItsStepLeaveNothingOfTheRemovedOffsetInFilterOrIntegral)
{
    LockInStage(0, 5000000);
    const uint64_t base = gp_servo->baseCoef;
    // Locked at 5 ms, within the 10 ms lock limit but abnormal, the base is not integrated; only
    // the applied coefficient moves.
    EXPECT_EQ(base, UNITY) << "a phase error of milliseconds is no frequency error";
    EXPECT_LT(gp_servo->appliedCoef, UNITY) << "the proportional term acts on it";
    Times(125000000, 125000000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Sample(5000000), 0);
    }
    EXPECT_EQ(Sample(5000000), 1);
    // The step restores unity and clears the previous-offset flag, so the next sample restarts the
    // filter.
    EXPECT_EQ(gp_servo->appliedCoef, UNITY);
    EXPECT_EQ(gp_servo->prevOffsetValid, 0);

    // The master moved 125 ms, the slave the same plus the step of -5 ms: a rate of 1.
    Times(250000000, 250000000 - 5000000);
    ASSERT_EQ(gp_servo->freq.index, 2U);
    // Two frequency entries are stored: the second, from 125 ms to 250 ms across the step, is
    // exactly 2^30, a rate of 1 in units of 2^-30.
    EXPECT_EQ(gp_servo->freq.entry[1], 1U << 30);
    TakeAnalysis();
    EXPECT_EQ(Sample(2000), 0);
    const std::string line = TakeAnalysis();
    EXPECT_EQ(line.rfind("stage:0,2000,500,", 0), 0U) << "y0 = 2000 x 256 / 1024, nothing of the 5 ms: " << line;
    EXPECT_EQ(gp_servo->baseCoef, base - 24000ULL * 500);
}

// The lock sample feeds the integral term unless it is abnormal (above 100 us either way).
TEST_F(PtpServo, TheLockSampleIsIntegratedUpToTheAbnormalLimit)
{
    struct Case {
        int64_t offset;
        bool integrated;
    };
    for (const Case c : {Case{100000, true}, Case{-100000, true}, Case{100001, false}, Case{-100001, false}}) {
        SCOPED_TRACE(c.offset);
        ptp_servo_force_unlock();
        LockInStage(0, c.offset);
        // At b0 256, y0 is a quarter of the offset: 100000 gives 25000 and a base of UNITY - 24000
        // x 25000 = UNITY - 600000000.
        const int64_t y0 = c.offset * 256 / 1024;
        EXPECT_EQ(static_cast<int64_t>(gp_servo->baseCoef),
                  static_cast<int64_t>(UNITY) - (c.integrated ? 24000 * y0 : 0));
    }
}

TEST_F(PtpServo, ANormalSampleBetweenAbnormalOnesStartsTheCountAgain)
{
    LockInStage(0);
    PtpLogCapture log(1);
    const int64_t before = EpochNs();
    // The 50 ns sample in the middle resets the abnormal count, so neither run of three reaches
    // state 2 and the epoch is never stepped.
    for (int64_t ns : {200000, 200000, 200000, 50, 200000, 200000, 200000}) {
        EXPECT_EQ(Sample(ns), 0);
    }
    EXPECT_EQ(log.Count("state 2"), 0U) << log.Text();
    EXPECT_EQ(EpochNs(), before);
}

TEST_F(PtpServo, IntegralTermStopsTheBaseAtTheCeiling)
{
    ptp_servo_param_t param;
    ptp_servo_get_parameter(&param);
    // A high ki makes the integral climb fast; -99000 is below the abnormal limit, so every sample
    // is integrated and raises the base.
    param.stage[0].ki = 65535;
    ASSERT_EQ(ptp_servo_set_parameter(&param), 0);
    LockInStage(0, -99000);
    int samples = 0;
    for (; samples < 5000 && gp_servo->baseCoef < CEILING; ++samples) {
        ASSERT_EQ(Sample(-99000), 0);
    }
    // About 0.1 x 2^50 / (65535 x 16 x 99000) samples.
    EXPECT_GT(samples, 500);
    EXPECT_EQ(gp_servo->baseCoef, CEILING);
    (void)Sample(-99000);
    EXPECT_EQ(gp_servo->baseCoef, CEILING);
    EXPECT_LE(gp_servo->appliedCoef, CEILING);
}

TEST_F(PtpServo, FilterFollowsTheSyncInterval)
{
    struct Case {
        int8_t logSyncInterval;
        uint32_t b0;
        uint32_t ki[3];
    };
    // b0 and ki follow 2^(logSyncInterval): from -3 to -1 both grow 4 times (256 to 1024, 24000 to
    // 96000), from -3 to -7 both shrink 16 times, so the stored ki of 1500 is the value at -7.
    const Case cases[] = {
        {-3, 256, {24000, 1600, 400}},
        {-7, 16, {1500, 100, 25}},
        {-1, 1024, {96000, 6400, 1600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.logSyncInterval));
        PtpLogCapture log(1);
        ASSERT_EQ(ptp_set_logSyncInterval(c.logSyncInterval), 0);
        if (c.logSyncInterval != -3) {
            EXPECT_TRUE(
                log.Contains("[LIBPTP](LOG)     servo logSyncInterval: " + std::to_string(c.logSyncInterval) + "\n"));
        }
        for (uint32_t s = 0; s < 3; ++s) {
            EXPECT_EQ(gp_servo->stage[s].b0, c.b0);
            // Filter weights always sum to 1024; at -1, a1 is 0 and the previous output carries no
            // weight.
            EXPECT_EQ(gp_servo->stage[s].a1, 1024 - c.b0);
            EXPECT_EQ(gp_servo->stage[s].ki, c.ki[s]);
        }
        // Stage 3 has no filter and no integral term.
        EXPECT_EQ(gp_servo->stage[3].ki, 0U);
        EXPECT_EQ(gp_servo->stage[3].b0, 0U);
    }
    PtpLogCapture log(1);
    ptp_servo_set_logSyncInterval(-3);
    EXPECT_TRUE(log.Contains("[LIBPTP](LOG)     stage[1] config: kp=102400 : ki=1600 : a1=768 : b0=256\n"))
        << log.Text();
}

TEST_F(PtpServo, FrequencyMeasurementStoresOnlyPlausibleSamples)
{
    LockInStage(0);
    PtpLogCapture log(3);
    struct Case {
        int64_t dt1;
        int64_t dt2;
        const char* notice; // null: stored
    };
    // Deltas must be positive, and the ratio must be plausible: 2 and about 0.77 are refused, 1e9
    // / 999960002, about 1.00004, is stored.
    const Case cases[] = {
        {0, 1000, "delta t1 isn't a positive number."},
        {1000, -5, "delta t2 isn't a positive number."},
        {2000000, 1000000, "unexpected sample coef: ignore"},
        {1000000, 1300000, "unexpected sample coef: ignore"},
        {1000000000, 999960002, nullptr},
    };
    int64_t t1 = NS_PER_S;
    int64_t t2 = NS_PER_S;
    Times(t1, t2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt1);
        log.Clear();
        const uint32_t index = gp_servo->freq.index;
        // t1 and t2 run on through refused cases; the stored case's ratio comes from its own
        // deltas, so each refused pair still becomes the reference for the next.
        t1 += c.dt1;
        t2 += c.dt2;
        Times(t1, t2);
        if (c.notice) {
            EXPECT_TRUE(log.Contains(c.notice)) << log.Text();
            EXPECT_EQ(gp_servo->freq.index, index);
        } else {
            ASSERT_EQ(gp_servo->freq.index, index + 1);
            // 1e9 / 999960002 at an applied coefficient of about unity: 1.00004 in units of 2^-30.
            EXPECT_NEAR(gp_servo->freq.entry[index] / 1073741824.0,
                        1e9 / 999960002.0 * (gp_servo->appliedCoef / static_cast<double>(UNITY)), 2e-9);
        }
    }
}

TEST_F(PtpServo, StagesAdvanceByMasterTimeAndAnEarlierT1RestartsTheWindow)
{
    // Locked at 10 s, 3 s later is still stage 0; going back to 5 s restarts the window, 8 s from
    // there ends stage 0, and stage 1 ends after 30 s, at 43 s.
    Times(10 * NS_PER_S, 10 * NS_PER_S);
    ASSERT_EQ(Sample(0), 0);
    Times(13 * NS_PER_S, 13 * NS_PER_S);
    EXPECT_EQ(gp_servo->currentStage, 0U);
    Times(5 * NS_PER_S, 5 * NS_PER_S); // the master's time went back: the window restarts here
    Times(13 * NS_PER_S, 13 * NS_PER_S);
    EXPECT_EQ(gp_servo->currentStage, 1U);
    Times(42 * NS_PER_S, 42 * NS_PER_S);
    EXPECT_EQ(gp_servo->currentStage, 1U);
    Times(43 * NS_PER_S, 43 * NS_PER_S);
    EXPECT_EQ(gp_servo->currentStage, 2U);
    Times(1000 * NS_PER_S, 1000 * NS_PER_S);
    EXPECT_EQ(gp_servo->currentStage, 2U) << "stage 2 has no duration";
    // Event 6 carries the new stage as its first argument, once per change.
    EXPECT_EQ(m_Events.Of(EVENT_STAGE), (std::vector<PtpEventLog::Event_t>{{EVENT_STAGE, 1, 0}, {EVENT_STAGE, 2, 0}}));
}

TEST_F(PtpServo, HoldoverBeforeAnyLockedSampleAppliesNothing)
{
    // With no locked sample stored, holdover prints nothing and leaves the applied coefficient
    // alone.
    const uint64_t applied = gp_servo->appliedCoef;
    ptp_servo_holdover();
    EXPECT_EQ(TakeAnalysis(), "");
    EXPECT_EQ(gp_servo->appliedCoef, applied);
}

TEST_F(PtpServo, HoldoverAppliesTheMeanOfTheLockedSamples)
{
    LockInStage(0, 2000);
    (void)Sample(1000);
    (void)Sample(500);
    std::vector<uint64_t> stored;
    for (uint32_t i = 0; i < gp_servo->holdover.index; ++i) {
        stored.push_back(gp_servo->holdover.entry[i]);
    }
    ASSERT_EQ(stored.size(), 3U);
    // Holdover entries are in units of 2^-30; shifting left by 20 puts their mean into the 2^50
    // scale.
    const uint64_t mean = ((stored[0] + stored[1] + stored[2]) / 3) << 20;
    TakeAnalysis();
    PtpLogCapture log(1);
    ptp_servo_holdover();
    const std::string line = TakeAnalysis();
    EXPECT_EQ(line.rfind("hold:3,0,0," + Real(gp_servo->baseCoef) + ",", 0), 0U) << line;
    EXPECT_NEAR(static_cast<double>(gp_servo->appliedCoef), static_cast<double>(mean), 1e-9 * UNITY);
    EXPECT_TRUE(log.Contains("[LIBPTP](LOG)     [Holdover Start] sample_num=3\n"));
    EXPECT_EQ(gp_servo->state, PTP_SERVO_LOCKED);
}

TEST_F(PtpServo, ParametersAreRefusedAsTheirLimitsSay)
{
    ptp_servo_param_t param;
    ptp_servo_get_parameter(&param);
    EXPECT_EQ(param.stage[1].stageDurationMs, 30000U);
    EXPECT_EQ(param.stage[2].jumpLimitNs, 3000U);
    EXPECT_EQ(param.stage[0].ki, 1500U);
    EXPECT_EQ(param.lockLimitNs, 10000000U);
    EXPECT_EQ(param.holdoverSamples, 900U);

    // 230401 is one past the accepted maximum of 230400; calibrationNs is stored before that
    // refusal while holdoverSamples and kp keep their old values.
    param.holdoverSamples = 230401;
    param.calibrationNs = -40;
    param.stage[0].kp = 7;
    EXPECT_EQ(ptp_servo_set_parameter(&param), -5);
    ptp_servo_param_t after;
    ptp_servo_get_parameter(&after);
    EXPECT_EQ(after.calibrationNs, -40) << "stored before the refusal";
    EXPECT_EQ(after.holdoverSamples, 900U);
    EXPECT_EQ(after.stage[0].kp, 100U);

    param.holdoverSamples = 230400;
    param.stage[0].maxCoefStep = 3;
    EXPECT_EQ(ptp_servo_set_parameter(&param), 0);
    ptp_servo_get_parameter(&after);
    EXPECT_EQ(after.holdoverSamples, 230400U);
    EXPECT_EQ(after.stage[0].kp, 7U);
    EXPECT_EQ(after.stage[0].maxCoefStep, 3U);

    // Stage index 5 is refused with -5 for both switches; 4 is accepted for averaging.
    EXPECT_EQ(ptp_servo_enable_ki_coef(5, 0), -5);
    EXPECT_EQ(ptp_servo_enable_avg_coef(5, 1), -5);
    EXPECT_EQ(ptp_servo_enable_avg_coef(4, 1), 0);
}

TEST_F(PtpServo, StepLimitHoldsTheAppliedCoefficientBack)
{
    ptp_servo_param_t param;
    ptp_servo_get_parameter(&param);
    param.stage[0].maxCoefStep = 64; // 64 x 2^-30 per sample
    ASSERT_EQ(ptp_servo_set_parameter(&param), 0);
    const uint64_t applied = gp_servo->appliedCoef;
    ASSERT_EQ(applied, UNITY);
    Times(0, 0);
    ASSERT_EQ(Sample(5000), 0);
    // y0 = 5000 x 256 / 1024 = 1250; the law wants 1250 x (24000 + 102400) below unity.
    const uint64_t wanted = UNITY - 1250ULL * (24000 + 102400);
    // A step of 64 x 2^-30 is 64 << 20 in the 2^50 scale; event 22 reports the wanted and the
    // limited value in units of 2^-30 (shifted right by 20).
    const uint64_t limited = UNITY - (64ULL << 20);
    EXPECT_NEAR(static_cast<double>(gp_servo->appliedCoef), static_cast<double>(limited), 1e-9 * UNITY);
    EXPECT_EQ(m_Events.Of(EVENT_LIMITED),
              (std::vector<PtpEventLog::Event_t>{
                  {EVENT_LIMITED, static_cast<uint32_t>(wanted >> 20), static_cast<uint32_t>(limited >> 20)}}));
}

TEST_F(PtpServo, CalibrationIsAddedBeforeTheLockDecision)
{
    ptp_servo_param_t param;
    ptp_servo_get_parameter(&param);
    param.calibrationNs = -1000;
    param.lockLimitNs = 500;
    ASSERT_EQ(ptp_servo_set_parameter(&param), 0);
    // Calibration is added first: 1400 - 1000 = 400 is within the 500 ns lock limit, so it locks
    // rather than steps.
    EXPECT_EQ(Sample(1400), 0) << "1400 - 1000 is within the lock limit";
    EXPECT_EQ(gp_servo->state, PTP_SERVO_LOCKED);
    EXPECT_EQ(TakeAnalysis().rfind("stage:0,400,", 0), 0U);
}

TEST_F(PtpServo, StartAndMasterResetToUnlocked)
{
    LockInStage(0, 3000);
    ASSERT_NE(gp_servo->appliedCoef, UNITY);
    // Entering LISTENING resets the servo to unlocked at unity, prints an init line and restarts
    // the device time at 0.
    PtpStackRig::Enter(PTP_STATE_LISTENING);
    EXPECT_EQ(gp_servo->state, PTP_SERVO_UNLOCKED);
    EXPECT_EQ(gp_servo->appliedCoef, UNITY);
    EXPECT_EQ(TakeAnalysis().rfind("init,0,0,1.000000000000000,1.000000000000000\n", 0), 0U);
    EXPECT_LT(EpochNs(), 1000) << "the device time starts again at 0";

    LockInStage(0, 3000);
    // slaveOnly is cleared so MASTER can be entered; entering it resets the servo the same way.
    gp_defaultDS->slaveOnly = 0;
    PtpStackRig::Enter(PTP_STATE_MASTER);
    EXPECT_EQ(gp_servo->state, PTP_SERVO_UNLOCKED);
    EXPECT_EQ(gp_servo->appliedCoef, UNITY);
}

TEST_F(PtpServo, HoldoverRingLongerThanASixteenBitIndexStillCountsEverySample)
{
    ptp_servo_param_t param;
    ptp_servo_get_parameter(&param);
    param.holdoverSamples = 70000;
    ASSERT_EQ(ptp_servo_set_parameter(&param), 0);
    LockInStage(0);
    // One lock sample plus 65539 here makes 65540; a 16-bit count would have wrapped to 4.
    for (int i = 1; i < 65540; ++i) {
        ASSERT_EQ(Sample(0), 0);
    }
    TakeAnalysis();
    ptp_servo_holdover();
    EXPECT_EQ(TakeAnalysis().rfind("hold:65540,0,0,", 0), 0U);
}

TEST_F(PtpServo, FreeRunAppliesUnityAndKeepsTheState)
{
    LockInStage(0, 3000);
    PtpLogCapture log(1);
    ptp_servo_freerun();
    // Free run applies unity but keeps the base coefficient and the LOCKED state.
    EXPECT_EQ(TakeAnalysis(), "freerun,0,0," + Real(gp_servo->baseCoef) + ",1.000000000000000\n");
    EXPECT_EQ(gp_servo->appliedCoef, UNITY);
    EXPECT_EQ(gp_servo->state, PTP_SERVO_LOCKED);
    EXPECT_TRUE(log.Contains("[LIBPTP](LOG)     [Freerun Start]\n"));
}

TEST_F(PtpServo, AveragingTakesTheBaseFromTheFrequencySamples)
{
    ASSERT_EQ(ptp_servo_enable_avg_coef(0, 1), 0);
    LockInStage(0);
    const int64_t second = static_cast<int64_t>(NS_PER_S);
    // The master's second lasts 1.00002 s of the slave's, then 1.00004 s: mean 1.00003.
    Times(second, second - 20000);
    Times(2 * second, 2 * second - 60000);
    ASSERT_EQ(gp_servo->freq.index, 2U);
    PtpLogCapture log(4);
    ASSERT_EQ(Sample(0), 0);
    const double base = static_cast<double>(gp_servo->baseCoef) / static_cast<double>(UNITY);
    EXPECT_NEAR(base, 1.00003, 1e-8);
    EXPECT_TRUE(log.Contains("[LIBPTP](INFO)    [Avg Coef (i=2)] ")) << log.Text();
}

} // namespace

} // namespace PtpServoTestFile
