/*
 * Tests I2cLedController on a fake bus 1 with four LED chips at 0x32 to 0x35, each LED index
 * mapping to one chip. TurnLedOn writes 0xFF to 0x3F, 0x40 to 0x00, then one level to each of
 * three colour registers. TurnLedOff writes only the first of these. BrightnessToLevel turns a
 * percentage into that level. The call's result reflects only its final write.
 */
#include "hal/I2cLedController.h"
#include "i2c/I2cCommunicator.h"
#include "support/FakeI2c.h"
#include "support/FakeI2cBankedChip.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace I2cLedControllerTestFile {

using TestSupport::FakeI2c;
using TestSupport::FakeI2cBankedChip;

namespace {

class I2cLedControllerTest : public ::testing::Test {
protected:
    I2cLedControllerTest()
    {
        for (uint16_t addr : {0x32, 0x33, 0x34, 0x35}) {
            m_Chips[addr] = std::make_shared<FakeI2cBankedChip>(FakeI2cBankedChip::NO_BANK_REGISTER);
            m_Bus.Attach(1, addr, m_Chips[addr]);
        }
        // The controller is built from a communicator for bus 1, the bus the fake chips were
        // attached to.
        m_I2c = std::make_unique<I2cCommunicator>("/dev/i2c-1");
        m_Leds = std::make_unique<I2cLedController>(*m_I2c);
    }

    std::vector<std::string> TraceOf(uint16_t addr) { return m_Chips[addr]->Trace(); }

    FakeI2c m_Bus;
    std::map<uint16_t, std::shared_ptr<FakeI2cBankedChip>> m_Chips;
    std::unique_ptr<I2cCommunicator> m_I2c;
    std::unique_ptr<I2cLedController> m_Leds;
};

// Builds the trace line a chip records for a write of value to reg, in the form Trace returns.
std::string Write(uint8_t reg, uint8_t value)
{
    return FakeI2cBankedChip::Format({FakeI2cBankedChip::Kind_e::WRITE, 0, reg, value, true, {}});
}

} // namespace

// The level rounds up: any brightness above 0 lights the LED, and a product that is a whole
// number of hundredths is not rounded further. Independent of the code: ceil(b * 255 / 100).
TEST(I2cLedLevelTest, BrightnessRoundsUpToTheNextLevel)
{
    struct Case {
        int brightness;
        uint8_t level;
    };
    // 11 gives 28.05: the smallest fraction a brightness leaves, which rounding up must still lift.
    const Case cases[] = {
        {0, 0},    {1, 3},    {2, 6},    {3, 8},    {11, 29},   {20, 51},   {40, 102},
        {50, 128}, {60, 153}, {80, 204}, {99, 253}, {100, 255}, {101, 255}, {-1, 0},
    };
    // More traced values: 12 gives 30.6 and so 31, 25 gives 63.75 and so 64. Values above 100
    // clamp to 255 and negatives to 0.
    for (const Case& c : cases) {
        EXPECT_EQ(c.level, I2cLedController::BrightnessToLevel(c.brightness)) << c.brightness;
    }
}

TEST_F(I2cLedControllerTest, TurnLedOnResetsEnablesAndSetsTheColourChannels)
{
    struct Case {
        int index;
        int color;
        int brightness;
        uint16_t addr;
        std::vector<uint8_t> regs;
        uint8_t level;
    };
    // Indices 0, 1, 2, 3 and 5 go to chips 0x35, 0x33, 0x34, 0x32 and 0x32. Colour 0 uses
    // registers 0x16/0x19/0x1C, colour 1 uses 0x17/0x1A/0x1D and colour 2 uses 0x18/0x1B/0x1E.
    // Colour 7 lands on colour 2's registers.
    const Case cases[] = {
        {0, 0, 100, 0x35, {0x16, 0x19, 0x1C}, 255}, {1, 1, 12, 0x33, {0x17, 0x1A, 0x1D}, 31},
        {2, 2, 50, 0x34, {0x18, 0x1B, 0x1E}, 128},  {3, 1, 25, 0x32, {0x17, 0x1A, 0x1D}, 64},
        {5, 7, 150, 0x32, {0x18, 0x1B, 0x1E}, 255}, {0, 1, -5, 0x35, {0x17, 0x1A, 0x1D}, 0},
        {1, 0, 1, 0x33, {0x16, 0x19, 0x1C}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + " colour " + std::to_string(c.color) + " brightness " +
                     std::to_string(c.brightness));
        // Traces are cleared per case so each case sees only its own writes, and every chip but
        // the target must stay untouched.
        for (auto& [addr, chip] : m_Chips) {
            chip->ClearAccesses();
        }
        EXPECT_EQ(m_Leds->TurnLedOn(static_cast<I2cLedController::LedIndex_e>(c.index),
                                    static_cast<I2cLedController::LedColor_e>(c.color), c.brightness),
                  0);
        std::vector<std::string> expected = {Write(0x3F, 0xFF), Write(0x00, 0x40)};
        for (uint8_t reg : c.regs) {
            expected.push_back(Write(reg, c.level));
        }
        EXPECT_EQ(TraceOf(c.addr), expected);
        for (auto& [addr, chip] : m_Chips) {
            if (addr != c.addr) {
                EXPECT_TRUE(chip->Accesses().empty()) << "chip 0x" << std::hex << addr;
            }
        }
    }
}

TEST_F(I2cLedControllerTest, TurnLedOffResetsTheChip)
{
    EXPECT_EQ(m_Leds->TurnLedOff(I2cLedController::LED_INDEX_USB1), 0);
    EXPECT_EQ(TraceOf(0x34), std::vector<std::string>{Write(0x3F, 0xFF)});
    // With chip 0x35 detached the IR_IN call fails with -1. Its console output is captured so it
    // stays out of the test log.
    m_Bus.Detach(1, 0x35);
    int result = 0;
    TestSupport::StdoutOf([&] { result = m_Leds->TurnLedOff(I2cLedController::LED_INDEX_IR_IN); });
    EXPECT_EQ(result, -1);
}

TEST_F(I2cLedControllerTest, OnlyTheLastWriteDecidesTheResult)
{
    auto& chip = *m_Chips[0x33];
    // The first hook NACKs the 0x3F write, yet TurnLedOn still returns 0. Once the last colour
    // register 0x1C also NACKs, it returns -1. The first hook stays in place for the second call.
    chip.OnWrite(0, 0x3F, [](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t) { return FakeI2cBankedChip::Hook_e::NACK; });
    int first = -1;
    int second = 0;
    TestSupport::StdoutOf([&] {
        first = m_Leds->TurnLedOn(I2cLedController::LED_INDEX_IR_OUT, I2cLedController::LED_COLOR_0, 100);
        chip.OnWrite(0, 0x1C,
                     [](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t) { return FakeI2cBankedChip::Hook_e::NACK; });
        second = m_Leds->TurnLedOn(I2cLedController::LED_INDEX_IR_OUT, I2cLedController::LED_COLOR_0, 100);
    });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, -1);
}

} // namespace I2cLedControllerTestFile
