// The PTP timer block model on a test-driven clock: the epoch follows M/N and the oscillator
// error exactly, set and add strobes act on their edge, the seconds and their companion word,
// RTP timer captures advance with the timer's ratio and offset, a phase load, the range it
// claims in the logic window and its factory; then the timer driver of the PTP stack on it.
#include "simlogic/PtpTimerBlock.h"
#include "simlogic/RealtimeClock.h"

#include "ptp_stack/src/arch/ptp_api_class.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "simlogic/SimClock.h"
#include "support/FakeMemAdapter.h"
#include "support/PtpRegisterWindow.h"
#include "support/StdoutCapture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace PtpTimerBlockTestFile {

using SimLogic::PtpTimerBlock;

namespace {

constexpr uint64_t NS = 1;
// One second in nanoseconds.
constexpr uint64_t S = 1000000000 * NS;

class SimPtpLogicTimerBlock : public ::testing::Test {
protected:
    void Strobe(uint32_t offset)
    {
        m_Block.Write(offset, 0);
        m_Block.Write(offset, 1);
        m_Block.Write(offset, 0);
    }
    // Seconds and nanoseconds are written first, then a strobe on 0x90A28 loads them.
    void SetEpoch(uint32_t seconds, uint32_t nanoseconds)
    {
        m_Block.Write(0x90A20, seconds);
        m_Block.Write(0x90A24, nanoseconds);
        Strobe(0x90A28);
    }
    uint64_t EpochNs()
    {
        const auto e = m_Block.Epoch();
        return e.seconds * S + e.nanoseconds;
    }

    // The source clock starts at 5 s; tests set the epoch themselves, so that start does not show.
    std::shared_ptr<SimLogic::SimClock> m_Clock = std::make_shared<SimLogic::SimClock>(5 * S);
    PtpTimerBlock m_Block{m_Clock};
};

TEST_F(SimPtpLogicTimerBlock, TheEpochFollowsMOverNAndTheOscillatorError)
{
    // The epoch runs at 2·M/N of the source rate, scaled by 1 plus the oscillator error. For
    // example, 50000001/100000000 gains 2e-8, which is 20 ns per second.
    const struct {
        const char* label;
        uint32_t m;
        uint32_t n;
        double oscillatorError;
        uint64_t advanceNs;
        uint64_t epochNs; // after the advance, from 0
    } cases[] = {
        {"nominal 1/2", 1, 2, 0, 3 * S, 3 * S},
        {"1/4 runs at half rate", 1, 4, 0, 2 * S, 1 * S},
        {"+40 ppm", 1, 2, 40e-6, 1 * S, 1 * S + 40000},
        {"-3.3 ppm", 1, 2, -3.3e-6, 10 * S, 10 * S - 33000},
        {"servo ratio 50000001/100000000", 50000001, 100000000, 0, 1 * S, 1 * S + 20},
        {"stopped with N 0", 1, 0, 0, 1 * S, 0},
        // Whole 10 ns cycles only: 25 ns of source time count two.
        {"partial cycles wait", 1, 2, 0, 25, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case takes its M and N with the 0x90A38 strobe, then zeroes the epoch so the
        // previous case does not carry over.
        m_Block.SetOscillatorError(c.oscillatorError);
        m_Block.Write(0x90A30, c.m);
        m_Block.Write(0x90A34, c.n);
        Strobe(0x90A38);
        SetEpoch(0, 0);
        m_Clock->Advance(c.advanceNs);
        EXPECT_EQ(EpochNs(), c.epochNs);
    }
}

TEST_F(SimPtpLogicTimerBlock, RatioAndSetTakeEffectOnlyOnTheStrobeEdge)
{
    SetEpoch(100, 500);
    // 0x90A50 holds the low 32 bits of the seconds and 0x90A54 the bits above them.
    EXPECT_EQ(m_Block.Read(0x90A50), 100u);
    EXPECT_EQ(m_Block.Read(0x90A54), 0u);
    m_Block.Write(0x90A30, 1);
    m_Block.Write(0x90A34, 4);
    m_Block.Write(0x90A20, 7);
    m_Clock->Advance(1 * S);
    EXPECT_EQ(EpochNs(), 101 * S + 500) << "M/N and the set value wait for their strobes";
    m_Block.Write(0x90A38, 1);
    // The level was already 1 after the first write, so only that first write counted as an edge.
    m_Block.Write(0x90A38, 1); // held high: one edge
    m_Clock->Advance(1 * S);
    // 1/4 is now in force, so the second of source time adds only half a second.
    EXPECT_EQ(EpochNs(), 101 * S + 500 + S / 2);
}

TEST_F(SimPtpLogicTimerBlock, AnAddStepsByTheValueLessTheIncrementOfItsCycle)
{
    SetEpoch(10, 0);
    const struct {
        int32_t seconds;
        int32_t nanoseconds;
        int64_t stepNs;
    } cases[] = {{2, 510, 2 * 1000000000LL + 500}, {-1, -490, -1000000000LL - 500}, {0, 10, 0}};
    for (const auto& c : cases) {
        const int64_t before = static_cast<int64_t>(EpochNs());
        // Negative parts go in as their two's complement bit patterns.
        m_Block.Write(0x90A40, static_cast<uint32_t>(c.seconds));
        m_Block.Write(0x90A44, static_cast<uint32_t>(c.nanoseconds));
        Strobe(0x90A48);
        EXPECT_EQ(static_cast<int64_t>(EpochNs()) - before, c.stepNs) << c.seconds << " s " << c.nanoseconds << " ns";
    }
}

TEST_F(SimPtpLogicTimerBlock, SecondsBeyond32BitsShowInTheCompanionWord)
{
    // 999999990 ns plus 10 ns carries into the seconds: 0xFFFFFFFF + 1 leaves the low word 0 and
    // the companion word 1.
    SetEpoch(0xFFFFFFFF, 999999990);
    m_Clock->Advance(10);
    EXPECT_EQ(m_Block.Read(0x90A50), 0u);
    EXPECT_EQ(m_Block.Read(0x90A54), 1u);
    EXPECT_EQ(m_Block.Epoch().seconds, 0x100000000ULL);
}

TEST_F(SimPtpLogicTimerBlock, CapturesAdvanceWithTheTimerRatioAndItsOffset)
{
    // Timer 0 at 9/20000 of 200 MHz = 90 kHz, timer 1 at 3/12500 = 48 kHz.
    m_Block.Write(0x90A90, 9);
    m_Block.Write(0x90A94, 20000);
    Strobe(0x90A98);
    m_Block.Write(0x90AD0, 3);
    m_Block.Write(0x90AD4, 12500);
    Strobe(0x90AD8);
    m_Block.Write(0x90A9C, 1000); // timer 0's timestamp offset
    SetEpoch(50, 0);
    m_Clock->Advance(2 * S + 7 * NS);
    // A rising edge latches the epoch and the captures for timer 0; 0x90ACC does the same for
    // timer 1.
    m_Block.Write(0x90A8C, 1);
    m_Block.Write(0x90ACC, 1);
    m_Clock->Advance(1 * S);
    // Epoch 50 s plus 2 s 7 ns gives 52 s. The 7 ns is less than one 10 ns cycle, so the
    // nanoseconds read 0, and the extra second advanced afterwards does not show.
    EXPECT_EQ(m_Block.Read(0x90A84), 52u) << "latched, not running";
    EXPECT_EQ(m_Block.Read(0x90A88), 0u);
    // 2 s at 90 kHz is 180000, plus the offset of 1000. Timer 1 gives 2 s at 48 kHz, which is
    // 96000.
    EXPECT_EQ(m_Block.Read(0x90AA0), 180000u + 1000u);
    EXPECT_EQ(m_Block.Read(0x90AE0), 96000u);
    EXPECT_EQ(m_Block.Read(0x90AEC), 0u) << "status: no adjustment runs";
    m_Block.Write(0x90A8C, 0);
    m_Block.Write(0x90A8C, 1);
    // A new edge latches 53 s and 3 s of ticks; TimerCount leaves out the offset.
    EXPECT_EQ(m_Block.Read(0x90A84), 53u);
    EXPECT_EQ(m_Block.Read(0x90AA0), 270000u + 1000u);
    EXPECT_EQ(m_Block.TimerCount(0), 270000u);
}

TEST_F(SimPtpLogicTimerBlock, APhaseLoadPutsTheNextTickThatManyReferenceCyclesAhead)
{
    m_Block.Write(0x90A90, 9);
    m_Block.Write(0x90A94, 20000);
    Strobe(0x90A98);
    m_Clock->Advance(5 * NS); // partway into a period
    const uint32_t before = m_Block.TimerCount(0);
    // Bit 31 requests a phase load of 100 cycles of 200 MHz, that is 500 ns; the register then
    // reads 0.
    m_Block.Write(0x90AA4, 0x80000000U | 100);
    EXPECT_EQ(m_Block.Read(0x90AA4), 0u);
    m_Clock->Advance(499 * NS);
    EXPECT_EQ(m_Block.TimerCount(0), before);
    // The tick comes exactly 500 ns after the load; after that, ticks come once per period.
    m_Clock->Advance(1 * NS);
    EXPECT_EQ(m_Block.TimerCount(0), before + 1);
    m_Clock->Advance(11111 * NS);
    EXPECT_EQ(m_Block.TimerCount(0), before + 1) << "a period is 11111.1 ns";
    m_Clock->Advance(1 * NS);
    EXPECT_EQ(m_Block.TimerCount(0), before + 2);
}

// The timer and the MAC block each claim their own register ranges inside the window.
TEST(SimPtpLogicWindow, TheBlocksClaimTheirRangesAndLeaveTheRestToTheWindow)
{
    TestSupport::FakeMemAdapter backing;
    SimLogic::LogicWindow window(backing);
    auto clock = std::make_shared<SimLogic::SimClock>();
    auto timer = std::make_shared<PtpTimerBlock>(clock);
    ASSERT_TRUE(window.Attach(timer));
    const SimLogic::ModelRegistry registry = SimLogic::ModelRegistry::BuiltIn();
    std::string error;
    std::shared_ptr<SimLogic::ILogicModel> mac = registry.Create("mac-timestamp", nlohmann::json::object(), error);
    ASSERT_TRUE(mac) << error;
    ASSERT_TRUE(window.Attach(mac));
    window.Write(0x90A20, 42);
    // A single write of 1 is a rising edge from 0, so the seconds load.
    window.Write(0x90A28, 1);
    EXPECT_EQ(window.Read(0x90A50), 42u);
    window.Write(0x905FC, 7);
    window.Write(0x909FC, 8);
    window.Write(0x90B00, 9);
    EXPECT_EQ(window.Read(0x905FC), 7u);
    // 0x909FC and 0x90B00 fall outside both claims, so only these two writes reach the backing.
    EXPECT_EQ(backing.Writes(),
              (std::vector<TestSupport::FakeMemAdapter::Access_t>{TestSupport::FakeMemAdapter::W(0x909FC, 8),
                                                                  TestSupport::FakeMemAdapter::W(0x90B00, 9)}));
}

TEST(SimPtpLogicFactory, TheTimerTakesAnOscillatorErrorInPartsPerBillion)
{
    const SimLogic::ModelRegistry registry = SimLogic::ModelRegistry::BuiltIn();
    std::string error;
    // A whole number of parts per billion is accepted; -40000 is -40 ppm.
    EXPECT_TRUE(registry.Create("ptp-timer", nlohmann::json{{"oscillator_ppb", -40000}}, error)) << error;
    EXPECT_FALSE(registry.Create("ptp-timer", nlohmann::json{{"oscillator_ppb", "fast"}}, error));
    EXPECT_EQ(error, "ptp-timer: \"oscillator_ppb\" must be a whole number of parts per billion");
}

// A lab unit starts its epoch near the machine's time, off by the offset, rather than at 0.
TEST(SimPtpLogicFactory, TheTimerStartsItsEpochAtTheClockPlusTheOffset)
{
    const SimLogic::ModelRegistry registry = SimLogic::ModelRegistry::BuiltIn();
    std::string error;
    for (const int64_t offset : {int64_t{5000000}, int64_t{-3000000000}}) {
        auto model = registry.Create("ptp-timer", nlohmann::json{{"offset_ns", offset}}, error);
        ASSERT_TRUE(model) << error;
        // A reference dynamic_cast throws if the registry made some other type.
        auto& timer = dynamic_cast<SimLogic::PtpTimerBlock&>(*model);
        const SimLogic::PtpTimerBlock::Epoch_t epoch = timer.Epoch();
        const int64_t realtime = static_cast<int64_t>(SimLogic::RealtimeClock().NowNs());
        // The gap between the epoch and the machine's realtime clock should match the requested
        // offset.
        const int64_t off = static_cast<int64_t>(epoch.seconds) * 1000000000 + epoch.nanoseconds - realtime;
        // The two readings are taken one after the other; a second covers any scheduling delay.
        EXPECT_NEAR(static_cast<double>(off), static_cast<double>(offset), 1e9) << offset;
    }
    // A string, a fraction and 86400000000000 ns (exactly 24 h) are refused, so a full day is
    // already out of range.
    for (const nlohmann::json& bad : {nlohmann::json("5ms"), nlohmann::json(1.5), nlohmann::json(86400000000000LL)}) {
        EXPECT_FALSE(registry.Create("ptp-timer", nlohmann::json{{"offset_ns", bad}}, error)) << bad;
        EXPECT_EQ(error, "ptp-timer: \"offset_ns\" must be a whole number of nanoseconds within a day");
    }
}

TEST_F(SimPtpLogicTimerBlock, TheStackDriverSetsStepsAndLocksTheBlock)
{
    TestSupport::FakeMemAdapter backing;
    SimLogic::LogicWindow window(backing);
    // The fixture owns the block; the window only borrows it.
    ASSERT_TRUE(window.Attach(std::shared_ptr<SimLogic::ILogicModel>(std::shared_ptr<void>(), &m_Block)));
    TestSupport::PtpRegisterWindow callbacks(window);
    ptp_api_class api;
    api.init(TestSupport::PtpRegisterWindow::Read, TestSupport::PtpRegisterWindow::Write, 0x90A00);
    api.set_verbose(false);
    m_Block.SetOscillatorError(40e-6);
    // 10 ns per cycle, the increment the block's whole cycles use.
    ASSERT_EQ(api.set_epoch_timer_increment(10), 0);
    ASSERT_EQ(api.set_epoch_time(1000, 0, false), 0);
    // Steer out the oscillator's 40 ppm: the epoch then keeps the source's pace.
    ASSERT_EQ(api.set_epoch_timer_freq(100000000.0 / (1 + 40e-6), nullptr, nullptr), 0);
    m_Clock->Advance(10 * S);
    // 10 s of source time from 1000 s gives 1010 s to within 100 ns once the 40 ppm is steered
    // out.
    EXPECT_NEAR(static_cast<double>(EpochNs()), 1010.0 * S, 100);
    ASSERT_EQ(api.add_sub_epoch_time(-5, -250), 0);
    EXPECT_NEAR(static_cast<double>(EpochNs()), 1005.0 * S - 250, 100);
    // 1005 s minus 250 ns is 1004 s 999999750 ns, so the whole seconds read 1004.
    EXPECT_EQ(api.get_ptp_seconds(), 1004u);

    // Locking aligns the 90 kHz timer to the epoch: its label is the epoch time in periods.
    api.set_lock_status(1);
    m_Clock->Advance(3 * S + 123456);
    ASSERT_EQ(api.select_timer(0), 0);
    uint32_t time = 0, phase = 0, label = 0;
    double rounding = 0;
    ASSERT_EQ(api.timer_set_adj_precalc(false, &time, &phase, &label, &rounding), 0);
    // The 90 kHz period is 11111.111 ns, so the epoch in periods is the label the timer should
    // carry.
    const uint32_t ideal = static_cast<uint32_t>(static_cast<uint64_t>(EpochNs() / 11111.111));
    EXPECT_NEAR(static_cast<double>(label), ideal, 2.0);
    int code = -1;
    (void)TestSupport::StdoutOf([&] { code = api.adjust_timer_offset(100000); });
    EXPECT_TRUE(code == 0 || code == 6) << code;
}

} // namespace

} // namespace PtpTimerBlockTestFile
