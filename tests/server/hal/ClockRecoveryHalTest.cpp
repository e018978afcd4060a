/*
 * Checks the clock-recovery HAL, which programs the video output clock generator through a fake
 * memory adapter that logs every register access for exact comparison. Static table functions are
 * tested directly. The fixture drives ConfigClockByVideoFormat, which sets the output-to-input
 * ratio, programs the clock and pulses the output reset on a change. It also drives
 * CheckUpdateVideoInput, which moves the programmed clock toward the RTCP-reported clock in
 * limited steps. The HAL keeps the last programmed clock, the last accepted difference and an
 * adjust value between calls, so the report tests configure the format first.
 */
#include "hal/ClockRecoveryHal.h"

#include "hal/VideoInputFpgaHal.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace ClockRecoveryHalTestFile {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

namespace {

constexpr auto W = FakeMemAdapter::W;
constexpr auto R = FakeMemAdapter::R;

// Generator clock register, written with four times the clock: 148500000 for 1080p60.
constexpr uint32_t REG_JPEG_CLOCK_M = 0x91A30;
// Counter register; after configuration its upper 16 bits appear as the third status field.
constexpr uint32_t REG_COUNTERS = 0x9A0C8;
// Output reset, pulsed 1 then 0 when a configuration counts as a change.
constexpr uint32_t REG_RESET = 0x9A018;

// 1920 x 1080 at 60 Hz: the logic's four-pixel clock is 148.5 MHz / 4.
constexpr DisplayType_e FORMAT_1080P60 = DISPLAY_TYPE_1920x1080P_6000;
constexpr uint32_t CLOCK_1080P60 = 37125000;

class ClockRecoveryHalTest : public ::testing::Test {
protected:
    // The clocks programmed since the log was cleared; the generator runs at four times the
    // clock of a 1080p60 output.
    std::vector<uint32_t> ProgrammedClocks() const
    {
        std::vector<uint32_t> clocks;
        for (uint32_t m : m_Fake.WritesTo(REG_JPEG_CLOCK_M)) {
            clocks.push_back(m / 4);
        }
        return clocks;
    }

    // Default config: step value 30, gain 1 and a largest accepted difference of 1000. The report
    // is never initial and uses clock mode ENABLE_NONE.
    ClockRecoveryStatus_t Report(uint32_t rtcpVideoClock, ClockRecoveryConfig_t config = {30, 1, 1000})
    {
        return m_Hal.CheckUpdateVideoInput(false, config, false, VIDEO_TIMING_STD_CTA861, VIDEO_TIMING_STD_CTA861,
                                           rtcpVideoClock, ENABLE_NONE);
    }

    ClockRecoveryStatus_t Configure(DisplayType_e input, DisplayType_e output, uint32_t rtcpVideoClock,
                                    Enable_e clockMode)
    {
        return m_Hal.ConfigClockByVideoFormat(0xDEAD, input, output, VIDEO_TIMING_STD_CTA861,
                                              VIDEO_TIMING_STD_CTA861, rtcpVideoClock, clockMode);
    }

    XP::CManualClockScope m_Clock;
    FakeMemAdapter m_Fake;
    VideoInputFpgaHal m_VideoInput{m_Fake};
    // Declared after m_VideoInput, which is therefore constructed before being handed to this HAL.
    ClockRecoveryHal m_Hal{m_Fake, m_VideoInput};
};

} // namespace

TEST(ClockRecoveryHalTables, ScaleFactorRoundsHalvesUp)
{
    struct Case {
        uint32_t a;
        uint32_t b;
        uint32_t factor;
    };
    // The factor is the larger rate over the smaller, rounded half up, and 0 if either rate is 0.
    // For example, 3 / 2 = 1.5 gives 2, 7 / 5 = 1.4 gives 1, and 148500000 / 18543875 is about
    // 8.008, giving 8.
    const Case cases[] = {
        {148500000, 37125000, 4}, {37125000, 148500000, 4}, {148500000, 0, 0}, {0, 5, 0},
        {3, 2, 2},                {7, 5, 1},                {148500000, 18543875, 8}, {148500000, 14835100, 10},
        {148500000, 148500000, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClockRecoveryHal::GetClockScaleFactor(c.a, c.b), c.factor) << c.a << " / " << c.b;
    }
}

TEST(ClockRecoveryHalTables, StepLimitShrinksWithTheOutputFormat)
{
    struct Case {
        uint32_t type;
        uint32_t value;
        uint32_t limit;
    };
    // Types 53 and above keep the value 30, types 40 to 52 halve it to 15, types 16 to 39 give 10,
    // and types 0 to 15 give 7. A value of 7 at type 200 comes back unchanged.
    const Case cases[] = {{53, 30, 30}, {68, 30, 30}, {52, 30, 15}, {40, 30, 15}, {39, 30, 10},
                          {16, 30, 10}, {15, 30, 7},  {0, 30, 7},   {200, 7, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(ClockRecoveryHal::GetClockAdjustValue(static_cast<DisplayType_e>(c.type), c.value), c.limit)
            << "type " << c.type;
    }
}

TEST_F(ClockRecoveryHalTest, InputIsValidAboveLevelTen)
{
    m_Fake.ScriptReads(0x92094, {10, 11});
    EXPECT_FALSE(m_Hal.CheckInputValid(0));
    EXPECT_TRUE(m_Hal.CheckInputValid(3));
    // Each check writes its argument to 0x92090 and reads a level from 0x92094; level 10 counts as
    // invalid and 11 as valid.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x92090, 0), R(0x92094, 10), W(0x92090, 3), R(0x92094, 11)}));
}

TEST_F(ClockRecoveryHalTest, RatioBlockTakesTheOutputToInputPixelRate)
{
    struct Case {
        const char* name;
        DisplayType_e input;
        DisplayType_e output;
        uint32_t m;
        uint32_t n;
    };
    const Case cases[] = {
        {"same format", FORMAT_1080P60, FORMAT_1080P60, 1, 1},
        {"60 Hz in, 59.94 Hz out", FORMAT_1080P60, DISPLAY_TYPE_1920x1080P_5994, 1000, 1001},
        {"2160p in, 1080p out", DISPLAY_TYPE_3840x2160P_6000, FORMAT_1080P60, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Fake.ClearLog();
        m_Hal.SetRcvClockRatio(c.input, c.output, VIDEO_TIMING_STD_CTA861, VIDEO_TIMING_STD_CTA861);
        // N goes to 0x91A40 and M to 0x91A44, followed by a 1-then-0 strobe on 0x91A48. 0x91A4C is
        // 1 only for a 1:1 ratio. For example, 60 Hz in and 59.94 Hz out gives M / N = 1000 /
        // 1001.
        EXPECT_EQ(m_Fake.Log(), (Log{W(0x91A40, c.n), W(0x91A44, c.m), W(0x91A48, 1), W(0x91A48, 0),
                                     W(0x91A4C, c.m == c.n ? 1u : 0u)}));
        EXPECT_TRUE(m_Fake.AllInOneHold());
    }
}

TEST_F(ClockRecoveryHalTest, FrequencyAdjustValueIsClampedButItsMagnitudeIsReturned)
{
    m_Fake.ScriptReads(REG_COUNTERS, {0x00100000, 0x01F40000, 0x00000100, 0xFFFF0000});
    EXPECT_EQ(m_Hal.UpdateFreqAdjustValue(), 500u);
    EXPECT_EQ(m_Hal.UpdateFreqAdjustValue(), 0xFFFFu - 0x100u);

    // The stored value shows in the next report, multiplied by the gain: +200 x 2 first.
    Configure(FORMAT_1080P60, FORMAT_1080P60, 0, ENABLE_NONE);
    m_Fake.ScriptReads(REG_COUNTERS, {0x00000100, 0x00000000});
    EXPECT_EQ(m_Hal.UpdateFreqAdjustValue(), 256u);
    m_Fake.ClearLog();
    // -200 x 2 = -400 from the nominal clock, more than the step limit of 100 / 2.
    EXPECT_EQ(Report(0, {100, 2, 1000}).clockFreq, CLOCK_1080P60 - 50);
}

TEST_F(ClockRecoveryHalTest, FormatChangeProgramsTheNominalClockAndResetsTheOutput)
{
    m_Fake.OnRead(REG_COUNTERS, [](uint32_t) { return 0x12340000u; });
    const uint64_t start = XP::CClock::NowMs();
    const ClockRecoveryStatus_t status = Configure(FORMAT_1080P60, FORMAT_1080P60, 0, ENABLE_NONE);
    // The fields are the programmed clock, the echoed RTCP clock (0) and the counter's upper half,
    // 0x1234.
    EXPECT_EQ(status, (ClockRecoveryStatus_t{CLOCK_1080P60, 0, 0x1234}));
    // Configuration takes 200 ms of manual-clock time.
    EXPECT_EQ(XP::CClock::NowMs() - start, 200u);
    // The order is: ratio block, generator clock 148500000 (4 x 37125000), 0x91A34, 0x41 then 0x40
    // to 0x91A38, the reset pulse, and last the counter read.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x91A40, 1), W(0x91A44, 1), W(0x91A48, 1), W(0x91A48, 0), W(0x91A4C, 1),
                                 W(0x91A30, 148500000), W(0x91A34, 200000000), W(0x91A38, 0x41),
                                 W(0x91A38, 0x40), W(REG_RESET, 1), W(REG_RESET, 0), R(REG_COUNTERS, 0x12340000)}));

    // The same output format again: programmed again, but no reset.
    m_Fake.ClearLog();
    Configure(FORMAT_1080P60, FORMAT_1080P60, CLOCK_1080P60 + 5, ENABLE_NONE);
    // A configuration with a non-zero RTCP clock takes it whole, here 5 Hz above nominal, with no
    // step limit.
    EXPECT_EQ(ProgrammedClocks(), (std::vector<uint32_t>{CLOCK_1080P60 + 5}));
    EXPECT_TRUE(m_Fake.WritesTo(REG_RESET).empty());

    // Clock mode 2 treats every configuration as a change.
    for (int i = 0; i < 2; ++i) {
        m_Fake.ClearLog();
        Configure(FORMAT_1080P60, FORMAT_1080P60, CLOCK_1080P60 + 500, ENABLE_OFF);
        EXPECT_EQ(ProgrammedClocks(), (std::vector<uint32_t>{CLOCK_1080P60 + 500}));
        EXPECT_EQ(m_Fake.WritesTo(REG_RESET), (std::vector<uint32_t>{1, 0}));
    }
}

TEST_F(ClockRecoveryHalTest, ReportsMoveTheClockByLimitedStepsAndDistrustFarReports)
{
    TestSupport::LogCapture log("sollwind.clockrecoveryfpgahal");
    Configure(FORMAT_1080P60, FORMAT_1080P60, 0, ENABLE_NONE);
    m_Fake.ClearLog();

    // Output 1080p60: the step limit is 30 / 2; the error threshold (37125000 / 10000) x 6.
    struct Step {
        const char* name;
        uint32_t rtcp;
        uint32_t maxDifference;
        uint32_t clock;
        bool written;
    };
    // Each step gives the reported clock (0 for none), the largest accepted distance from nominal,
    // the expected clock and whether the generator is rewritten. From +40 Hz the clock moves 15,
    // then 15, then the remaining 10. A report at +10000 exceeds maxDifference 1000, so the last
    // difference of +40 stays. A missing report resets the difference, so the clock heads back 15
    // toward nominal, and the next far report also aims at nominal. +25000 is beyond the error
    // threshold of about 22,000 Hz, so it is applied in one step.
    const Step steps[] = {
        {"40 Hz above: one step", CLOCK_1080P60 + 40, 1000, CLOCK_1080P60 + 15, true},
        {"second step", CLOCK_1080P60 + 40, 1000, CLOCK_1080P60 + 30, true},
        {"within the limit: taken whole", CLOCK_1080P60 + 40, 1000, CLOCK_1080P60 + 40, true},
        {"no change: nothing written", CLOCK_1080P60 + 40, 1000, CLOCK_1080P60 + 40, false},
        {"too far from nominal: last difference kept", CLOCK_1080P60 + 10000, 1000, CLOCK_1080P60 + 40, false},
        {"no report: difference reset, one step down", 0, 1000, CLOCK_1080P60 + 25, true},
        {"too far again: nominal clock now", CLOCK_1080P60 + 10000, 1000, CLOCK_1080P60 + 10, true},
        {"beyond the threshold: applied whole", CLOCK_1080P60 + 25000, 0x600000, CLOCK_1080P60 + 25000, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        m_Fake.ClearLog();
        const ClockRecoveryStatus_t status = Report(s.rtcp, {30, 1, s.maxDifference});
        EXPECT_EQ(status.clockFreq, s.clock);
        EXPECT_EQ(status.rtcpVideoClock, s.rtcp);
        EXPECT_EQ(ProgrammedClocks(), s.written ? std::vector<uint32_t>{s.clock} : std::vector<uint32_t>{});
        // Reports never pulse the output reset.
        EXPECT_TRUE(m_Fake.WritesTo(REG_RESET).empty());
    }
    EXPECT_EQ(log.Count("Error state - big clock diff"), 1u);
    // The logged target is 37125000 + 25000 = 37150000, left unlimited, against the previous clock
    // 37125010.
    EXPECT_TRUE(log.Contains("adjustClock:37150000 adjustClockLimited:37150000 m_LastClockFreq:37125010"));
}

TEST_F(ClockRecoveryHalTest, NominalClockModeFollowsTheOutputFormatOnly)
{
    // 1080p59.94 in, 1080p60 out: the output runs at its own nominal clock.
    Configure(DISPLAY_TYPE_1920x1080P_5994, FORMAT_1080P60, 37087750, ENABLE_ON);
    // With ENABLE_ON the programmed clock is the output format's nominal 37125000, whatever the
    // reported 37087750.
    EXPECT_EQ(ProgrammedClocks(), (std::vector<uint32_t>{CLOCK_1080P60}));
    EXPECT_EQ(m_Fake.WritesTo(REG_RESET), (std::vector<uint32_t>{1, 0})) << "the clock mode changed";

    m_Fake.ClearLog();
    EXPECT_EQ(m_Hal.CheckUpdateVideoInput(false, {30, 1, 1000}, false, VIDEO_TIMING_STD_CTA861,
                                          VIDEO_TIMING_STD_CTA861, 37087800, ENABLE_ON)
                  .clockFreq,
              CLOCK_1080P60);
    // A non-initial report does not rewrite an unchanged nominal clock.
    EXPECT_TRUE(ProgrammedClocks().empty());

    // An initial update programs it even though it did not change.
    m_Fake.ClearLog();
    m_Hal.CheckUpdateVideoInput(true, {30, 1, 1000}, false, VIDEO_TIMING_STD_CTA861, VIDEO_TIMING_STD_CTA861,
                                37087800, ENABLE_ON);
    EXPECT_EQ(ProgrammedClocks(), (std::vector<uint32_t>{CLOCK_1080P60}));
}

} // namespace ClockRecoveryHalTestFile
