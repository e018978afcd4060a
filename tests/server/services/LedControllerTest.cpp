/*
 * Runs LedController against fakes. Four banked I2C chips sit at 0x32 to 0x35 on bus 1, a GPIO
 * trace records the green (337) and amber (338) lines, and a fake memory adapter holds register
 * 0x90018. The fixture runs on a manual clock, builds all the fakes in its constructor and creates
 * the controller only in Start(). It tears down in reverse, removing the controller before the
 * GPIO and I2C objects it was given. Tests advance the clock and then poll with WaitFor for the
 * resulting writes instead of reading them at once.
 */
#include "services/LedController.h"

// Covers the LED controller on the manual clock: the identify pattern and its end, bursts of
// parameter changes applied in one commit, dark and economy mode on the port LED chips, the
// status colour held back while identify runs, the bits of register 0x90018 and the phases of
// the flashing list.
#include "gpio/GpioController.h"
#include "i2c/I2cCommunicator.h"
#include "support/CsfFixture.h"
#include "support/FakeI2c.h"
#include "support/FakeI2cBankedChip.h"
#include "support/FakeMemAdapter.h"
#include "support/GpioTrace.h"
#include "support/ProductDefinitions.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace LedControllerTestFile {

using TestSupport::FakeI2cBankedChip;
using Trace = std::vector<TestSupport::GpioTrace::Write_t>;

namespace {

constexpr uint32_t GREEN = 337;
constexpr uint32_t AMBER = 338;
constexpr uint32_t REG_LED = 0x90018;

// Each LED state is one write to each of the two lines, green first.
const Trace GREEN_SHOWN = {{GREEN, true}, {AMBER, false}};
const Trace AMBER_SHOWN = {{GREEN, false}, {AMBER, true}};
const Trace DARK = {{GREEN, false}, {AMBER, false}};

// Formats one expected register write in the chip's trace text, so whole traces can be compared as
// strings.
std::string Write(uint8_t reg, uint8_t value)
{
    return FakeI2cBankedChip::Format({FakeI2cBankedChip::Kind_e::WRITE, 0, reg, value, true, {}});
}

class LedControllerTest : public ::testing::Test {
protected:
    LedControllerTest() : m_Csf(TestSupport::ProductDefinitions())
    {
        for (uint16_t addr : {0x32, 0x33, 0x34, 0x35}) {
            // All four chips are attached to bus 1, which the I2cCommunicator opens as /dev/i2c-1.
            m_Chips[addr] = std::make_shared<FakeI2cBankedChip>(FakeI2cBankedChip::NO_BANK_REGISTER);
            m_Bus.Attach(1, addr, m_Chips[addr]);
        }
        m_Trace = std::make_unique<TestSupport::GpioTrace>(std::vector<uint32_t>{GREEN, AMBER});
        m_I2c = std::make_unique<I2cCommunicator>("/dev/i2c-1");
        m_Gpio = std::make_unique<GpioController>();
    }
    ~LedControllerTest() override
    {
        // The controller goes first, since it was given references to the GPIO and I2C objects
        // destroyed after it.
        m_Leds.reset();
        m_Gpio.reset();
        m_I2c.reset();
    }

    void Start()
    {
        // The controller shows the green status colour on start; m_Start is taken afterwards, so
        // later timings count from that point.
        m_Leds = std::make_unique<LedController>(m_Csf.Server(), m_Mem, *m_I2c, *m_Gpio);
        ExpectLeds(GREEN_SHOWN);
        m_Start = XP::CClock::NowMs();
    }

    void Set(const std::string& name, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, CSF::COid(".0"), value);
    }

    // Waits for exactly these GPIO writes (the schedule runs on its own thread).
    void ExpectLeds(const Trace& expected)
    {
        // Writes are gathered across polls until at least as many as expected have come; any extra
        // write seen by then makes the comparison fail.
        Trace seen;
        (void)TestSupport::WaitFor([&] {
            for (const auto& write : m_Trace->Take()) {
                seen.push_back(write);
            }
            return seen.size() >= expected.size();
        });
        EXPECT_EQ(seen, expected);
    }

    void ClearChips()
    {
        for (auto& entry : m_Chips) {
            entry.second->ClearAccesses();
        }
    }

    TestSupport::CsfFixture m_Csf;
    XP::CManualClockScope m_Clock;
    TestSupport::FakeI2c m_Bus;
    std::map<uint16_t, std::shared_ptr<FakeI2cBankedChip>> m_Chips;
    std::unique_ptr<TestSupport::GpioTrace> m_Trace;
    std::unique_ptr<I2cCommunicator> m_I2c;
    std::unique_ptr<GpioController> m_Gpio;
    TestSupport::FakeMemAdapter m_Mem;
    std::unique_ptr<LedController> m_Leds;
    uint64_t m_Start = 0;
};

} // namespace

TEST_F(LedControllerTest, StartLightsThePortLedsAtTwelveAndTwentyFivePercent)
{
    Start();
    // Colour 1 is channels 0x17, 0x1A, 0x1D; colour 2 is 0x18, 0x1B, 0x1E.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return m_Chips[0x32]->Get(0, 0x1E) == 64; }));
    EXPECT_EQ(m_Chips[0x35]->Get(0, 0x17), 31);
    EXPECT_EQ(m_Chips[0x33]->Get(0, 0x1D), 31);
    EXPECT_EQ(m_Chips[0x34]->Get(0, 0x18), 64);
}

TEST_F(LedControllerTest, IdentifyShowsGreenDarkAmberDarkAndOffRestoresTheStatusColour)
{
    Start();
    Set("unitUidLed", "1");
    // The first step comes 250 ms after the commit, itself 100 ms after the change.
    Trace seen;
    // The clock advances until the first write shows; that poll may already hold part or all of
    // GREEN_SHOWN.
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] {
        for (const auto& write : m_Trace->Take()) {
            seen.push_back(write);
        }
        return !seen.empty();
    }));
    EXPECT_GE(XP::CClock::NowMs() - m_Start, 350u);
    // Only the part of GREEN_SHOWN not yet seen is still expected.
    ExpectLeds(Trace(GREEN_SHOWN.begin() + static_cast<long>(seen.size()), GREEN_SHOWN.end()));
    // Each further step comes 250 ms later, dark, amber, dark, and back to green.
    for (const Trace& step : {DARK, AMBER_SHOWN, DARK, GREEN_SHOWN}) {
        XP::CClock::Advance(250);
        ExpectLeds(step);
    }
    // A status change waits while the pattern owns the LED, and shows when it stops.
    Set("unitStatus", "2");
    XP::CClock::Advance(100);
    // Value 2 ends identify; after the 100 ms commit delay the held status 2 appears as amber.
    Set("unitUidLed", "2");
    XP::CClock::Advance(100);
    ExpectLeds(AMBER_SHOWN);
}

TEST_F(LedControllerTest, ThreeChangesWithinAHundredMillisecondsAreOneCommit)
{
    Start();
    // Waits for the start-up levels before clearing, so later traces hold only the commit's
    // writes.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return m_Chips[0x32]->Get(0, 0x1E) == 64; }));
    ClearChips();
    Set("unitDarkMode", "1");
    XP::CClock::Advance(40);
    Set("unitStatus", "2");
    XP::CClock::Advance(40);
    Set("unitEconomyMode", "1");
    // Each change restarts the 100 ms wait; splitting 99 and 1 puts the commit exactly 100 ms
    // after the final change, at 180 ms.
    XP::CClock::Advance(99);
    XP::CClock::Advance(1);
    ExpectLeds(AMBER_SHOWN);
    // Economy mode 1 darkens the port LEDs, which each chip shows as the single write of 0xFF to
    // 0x3F.
    for (auto& entry : m_Chips) {
        EXPECT_EQ(entry.second->Trace(), std::vector<std::string>{Write(0x3F, 0xFF)}) << entry.first;
    }
}

TEST_F(LedControllerTest, EconomyModeDarkensThePortLedsWhateverTheDarkMode)
{
    Start();
    struct Case {
        const char* dark;
        const char* economy;
        bool lit;
    };
    // Only dark 2 with economy 2 leaves the LEDs lit; economy 1 or dark 1 darkens them. The last
    // case repeats the lit one after two dark ones, so lighting again is checked.
    const Case cases[] = {{"2", "1", false}, {"2", "2", true}, {"1", "2", false}, {"1", "1", false}, {"2", "2", true}};
    for (const Case& c : cases) {
        // Waits for the previous commit to reach chip 0x32 before clearing its trace.
        EXPECT_TRUE(TestSupport::WaitFor([&] { return !m_Chips[0x32]->Trace().empty(); }));
        ClearChips();
        Set("unitDarkMode", c.dark);
        Set("unitEconomyMode", c.economy);
        XP::CClock::Advance(100);
        // Every case changes a mode, so the commit touches the last chip.
        EXPECT_TRUE(TestSupport::WaitFor([&] { return m_Chips[0x32]->Trace().size() >= (c.lit ? 5u : 1u); }));
        const std::vector<std::string> off = {Write(0x3F, 0xFF)};
        EXPECT_EQ(m_Chips[0x32]->Trace() == off, !c.lit) << c.dark << " " << c.economy;
        EXPECT_EQ(m_Chips[0x32]->Get(0, 0x1E) == 64 && m_Chips[0x32]->Trace() != off, c.lit)
            << c.dark << " " << c.economy;
    }
}

// Built directly, without the fixture or a manual clock; only writes through the fake memory
// adapter are checked.
TEST(LedRegisterTest, IdentificationLedAndNamedLedBits)
{
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    TestSupport::FakeMemAdapter mem;
    I2cCommunicator i2c("/dev/i2c-1");
    GpioController gpio;
    LedController leds(csf.Server(), mem, i2c, gpio);

    // ID on turns 0x20000002 into 0x00200003, setting bits 0 and 21, keeping bit 1 and clearing
    // bit 29; ID off then clears only bit 21.
    mem.Poke(REG_LED, 0x20000002);
    leds.SetIdLedStatus(true);
    EXPECT_EQ(mem.Read(REG_LED), 0x00200003u);
    leds.SetIdLedStatus(false);
    EXPECT_EQ(mem.Read(REG_LED), 0x00000003u);

    struct Case {
        uint32_t before;
        LedController::LedName_e name;
        uint32_t status;
        uint32_t after;
    };
    // For HDMI, status 1 sets bit 18 and status 2 sets bit 26 while clearing 18; status 5 clears
    // both; status 3 leaves the register, bit 0 included, untouched; for STATUS, status 2 sets bit
    // 24; every write also sets bit 0.
    const Case cases[] = {
        {0x00000000, LedController::LED_NAME_HDMI, 1, 0x00040001},
        {0x00040000, LedController::LED_NAME_HDMI, 2, 0x04000001},
        {0x04040000, LedController::LED_NAME_HDMI, 5, 0x00000001},
        {0x04040000, LedController::LED_NAME_HDMI, 3, 0x04040000},
        {0x00000000, LedController::LED_NAME_STATUS, 2, 0x01000001},
    };
    for (const Case& c : cases) {
        mem.Poke(REG_LED, c.before);
        mem.ClearLog();
        leds.SetLedStatus(c.name, static_cast<LedController::LedStatus_e>(c.status));
        EXPECT_EQ(mem.Read(REG_LED), c.after) << c.status;
        // The register is written only when its value changes.
        EXPECT_EQ(mem.WritesTo(REG_LED).size(), c.after == c.before ? 0u : 1u) << c.status;
    }

    mem.Poke(REG_LED, 0);
    mem.ClearLog();
    // Both LEDs change in one write: stream amber is bit 25 and USB amber bit 27, giving
    // 0x0A000001.
    leds.SetLedStatus({LedController::LED_NAME_STREAM, LedController::LED_NAME_USB}, LedController::LED_STATUS_AMBER);
    EXPECT_EQ(mem.WritesTo(REG_LED), (std::vector<uint32_t>{0x0A000001}));
}

TEST(LedRegisterTest, FlashingEntriesAlternateByKindAndStrayPhasesRealignWithoutAWrite)
{
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    TestSupport::FakeMemAdapter mem;
    I2cCommunicator i2c("/dev/i2c-1");
    GpioController gpio;
    LedController leds(csf.Server(), mem, i2c, gpio);

    // As the writes show, kind 3 flashes green and kind 4 amber; phase 7 is out of step for kind
    // 3, so HDMI is only realigned on the first pass.
    leds.AddLedFlashingInfo(LedController::LED_NAME_STREAM, 3, 0);
    leds.AddLedFlashingInfo(LedController::LED_NAME_USB, 4, 4);
    leds.AddLedFlashingInfo(LedController::LED_NAME_HDMI, 3, 7);
    leds.AddLedFlashingInfo(LedController::LED_NAME_ID, 9, 0);
    mem.Poke(REG_LED, 0);
    mem.ClearLog();
    // Each pass writes the register once for each LED whose state changes, in list order, each
    // write building on the value before it.
    leds.ProcessFlashingLed();
    // Stream green, USB amber; HDMI only realigns; the unknown kind is skipped.
    EXPECT_EQ(mem.WritesTo(REG_LED), (std::vector<uint32_t>{0x00020001, 0x08020001}));
    mem.ClearLog();
    leds.ProcessFlashingLed();
    // Stream off, USB off, HDMI (now phase 0) green.
    EXPECT_EQ(mem.WritesTo(REG_LED), (std::vector<uint32_t>{0x08000001, 0x00000001, 0x00040001}));

    // Stream stays as the last pass left it, off, and writes no more.
    leds.RemoveLedFlashingInfo(LedController::LED_NAME_STREAM);
    mem.ClearLog();
    leds.ProcessFlashingLed();
    // USB amber again, HDMI off.
    EXPECT_EQ(mem.WritesTo(REG_LED), (std::vector<uint32_t>{0x08040001, 0x08000001}));
}

} // namespace LedControllerTestFile
