/*
 * Checks AnalogAudioHal against a FakeMemAdapter, which logs register accesses and can script
 * reads, and a GpioTrace, which records writes to the mute, direction and chip-reset lines. A
 * manual clock makes the HAL's waits advance virtual time, so elapsed times can be compared
 * exactly. The tests fix the order of line toggles relative to register writes, the delays between
 * them, and how status registers map to port states. Register addresses and values are matched as
 * given.
 */
#include "hal/AnalogAudioHal.h"

#include "gpio/GpioController.h"
#include "support/FakeMemAdapter.h"
#include "support/GpioTrace.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace AnalogAudioHalTestFile {

using TestSupport::FakeMemAdapter;
using TestSupport::GpioTrace;
using Log = std::vector<FakeMemAdapter::Access_t>;
using Trace = std::vector<GpioTrace::Write_t>;

namespace {

// Shorthands that build the expected write and read entries of the access log.
constexpr auto W = FakeMemAdapter::W;
constexpr auto R = FakeMemAdapter::R;

// sysfs numbers of the MIO lines 13 (mute), 21 (direction) and 25 (chip reset).
constexpr uint32_t MUTE = 334 + 13;
constexpr uint32_t DIRECTION = 334 + 21;
constexpr uint32_t RESET = 334 + 25;

class AnalogAudioHalTest : public ::testing::Test {
protected:
    // The members are built in declaration order. The clock and the trace therefore exist before
    // GpioController and the HAL that use them are created.
    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    GpioTrace m_Trace{{MUTE, DIRECTION, RESET}};
    FakeMemAdapter m_Fake;
    GpioController m_Gpio;
    AnalogAudioHal m_Hal{m_Fake, m_Gpio};
};

} // namespace

TEST_F(AnalogAudioHalTest, DirectionChangeIsMutedThenResetsTheChipAndWritesTheOutputControlLast)
{
    struct Case {
        const char* name;
        bool input;
        Enable_e enable;
        bool directionLine;
        uint32_t outputControl;
    };
    const Case cases[] = {
        {"input", true, ENABLE_NONE, true, 8},
        {"output enabled", false, ENABLE_ON, false, 9},
        {"output disabled", false, ENABLE_OFF, false, 8},
        {"output with an unknown enable", false, static_cast<Enable_e>(7), false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Fake.ClearLog();
        uint64_t writtenAt = 0;
        // The hook records the virtual time of the output control write. 200 ms, the full wait,
        // shows that this write comes after every line toggle.
        m_Fake.OnWrite(0x90644, [&writtenAt](uint32_t) { writtenAt = XP::CClock::NowMs(); });
        const uint64_t start = XP::CClock::NowMs();

        if (c.input) {
            m_Hal.SetDirectionAsInput();
        } else {
            m_Hal.SetDirectionAsOutput(c.enable);
        }

        // Mute is raised before the direction changes and dropped after it. The chip reset then
        // goes high, low and high again.
        EXPECT_EQ(m_Trace.Take(), (Trace{{MUTE, true},
                                         {DIRECTION, c.directionLine},
                                         {MUTE, false},
                                         {RESET, true},
                                         {RESET, false},
                                         {RESET, true}}));
        EXPECT_EQ(m_Fake.Log(), (Log{W(0x90644, c.outputControl)}));
        // 50 ms on each side of the direction line, 100 ms in the chip reset.
        EXPECT_EQ(writtenAt - start, 200u);
        // Nothing after the register write adds time.
        EXPECT_EQ(XP::CClock::NowMs() - start, 200u);
    }
}

TEST_F(AnalogAudioHalTest, ChipResetHoldsTheLineHighForItsWaitThenPulsesIt)
{
    const uint64_t start = XP::CClock::NowMs();
    m_Hal.ResetChip();
    // The reset alone takes 100 ms and touches no register.
    EXPECT_EQ(XP::CClock::NowMs() - start, 100u);
    EXPECT_EQ(m_Trace.Take(), (Trace{{RESET, true}, {RESET, false}, {RESET, true}}));
    EXPECT_TRUE(m_Fake.Log().empty());
}

TEST_F(AnalogAudioHalTest, SingleLinesAndRegisters)
{
    const uint64_t start = XP::CClock::NowMs();
    m_Hal.SetDirectionByGpio(false);
    m_Hal.SetAudioMuteByGpio(true);
    m_Hal.SetDirectionByGpio(true);
    EXPECT_EQ(m_Trace.Take(), (Trace{{DIRECTION, false}, {MUTE, true}, {DIRECTION, true}}));
    // Setting single lines takes no virtual time.
    EXPECT_EQ(XP::CClock::NowMs(), start);

    m_Hal.OpenAudioOutput();
    m_Hal.CloseAudioOutput();
    m_Hal.SetOutputChipRegisters(ENABLE_ON);
    m_Hal.SetOutputChipRegisters(ENABLE_OFF);
    m_Hal.SetOutputVolume(255);
    m_Hal.SetAudioSource(INPUT_AUDIO_SOURCE_IP, AUDIO_CODEC_COMPRESSED);
    m_Hal.SetAudioSource(INPUT_AUDIO_SOURCE_TEST_TONE, AUDIO_CODEC_UNCOMPRESSED);
    // Open and Close write the same values to the output control register as
    // SetOutputChipRegisters with ENABLE_ON and ENABLE_OFF.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x90644, 9), W(0x90644, 8), W(0x90644, 9), W(0x90644, 8), W(0x90650, 255),
                                 W(0x90648, 5), W(0x90648, 6)}));
    EXPECT_TRUE(m_Trace.Take().empty());
}

TEST_F(AnalogAudioHalTest, PortStateIsOneWhileItsRegisterIsNonZero)
{
    // Each scripted list feeds successive reads. A read of 0 maps to 2 and any non-zero value to
    // 1, including a value with only the top bit set.
    m_Fake.ScriptReads(0x90630, {0, 0x80000000});
    m_Fake.ScriptReads(0x90678, {1, 0});
    EXPECT_EQ(m_Hal.GetInputStatus(), 2u);
    EXPECT_EQ(m_Hal.GetInputStatus(), 1u);
    EXPECT_EQ(m_Hal.GetOutputStatus(), 1u);
    EXPECT_EQ(m_Hal.GetOutputStatus(), 2u);
    // Each status call performs exactly one register read.
    EXPECT_EQ(m_Fake.Log(), (Log{R(0x90630, 0), R(0x90630, 0x80000000), R(0x90678, 1), R(0x90678, 0)}));
}

} // namespace AnalogAudioHalTestFile
