// The PTP timer block driver on the recording window: the register sequences of the epoch set,
// add and ratio, timer selection and tuning, capture, hard alignment and slewing with each of
// its codes, the refusals with their standard-output texts, failing callbacks and an
// uninitialised class; the ratio search and the RTP value of the next tick against exact
// fractions in Python (tests/ptp_stack/ptp_oracle.py).
#include "ptp_stack/src/arch/ptp_api_class.h"

#include "support/FakeMemAdapter.h"
#include "support/PtpRegisterWindow.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace PtpApiClassTestFile {

using TestSupport::FakeMemAdapter;
using TestSupport::PtpRegisterWindow;
using TestSupport::StdoutOf;

namespace {

// The block's offset in the window. The addresses in the expectations are BASE plus a register
// offset; 0x90A24, for example, is BASE + 0x24.
constexpr uint32_t BASE = 0x90A00;
// A timer period of a whole number of nanoseconds keeps the scripted captures exact.
constexpr uint64_t PERIOD_NS = 6949;
// About 143906 Hz, the frequency whose period is exactly PERIOD_NS.
const double TIMER_HZ = 1e9 / PERIOD_NS;

// A timer as the scripted window shows it: each capture latch moves it one period on; the
// capture lies offsetNs after a tick and its label trails the next tick's value by lag.
struct ScriptedTimer_t {
    // The offset of the timer's register group from BASE: 0x90 for timer 0 and 0xD0 for timer 1 in
    // the fixture.
    uint32_t t;
    uint64_t firstTick = 1000;
    uint64_t offsetNs = 10;
    // With lag 1 the label is the tick just passed, with lag 0 it is the next tick, and each
    // further unit moves it one tick further back.
    uint32_t lag = 1;
    uint64_t latches = 0;

    // Example: before any latch this is (1000 + 0) x 6949 + 10 = 6949010 ns, which reads as 0 s
    // and 6949010 ns.
    uint64_t NowNs() const { return (firstTick + latches) * PERIOD_NS + offsetNs; }
};

class PtpApiClass : public ::testing::Test {
protected:
    // Initialised without a block-read callback, and with verbose off so that only tests that
    // switch it on compare printed text.
    void SetUp() override
    {
        m_Api.init(PtpRegisterWindow::Read, PtpRegisterWindow::Write, BASE);
        m_Api.set_verbose(false);
    }

    // Keeps only the writes from the log; the expectations below name writes only.
    std::vector<FakeMemAdapter::Access_t> Writes() const
    {
        std::vector<FakeMemAdapter::Access_t> writes;
        for (const auto& a : m_Callbacks.Log()) {
            if (a.kind == FakeMemAdapter::KIND_WRITE) {
                writes.push_back(a);
            }
        }
        return writes;
    }

    // For t = 0x90 the handlers sit on BASE + 0x8C (the capture latch), 0x84 and 0x88 (the
    // capture's seconds and nanoseconds), 0xA0 (the label) and 0xA4 (the phase). They hold s by
    // reference, so s must outlive the window's use of them, as the fixture's own timers do.
    void Script(ScriptedTimer_t& s)
    {
        m_Window.OnWrite(BASE + s.t - 0x04, [&s](uint32_t v) {
            // Only a write of 1 counts, so a 1, 0 pulse moves the timer on by one period, not two.
            if (v == 1) {
                ++s.latches;
            }
        });
        m_Window.OnRead(BASE + s.t - 0x0C, [&s](uint32_t) { return static_cast<uint32_t>(s.NowNs() / 1000000000); });
        m_Window.OnRead(BASE + s.t - 0x08, [&s](uint32_t) { return static_cast<uint32_t>(s.NowNs() % 1000000000); });
        m_Window.OnRead(BASE + s.t + 0x10,
                        [&s](uint32_t) { return static_cast<uint32_t>(s.firstTick + s.latches + 1 - s.lag); });
        // The block takes a phase load at once; the register reads 0 again.
        const uint32_t phase = BASE + s.t + 0x14;
        m_Window.OnWrite(phase, [this, phase](uint32_t) { m_Window.Poke(phase, 0); });
    }

    // Epoch at 100 MHz, both timers on the scripted period, locked (which aligns them).
    void Lock()
    {
        Script(m_Timer0);
        Script(m_Timer1);
        // Set first: add_sub_epoch_time refuses to run until an increment has been set.
        ASSERT_EQ(m_Api.set_epoch_timer_increment(10), 0);
        ASSERT_EQ(m_Api.set_epoch_timer_freq(100000000.0, nullptr, nullptr), 0);
        for (int timer : {0, 1}) {
            ASSERT_EQ(m_Api.select_timer(timer), 0);
            ASSERT_EQ(m_Api.set_timer_freq(TIMER_HZ, false, true, nullptr, nullptr), 0);
        }
        // Locking retunes and aligns both timers, reading the scripted captures as it does.
        m_Api.set_lock_status(1);
        m_Callbacks.ClearLog();
    }

    FakeMemAdapter m_Window;
    PtpRegisterWindow m_Callbacks{m_Window};
    ptp_api_class m_Api;
    // Aggregate initialisation sets only t; the other fields keep their defaults.
    ScriptedTimer_t m_Timer0{0x90};
    ScriptedTimer_t m_Timer1{0xD0};
};

// The pulse the driver writes after loading values: 0, 1, 0 to one register.
std::vector<FakeMemAdapter::Access_t> Strobe(uint32_t address)
{
    return {FakeMemAdapter::W(address, 0), FakeMemAdapter::W(address, 1), FakeMemAdapter::W(address, 0)};
}

std::vector<FakeMemAdapter::Access_t> Concat(std::vector<FakeMemAdapter::Access_t> a,
                                             const std::vector<FakeMemAdapter::Access_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(PtpApiClass, EpochSetWritesNanosecondsThenSecondsThenStrobesAndRefusesAWholeSecond)
{
    // Nanoseconds are written first, then seconds, and the strobe on 0x28 then takes both
    // together.
    EXPECT_EQ(m_Api.set_epoch_time(5, 999999999, false), 0);
    EXPECT_EQ(Writes(),
              Concat({FakeMemAdapter::W(0x90A24, 999999999), FakeMemAdapter::W(0x90A20, 5)}, Strobe(0x90A28)));
    m_Callbacks.ClearLog();
    int rc = 0;
    // 1000000000 ns is refused with 1 before any write is made; a whole second belongs in the
    // seconds field.
    EXPECT_EQ(StdoutOf([&] { rc = m_Api.set_epoch_time(5, 1000000000, false); }),
              "ERROR: Maximum nanosecond set value is 999999999\n");
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(PtpApiClass, EpochAddTakesOneIncrementMoreAndCarriesAtAWholeSecond)
{
    int rc = 0;
    // A fresh object has no increment yet, so the add is refused and nothing is written.
    EXPECT_EQ(StdoutOf([&] { rc = m_Api.add_sub_epoch_time(1, 0); }),
              "ERROR: Attempted to add / subtract epoch time value before epoch counter increment set. Rather use "
              "'set_epoch_time' function.");
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(Writes().empty());

    // The increment is added to the nanoseconds only, and a sum that reaches 1e9 carries one
    // second. Negative values are written as two's complement in each field, without borrowing
    // between the fields.
    const struct {
        int32_t seconds;
        int32_t nanoseconds;
        int increment;
        uint32_t writtenSeconds;
        uint32_t writtenNanoseconds;
    } cases[] = {
        {1, 999999990, 10, 2, 0},         // exactly a whole second carries
        {1, 999999989, 10, 1, 999999999}, // just below stays
        {0, 999999999, 255, 1, 254},
        {-1, -500, 10, 0xFFFFFFFF, 0xFFFFFE16},      // -490 ns
        {-3, -999999999, 1, 0xFFFFFFFD, 0xC4653602}, // -999999998 ns
    };
    for (const auto& c : cases) {
        // Each case sets its own increment, so earlier cases leave no trace in the next one.
        ASSERT_EQ(m_Api.set_epoch_timer_increment(c.increment), 0);
        m_Callbacks.ClearLog();
        EXPECT_EQ(m_Api.add_sub_epoch_time(c.seconds, c.nanoseconds), 0);
        EXPECT_EQ(Writes(), Concat({FakeMemAdapter::W(0x90A40, c.writtenSeconds),
                                    FakeMemAdapter::W(0x90A44, c.writtenNanoseconds)},
                                   Strobe(0x90A48)))
            << c.seconds << " s " << c.nanoseconds << " ns + " << c.increment;
    }
}

TEST_F(PtpApiClass, IncrementsOutsideOneTo255AreRefused)
{
    for (int ns : {0, 256, -1}) {
        int rc = 0;
        EXPECT_EQ(StdoutOf([&] { rc = m_Api.set_epoch_timer_increment(ns); }),
                  "ERROR: Tried to set " + std::to_string(ns) + "ns. Min is 1ns, max is 255ns.\n");
        EXPECT_EQ(rc, 1);
    }
    m_Api.set_verbose(true);
    int rc = 1;
    // The previous value is 0 because every refusal above left the increment unset.
    EXPECT_EQ(StdoutOf([&] { rc = m_Api.set_epoch_timer_increment(255); }),
              "INFO: set_epoch_timer_increment (255 ns) (was 0).\n");
    EXPECT_EQ(rc, 0);
}

TEST_F(PtpApiClass, HundredMegahertzIsOneHalfWithoutErrorAndUnlockedTimersStayUntouched)
{
    double actual = 0, error = 1;
    m_Api.set_verbose(true);
    // 100 MHz against the 200 MHz reference is exactly 1/2: M = 1 goes to 0x30 and N = 2 to 0x34,
    // then the strobe follows, and the error is zero.
    const std::string out = StdoutOf([&] { EXPECT_EQ(m_Api.set_epoch_timer_freq(100000000.0, &actual, &error), 0); });
    EXPECT_EQ(actual, 100000000.0);
    EXPECT_EQ(error, 0.0);
    EXPECT_EQ(Writes(), Concat({FakeMemAdapter::W(0x90A30, 1), FakeMemAdapter::W(0x90A34, 2)}, Strobe(0x90A38)));
    EXPECT_NE(out.find("INFO: (     0 00:00:00) set_epoch_timer_freq (Req = 100000000.000000 (1 / 2)) Ref = "
                       "200000000.000000, => 100000000.000000, error = 0.000000.\n"),
              std::string::npos)
        << out;
    // With verbose on, the call also warns about locking the timers to the epoch while the epoch
    // is unlocked, yet still returns 0.
    EXPECT_NE(out.find("WARNING: set_timer_freq: Tried to lock timer to epoch frequency while epoch timer unlocked."),
              std::string::npos)
        << out;

    m_Callbacks.ClearLog();
    int rc = 0;
    // A request above the reference is refused before any write is made.
    EXPECT_EQ(StdoutOf([&] { rc = m_Api.set_epoch_timer_freq(200000001.0, &actual, &error); }),
              "ERROR: Requested frequency of 200000001.000000 must be lower than reference frequency of "
              "200000000.000000.\n");
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(PtpApiClass, TimerSelectionAcceptsOnlyTimersInIndependentMode)
{
    int rc = 0;
    // Timer number 2 is refused with 1.
    EXPECT_EQ(StdoutOf([&] { rc = m_Api.select_timer(2); }),
              "ERROR: Invalid timer number 2 selected. Valid range is 0-2.\n");
    EXPECT_EQ(rc, 1);
    m_Api.set_timer_mode(1, 1);
    // A timer that is not in mode 2 is refused with 2. set_timer_freq then fails with 1, because
    // no selection has succeeded yet.
    EXPECT_EQ(StdoutOf([&] { rc = m_Api.select_timer(1); }),
              "ERROR: RTP 48 Counter is not in independent mode (mode 2) - it is in mode 1. All other modes are "
              "depracated. Select mode 2.\n");
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(StdoutOf([&] { rc = m_Api.set_timer_freq(48000, false, false, nullptr, nullptr); }),
              "ERROR: set_timer_freq: Attempting to set timer frequency without timer selected.");
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(m_Api.select_timer(0), 0);
    EXPECT_EQ(StdoutOf([&] { rc = m_Api.set_timer_freq(250e6, false, false, nullptr, nullptr); }),
              "ERROR: set_timer_freq: Requested frequency of 250000000.000000 must be lower than reference frequency "
              "of 200000000.000000.\n");
    EXPECT_EQ(rc, 1);
    // Timer 0 is switched to mode 3 after it was selected, and set_timer_freq still catches it.
    m_Api.set_timer_mode(0, 3);
    EXPECT_EQ(
        StdoutOf([&] { rc = m_Api.set_timer_freq(90000, false, false, nullptr, nullptr); }),
        "ERROR: set_timer_freq[0]: requires independent_mode of 2 (other modes are depracated) - mode set to 3 \n");
    EXPECT_EQ(rc, 1);
    // Every refusal in this test happened before any write was made.
    EXPECT_TRUE(Writes().empty());
}

TEST_F(PtpApiClass, TimerTuningFollowsTheEpochCorrectionOnceLocked)
{
    ASSERT_EQ(m_Api.set_epoch_timer_increment(10), 0);
    // 100 MHz plus 1 ppm: the timers take over the same correction.
    ASSERT_EQ(m_Api.set_epoch_timer_freq(100000100.0, nullptr, nullptr), 0);
    ASSERT_EQ(m_Api.select_timer(0), 0);
    double actual = 0, error = 0;
    // With the second argument true, the call returns 1 while the epoch is unlocked.
    EXPECT_EQ(m_Api.set_timer_freq(90000, true, false, &actual, &error), 1); // unlocked
    // Locking reads the scripted captures, so the scripts are installed before set_lock_status.
    Script(m_Timer0);
    Script(m_Timer1);
    m_Api.set_lock_status(1);
    ASSERT_EQ(m_Api.select_timer(0), 0);
    m_Callbacks.ClearLog();
    // 90 kHz takes on the same 1 ppm: 90000 x (1 + 1e-6) = 90000.09 Hz. This is checked both from
    // the written M/N over the 200 MHz reference and from actual, to 1e-9 relative.
    EXPECT_EQ(m_Api.set_timer_freq(90000, true, false, &actual, &error), 0);
    const auto m = m_Callbacks.WritesTo(0x90A90), n = m_Callbacks.WritesTo(0x90A94);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_NEAR(200e6 * m[0] / n[0], 90000.09, 90000.09 * 1e-9);
    EXPECT_NEAR(actual, 90000.09, 90000.09 * 1e-9);
    // M and N, at 0x90 and 0x94, take effect through one pulse on 0x98.
    EXPECT_EQ(m_Callbacks.WritesTo(0x90A98), (std::vector<uint32_t>{0, 1, 0}));
}

TEST_F(PtpApiClass, ATimerPeriodIsAWholeNumberOfReferenceCycles)
{
    // Each period is rounded to the nearest whole number of 200 MHz cycles: 200e6 / 90000 = 2222.2
    // gives 2222, and 200e6 / 48000 = 4166.7 gives 4167.
    const struct {
        double hz;
        uint32_t cycles;
    } cases[] = {{90000, 2222}, {48000, 4167}};
    for (const auto& c : cases) {
        uint32_t time = 0, phase = 0;
        double error = 1;
        // At the epoch's start a tick is due: the next one is a whole period away.
        EXPECT_EQ(m_Api.calc_rtp_val_phase(0, 0, c.hz, &time, &phase, &error), 0);
        EXPECT_EQ(time, 1u);
        EXPECT_EQ(phase, c.cycles) << c.hz;
        EXPECT_EQ(error, 0.0);
    }
    uint32_t time = 7, phase = 7;
    double error = 7;
    // A zero frequency is refused with 1, and time is set to 0.
    EXPECT_EQ(m_Api.calc_rtp_val_phase(1, 0, 0.0, &time, &phase, &error), 1);
    EXPECT_EQ(time, 0u);
}

TEST_F(PtpApiClass, SlewCodesFollowTheDifferenceBetweenLabelAndEpoch)
{
    Lock();
    // With the capture 10 ns after a tick, lag 1 gives the 9 ns case. Lag 2 moves the label one
    // tick back (6949 + 9 = 6958 ns), and lag 0 moves it one tick ahead (6949 - 9 = 6940 ns). Lag
    // 101 is about 100 periods, far past 100000 ns. The codes are 0 for slewed, 1 for excessive, 2
    // for an adjustment already running, 4 for a maximum that is too large, and 6 for nothing to
    // do.
    const struct {
        const char* label;
        uint32_t lag;
        uint32_t status;
        int maxNs;
        int code;
    } cases[] = {
        {"9 ns is no adjustment", 1, 0, 100000, 6},    {"6958 ns is slewed", 2, 0, 100000, 0},
        {"6940 ns behind is slewed", 0, 0, 100000, 0}, {"above the maximum", 101, 0, 100000, 1},
        {"an adjustment runs", 2, 1, 100000, 2},       {"maximum above a second", 2, 0, 1000000001, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        m_Timer0.lag = c.lag;
        // A status of 1 at 0xAC makes the call return 2 and write nothing.
        m_Window.Poke(0x90AAC, c.status);
        ASSERT_EQ(m_Api.select_timer(0), 0);
        m_Callbacks.ClearLog();
        // The output is captured so the debug line can be checked; an EXPECT inside the lambda
        // still counts against this test.
        std::string out = StdoutOf([&] { EXPECT_EQ(m_Api.adjust_timer_offset(c.maxNs), c.code); });
        if (c.code == 0) {
            const auto m = m_Callbacks.WritesTo(0x90AB0), n = m_Callbacks.WritesTo(0x90AB4);
            ASSERT_EQ(m.size(), 1u);
            ASSERT_EQ(n.size(), 1u);
            // Each period is shortened or lengthened by the step until the difference is gone.
            const double d = c.lag == 0 ? 6940.0 : 6958.0;
            // Worked for 6958 ns: 6958 / 256 = 27.18 exceeds 6949 / 256 = 27.14453125, so the step
            // is capped there, and the count written to 0xBC is 6958 / 27.14453125 = 256.3,
            // truncated to 256. For 6940 ns the step is 27.109375 and the count exactly 256.
            const double step = std::min(d / 256, 6949.0 / 256);
            // Lag 0 lengthens each period by the step and lag 2 shortens it. The new rate is
            // checked through M/N at 0xB0 and 0xB4, to 1e-8 relative.
            const double period = c.lag == 0 ? PERIOD_NS + step : PERIOD_NS - step;
            EXPECT_NEAR(200e6 * m[0] / n[0], 1e9 / period, 1e9 / period * 1e-8);
            EXPECT_EQ(m_Callbacks.WritesTo(0x90ABC), (std::vector<uint32_t>{static_cast<uint32_t>(d / step)}));
            EXPECT_EQ(m_Callbacks.WritesTo(0x90AB8), (std::vector<uint32_t>{0, 1, 0}));
        } else {
            EXPECT_TRUE(m_Callbacks.WritesTo(0x90AB8).empty());
        }
        if (c.code == 4) {
            EXPECT_EQ(out, "ERROR: Max time difference of 1000000001 ns is too large.\n");
        } else if (c.code != 2) {
            // Every case except those with codes 2 and 4 prints a line starting with this prefix.
            EXPECT_EQ(out.rfind("DEBUG: adjust_timer_offset: TimerFreq ", 0), 0u) << out;
        }
    }
    // With the status cleared and the lock dropped, the call returns 3; an object that was never
    // initialised returns 5.
    m_Window.Poke(0x90AAC, 0);
    m_Api.set_lock_status(0);
    ASSERT_EQ(m_Api.select_timer(0), 0);
    EXPECT_EQ(m_Api.adjust_timer_offset(100000), 3);
    ptp_api_class fresh;
    EXPECT_EQ(fresh.adjust_timer_offset(100000), 5);
}

TEST_F(PtpApiClass, AdjustAllPacksBothCodesAndAlignsATimerTooFarOffHard)
{
    Lock();
    // Timer 0 is far off (code 1), and timer 1 needs no adjustment (code 6).
    m_Timer0.lag = 101;
    m_Timer1.lag = 1;
    const uint32_t offsetBefore = m_Window.Peek(0x90A9C);
    m_Api.set_verbose(true);
    int code = 0;
    const std::string out = StdoutOf([&] { code = m_Api.adjust_all_timer_offsets(100000, 0x3); });
    // Timer 0's code sits in the third byte and timer 1's in the second, as 0x01 and 0x06, with
    // the low byte 0.
    EXPECT_EQ(code, 0x010600);
    // The next tick is 101 values ahead of the label: the offset takes them, the phase is loaded.
    EXPECT_EQ(m_Callbacks.WritesTo(0x90A9C), (std::vector<uint32_t>{offsetBefore + 101}));
    // 1388 cycles of the 200 MHz reference are 6940 ns.
    EXPECT_EQ(m_Callbacks.WritesTo(0x90AA4), (std::vector<uint32_t>{0x80000000U | 1388}));
    // 0xDC is timer 1's counterpart of 0x9C: each is its timer's t plus 0x0C.
    EXPECT_TRUE(m_Callbacks.WritesTo(0x90ADC).empty()) << "timer 1 needed no alignment";
    EXPECT_NE(out.find("INFO: (     0 00:00:00) Timer 0 Adjust returned 1 (ERROR: Excessive Offset).\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("INFO: (     0 00:00:00) Timer 1 Adjust returned 6 (No Adjust needed).\n"), std::string::npos)
        << out;
}

TEST_F(PtpApiClass, APendingPhaseLoadMovesTheCaptureBackByItsCycles)
{
    Lock();
    m_Timer0.lag = 1;
    ASSERT_EQ(m_Api.select_timer(0), 0);
    // Still pending: the tick is 1388 cycles (6940 ns) before the captured instant.
    m_Window.Poke(0x90AA4, 0x80000000U | 1388);
    m_Callbacks.ClearLog();
    const uint32_t offsetBefore = m_Window.Peek(0x90A9C);
    EXPECT_EQ(m_Api.setup_timer_ofs_phase(), 0);
    // 10 ns after a tick less 6940 ns is 19 ns after the tick before: one value less, 4 cycles.
    EXPECT_EQ(m_Callbacks.WritesTo(0x90A9C), (std::vector<uint32_t>{offsetBefore}));
    // The 6930 ns to the next tick, at 5 ns per cycle, give 1386.
    EXPECT_EQ(m_Callbacks.WritesTo(0x90AA4), (std::vector<uint32_t>{0x80000000U | 1386}));
}

TEST_F(PtpApiClass, LockingRetunesAndAlignsBothTimers)
{
    // Neither timer was selected or tuned beforehand: locking sets both to their nominal rates by
    // itself.
    Script(m_Timer0);
    Script(m_Timer1);
    ASSERT_EQ(m_Api.set_epoch_timer_increment(10), 0);
    ASSERT_EQ(m_Api.set_epoch_timer_freq(100000000.0, nullptr, nullptr), 0);
    m_Callbacks.ClearLog();
    m_Api.set_lock_status(1);
    EXPECT_EQ(m_Api.get_lock_status(), 1u);
    // Nominal 90 and 48 kHz: 9/20000 and 3/12500 of the reference.
    EXPECT_EQ(m_Callbacks.WritesTo(0x90A90), (std::vector<uint32_t>{9}));
    EXPECT_EQ(m_Callbacks.WritesTo(0x90A94), (std::vector<uint32_t>{20000}));
    EXPECT_EQ(m_Callbacks.WritesTo(0x90AD0), (std::vector<uint32_t>{3}));
    EXPECT_EQ(m_Callbacks.WritesTo(0x90AD4), (std::vector<uint32_t>{12500}));
    // A 1, 0 pair on each timer's latch, which Script counts as one latch.
    EXPECT_EQ(m_Callbacks.WritesTo(0x90A8C), (std::vector<uint32_t>{1, 0})) << "timer 0 captured once";
    EXPECT_EQ(m_Callbacks.WritesTo(0x90ACC), (std::vector<uint32_t>{1, 0})) << "timer 1 captured once";
    // One phase load per timer: 0xA4 for timer 0 and 0xE4 for timer 1.
    EXPECT_EQ(m_Callbacks.WritesTo(0x90AA4).size(), 1u);
    EXPECT_EQ(m_Callbacks.WritesTo(0x90AE4).size(), 1u);
}

TEST_F(PtpApiClass, FailingCallbacksGiveCodesAndNeverLoop)
{
    Lock();
    m_Callbacks.FailWrites(true);
    // Each of these setters returns 1 when a write fails.
    EXPECT_EQ(m_Api.set_epoch_time(1, 2, false), 1);
    EXPECT_EQ(m_Api.add_sub_epoch_time(1, 2), 1);
    EXPECT_EQ(m_Api.set_epoch_timer_freq(100000000.0, nullptr, nullptr), 1);
    ASSERT_EQ(m_Api.select_timer(0), 0);
    EXPECT_EQ(m_Api.setup_timer_ofs_phase(), 1);
    m_Callbacks.FailWrites(false);
    m_Callbacks.FailReads(true);
    // With reads failing, the offset adjustment returns 3.
    EXPECT_EQ(m_Api.adjust_timer_offset(100000), 3);
    EXPECT_EQ(m_Api.setup_timer_ofs_phase(), 1);
    // Reads of 0xDEADDEAD agree with each other: the seconds read ends at once.
    EXPECT_EQ(m_Api.get_ptp_seconds(), 0xDEADDEADu);
}

TEST(PtpApiClassUninitialised, AccessesWarnAndFail)
{
    ptp_api_class api;
    uint32_t value = 0;
    int rc = 0;
    // The read fails with -1 and fills the output with 0xDEADDEAD.
    EXPECT_EQ(StdoutOf([&] { rc = api.int_read_reg(0x50, &value); }),
              "WARNING: Attempting Read in uninitailized API (ptp_api_class)");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(value, 0xDEADDEADu);
    EXPECT_EQ(StdoutOf([&] { rc = api.int_write_reg(0x20, 1); }),
              "WARNING: Attempting Write in uninitailized API (ptp_api_class)");
    EXPECT_EQ(rc, -1);
    api.set_verbose(false);
    std::string fiveWarnings;
    for (int i = 0; i < 5; ++i) { // nanoseconds, seconds and the three strobe writes
        fiveWarnings += "WARNING: Attempting Write in uninitailized API (ptp_api_class)";
    }
    // All five writes are attempted even though each one fails, and the call then returns 1.
    EXPECT_EQ(StdoutOf([&] { rc = api.set_epoch_time(1, 0, false); }), fiveWarnings);
    EXPECT_EQ(rc, 1);
}

TEST(PtpApiClassText, SecondsReadAsDaysHoursMinutesSeconds)
{
    // Days come in a six-wide field, then hh:mm:ss. 90061 = 86400 + 3600 + 60 + 1, and 4294967295
    // s is 49710 days plus 23295 s, which is 06:28:15.
    EXPECT_STREQ(ptp_api_class::display_seconds(0), "     0 00:00:00");
    EXPECT_STREQ(ptp_api_class::display_seconds(90061), "     1 01:01:01");
    EXPECT_STREQ(ptp_api_class::display_seconds(0xFFFFFFFF), " 49710 06:28:15");
}

// Passes the exact bit pattern, so the script sees the very same double with no decimal rounding
// in between; 16 hex digits plus the terminator need 17 chars.
std::string DoubleHex(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// Writes the input into a temporary root, runs ptp_oracle.py with the mode and that file, and
// returns the output split into lines. Failures are only EXPECTed, so whatever was read is still
// returned and the caller's size check stops the comparison.
std::vector<std::string> Oracle(const std::string& mode, const std::string& input)
{
    TestSupport::TempRoot root;
    EXPECT_TRUE(root.LinkHostProgram("python3")) << "python3 is missing (scripts/setup installs it)";
    const std::string path = root.WriteFile("/tmp/ptp-oracle-" + mode, input);
    std::string output;
    EXPECT_EQ(0, XP::CProgramRunner::Run({"python3", SOLLWIND_SOURCE_DIR "/tests/ptp_stack/ptp_oracle.py", mode, path},
                                         &output));
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(PtpApiClassOracle, RatiosAreTheFirstConvergentWithinTwoToTheMinus32)
{
    // Includes the ratios used elsewhere in these tests, among them the slewed scripted period
    // 6949 - 27.14453125 ns (the capped step above), and the edges 0, 1 and 1e-9.
    const double values[] = {0.5,
                             90000 / 200e6,
                             48000 / 200e6,
                             100000000 * (1 + 40e-6) / 200e6,
                             100000000 * (1 - 3.3e-7) / 200e6,
                             1.0 / 3,
                             0.123456789,
                             44100 / 200e6,
                             1e9 / 6949 / 200e6,
                             (1e9 / (6949 - 27.14453125)) / 200e6,
                             1.0,
                             0.0,
                             1e-9,
                             0.7071067811865476};
    std::string input;
    for (double v : values) {
        input += DoubleHex(v) + "\n";
    }
    const auto expected = Oracle("ratio", input);
    ASSERT_EQ(expected.size(), std::size(values));
    ptp_api_class api;
    api.set_verbose(false);
    for (size_t i = 0; i < std::size(values); ++i) {
        uint32_t m = 0, n = 0;
        double error = -1;
        // false means no requested N. The error must equal |m/n - v| recomputed here, exactly.
        api.double_to_ratio(values[i], false, 0.0, &m, &n, &error);
        EXPECT_EQ(std::to_string(m) + " " + std::to_string(n), expected[i]) << values[i];
        EXPECT_EQ(error, std::fabs(static_cast<double>(m) / n - values[i]));
        // The bound is relative, v / 2^32, so the value 0.0 must come out exact.
        EXPECT_LE(error, values[i] / 4294967296.0) << values[i];
    }
}

TEST(PtpApiClassOracle, RatiosScaleTowardsARequestedN)
{
    ptp_api_class api;
    api.set_verbose(true);
    // n carries the requested N in and the chosen N out.
    uint32_t m = 0, n = 100000;
    double error = 0;
    // 9/20000 scaled by floor(100000 / 20000 / 0.1) x 0.1 = 5.
    const std::string out = StdoutOf([&] { api.double_to_ratio(90000 / 200e6, true, 0.1, &m, &n, &error); });
    // 45/100000 equals 9/20000, so the printed difference is 0.
    EXPECT_EQ(m, 45u);
    EXPECT_EQ(n, 100000u);
    EXPECT_EQ(out, "INFO: N Val Diff percentage = 0.000000, req = 100000, gen = 100000\n");
    n = 3; // far below the convergent's N: a scale that leaves N at 0 is not applied
    api.double_to_ratio(90000 / 200e6, true, 0.1, &m, &n, &error);
    // The scale floor(3 / 20000 / 0.1) is 0, so the convergent itself comes back and replaces the
    // requested 3.
    EXPECT_EQ(m, 9u);
    EXPECT_EQ(n, 20000u);
}

TEST(PtpApiClassOracle, RtpValuesAndPhasesMatchExactFractions)
{
    // 5555 and 5556 ns lie on either side of half a 90 kHz period (11111.1 ns). 4294967295 s with
    // 999999999 ns is the largest instant these fields can hold. 6949010 ns at 1e9/6949 Hz is the
    // scripted timer's first capture, and 90000.09 Hz is the locked 90 kHz rate.
    const struct {
        uint32_t seconds;
        uint32_t nanoseconds;
        double hz;
    } cases[] = {
        {0, 0, 90000},
        {0, 5555, 90000},
        {0, 5556, 90000},
        {1, 0, 48000},
        {1765432109, 123456789, 90000},
        {1765432109, 999999999, 48000},
        {4294967295, 999999999, 90000},
        {12345, 678, 44100},
        {0, 6949010, 1e9 / 6949},
        {1000, 1, 1e9 / 6949},
        {86400, 11111, 90000.09},
    };
    std::string input;
    for (const auto& c : cases) {
        // One line per case: seconds, nanoseconds, and the frequency's bits.
        input += std::to_string(c.seconds) + " " + std::to_string(c.nanoseconds) + " " + DoubleHex(c.hz) + "\n";
    }
    const auto expected = Oracle("rtp", input);
    ASSERT_EQ(expected.size(), std::size(cases));
    ptp_api_class api;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        uint32_t time = 0, phase = 0;
        double error = 0;
        ASSERT_EQ(api.calc_rtp_val_phase(c.seconds, c.nanoseconds, c.hz, &time, &phase, &error), 0);
        std::istringstream fields(expected[i]);
        uint32_t oracleTime = 0, oraclePhase = 0;
        double oracleError = 0;
        fields >> oracleTime >> oraclePhase >> oracleError;
        // Time and phase must match exactly; the error only to within 1e-6.
        EXPECT_EQ(time, oracleTime) << expected[i];
        EXPECT_EQ(phase, oraclePhase) << expected[i];
        EXPECT_NEAR(error, oracleError, 1e-6) << expected[i];
    }
}

} // namespace

} // namespace PtpApiClassTestFile
