// Two fake expanders on separate buses (0x20 on i2c-0, 0x21 on i2c-1), so a pin routed to the
// wrong expander shows up as an access on the wrong chip, and a simulated sysfs GPIO tree for
// the access-enable and reset lines.
#include "hal/Nca9555ControlHal.h"

#include "gpio/GpioController.h"
#include "i2c/I2cCommunicator.h"
#include "support/FakeI2c.h"
#include "support/FakeI2cBankedChip.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Nca9555ControlHalTestFile {

using TestSupport::FakeI2cBankedChip;
using Hal = Nca9555ControlHal;

namespace {

// This is the sysfs value file of GPIO 430, the access-enable line that RecordWrites samples.
// Tests expect it back at 0 once a call ends.
const std::string EMIO18_VALUE = "/sys/class/gpio/gpio430/value";
// This is the value file of GPIO 358, which InitIo leaves at 0.
const std::string MIO24_VALUE = "/sys/class/gpio/gpio358/value";

class Nca9555ControlHalTest : public ::testing::Test {
protected:
    Nca9555ControlHalTest()
    {
        m_Bus.Attach(0, 0x20, m_Chip20);
        m_Bus.Attach(1, 0x21, m_Chip21);
        // The export file and each line's direction and value files must exist under the root.
        // Both lines start as inputs at 0, so a 1 or "out" read later was written by the HAL.
        m_Root.WriteFile("/sys/class/gpio/export", "");
        for (const char* line : {"/sys/class/gpio/gpio430", "/sys/class/gpio/gpio358"}) {
            m_Root.WriteFile(std::string(line) + "/direction", "in\n");
            m_Root.WriteFile(std::string(line) + "/value", "0\n");
        }
    }

    // Every expander write as "<address>:<register>=<value> emio18=<level>", across both
    // chips in bus order.
    void RecordWrites()
    {
        for (auto* chip : {m_Chip20.get(), m_Chip21.get()}) {
            const std::string name = chip == m_Chip20.get() ? "20" : "21";
            // The hook reads the access-enable file at each write, so each entry records the
            // line's level during that write. Returning PASS lets the write go on to the chip's
            // register, which the register checks after InitIo need.
            chip->OnAnyWrite([this, name](FakeI2cBankedChip&, uint8_t, uint8_t reg, uint8_t value) {
                char line[64];
                // The register is printed in decimal and the value as two hex digits, so "20:2=E0"
                // means 0xE0 was written to register 2 of 0x20.
                std::snprintf(line, sizeof(line), "%s:%u=%02X emio18=%c", name.c_str(), reg, value,
                              m_Root.ReadFile(EMIO18_VALUE)[0]);
                m_Writes.push_back(line);
                return FakeI2cBankedChip::Hook_e::PASS;
            });
        }
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeI2c m_Bus;
    std::shared_ptr<FakeI2cBankedChip> m_Chip20 =
        std::make_shared<FakeI2cBankedChip>(FakeI2cBankedChip::NO_BANK_REGISTER);
    std::shared_ptr<FakeI2cBankedChip> m_Chip21 =
        std::make_shared<FakeI2cBankedChip>(FakeI2cBankedChip::NO_BANK_REGISTER);
    I2cCommunicator m_I2c0{"/dev/i2c-0"};
    I2cCommunicator m_I2c1{"/dev/i2c-1"};
    GpioController m_Gpio;
    // The bus 1 handle goes first and the bus 0 handle second. Members are built in declaration
    // order before the constructor body runs, so m_Hal exists before either chip is attached or
    // any GPIO file is written.
    Hal m_Hal{m_I2c1, m_I2c0, m_Gpio};
    std::vector<std::string> m_Writes;
};

TEST_F(Nca9555ControlHalTest, PinChangesAreReadModifyWritesOfOneRegister)
{
    struct Case {
        const char* what;
        uint32_t port;
        bool direction; // SetPortIo, else SetPortValue
        uint32_t value;
        bool on0x21;
        uint8_t reg;
        uint8_t before;
        uint8_t after;
    };
    // Pins 0–15 are on 0x20 and 16–31 on 0x21, eight per port. Pin 20 is 0x21 port 0 bit 4, so
    // output register 2 goes from 0x41 to 0x41 | 0x10 = 0x51. Pin 27 is 0x21 port 1 bit 3, in
    // direction register 7. Registers 2 and 3 hold outputs, and 6 and 7 hold directions, where a
    // set bit means input. A value of 2 has bit 0 clear, so it clears the pin.
    const Case cases[] = {
        {"set 0x21 output port 0 bit 4", 20, false, 1, true, 2, 0x41, 0x51},
        {"clear 0x20 output port 1 bit 1", 9, false, 0, false, 3, 0xFF, 0xFD},
        {"only bit 0 of the value counts", 0, false, 2, false, 2, 0x01, 0x00},
        {"0x20 port 0 bit 3 becomes an input", 3, true, 1, false, 6, 0x00, 0x08},
        {"0x21 port 1 bit 3 becomes an output", 27, true, 0, true, 7, 0xFF, 0xF7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& chip = c.on0x21 ? *m_Chip21 : *m_Chip20;
        auto& other = c.on0x21 ? *m_Chip20 : *m_Chip21;
        // Seeding the register and clearing both access lists lets the checks below see only the
        // call's own traffic.
        chip.Set(0, c.reg, c.before);
        chip.ClearAccesses();
        other.ClearAccesses();
        const auto port = static_cast<Hal::Nca9555PortId_e>(c.port);
        const int result = c.direction ? m_Hal.SetPortIo(port, static_cast<Hal::PortInOut_e>(c.value))
                                       : m_Hal.SetPortValue(port, c.value);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(chip.Get(0, c.reg), c.after);
        // The call makes exactly one read and one write, both of the same register, and makes no
        // access to the other chip.
        ASSERT_EQ(chip.Accesses().size(), 2u);
        EXPECT_EQ(chip.Reads()[0].reg, c.reg);
        EXPECT_EQ(chip.Writes()[0].reg, c.reg);
        EXPECT_TRUE(other.Accesses().empty());
    }
}

TEST_F(Nca9555ControlHalTest, GetPortValueReadsTheInputBit)
{
    // NCA9555_0x21_P12 is bit 2 of input register 1 on 0x21. 0x04 gives 1, and 0xFB, with only bit
    // 2 clear, gives 0.
    m_Chip21->Set(0, 1, 0x04);
    EXPECT_EQ(m_Hal.GetPortValue(Hal::NCA9555_0x21_P12), 1);
    m_Chip21->Set(0, 1, 0xFB);
    EXPECT_EQ(m_Hal.GetPortValue(Hal::NCA9555_0x21_P12), 0);
    // Each query reads the chip afresh and writes nothing.
    EXPECT_EQ(m_Chip21->Trace(), (std::vector<std::string>{"R 00:01=04", "R 00:01=FB"}));
    EXPECT_TRUE(m_Chip21->Writes().empty());
}

TEST_F(Nca9555ControlHalTest, InvertIoTogglesThePolarityBit)
{
    // Register 5 is port 1's polarity; pin 8 is its bit 0 and pin 9 its bit 1. The call flips the
    // bit, so the set bit 0 goes to 0 and bit 1 goes to 1, while port 0's register 4 stays put.
    m_Chip20->Set(0, 5, 0x01);
    EXPECT_EQ(m_Hal.Nca9555InvertIo(m_I2c0, 0x20, 8), 0);
    EXPECT_EQ(m_Chip20->Get(0, 5), 0x00);
    EXPECT_EQ(m_Hal.Nca9555InvertIo(m_I2c0, 0x20, 9), 0);
    EXPECT_EQ(m_Chip20->Get(0, 5), 0x02);
    EXPECT_EQ(m_Chip20->Get(0, 4), 0x00);
}

TEST_F(Nca9555ControlHalTest, FailedReadWritesNothing)
{
    m_Chip21->Set(0, 2, 0x00);
    // The fake answers reads of register 2 with a NACK, so EnableRs232 returns −1 and writes
    // nothing back.
    m_Chip21->OnRead(0, 2, [](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t&) {
        return FakeI2cBankedChip::Hook_e::NACK;
    });
    EXPECT_EQ(m_Hal.EnableRs232(), -1);
    EXPECT_TRUE(m_Chip21->Writes().empty());

    m_Chip21->OnRead(0, 1, [](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t&) {
        return FakeI2cBankedChip::Hook_e::NACK;
    });
    // Register 1 holds 0xFF, which would read as 1, so the −1 shows that a failed read is told
    // apart from a pin value.
    m_Chip21->Set(0, 1, 0xFF);
    EXPECT_EQ(m_Hal.GetPortValue(Hal::NCA9555_0x21_P12), -1);
}

TEST_F(Nca9555ControlHalTest, OutOfRangePinsTouchNoChip)
{
    // Port IDs cover 0–31, and a single chip's pins cover 0–15. Values past either range give −1
    // before any bus traffic.
    EXPECT_EQ(m_Hal.SetPortValue(static_cast<Hal::Nca9555PortId_e>(32), 1), -1);
    EXPECT_EQ(m_Hal.GetPortValue(static_cast<Hal::Nca9555PortId_e>(40)), -1);
    EXPECT_EQ(m_Hal.Nca9555WriteIo(m_I2c0, 0x20, 16, 1), -1);
    EXPECT_TRUE(m_Chip20->Accesses().empty());
    EXPECT_TRUE(m_Chip21->Accesses().empty());
}

TEST_F(Nca9555ControlHalTest, PsePowerModeAndRs232)
{
    struct Case {
        const char* what;
        int (*apply)(Hal&);
        uint8_t before;
        uint8_t after;
    };
    // All of these act on output register 2 of 0x21. Bit 6 is the PSE mode: mode 0 clears it, and
    // modes 1 and 5 set it. Bit 5 is the PSE switch: ENABLE_ON sets it, and both ENABLE_OFF and
    // ENABLE_NONE clear it. Bit 2 is RS-232. Captureless lambdas convert to the plain function
    // pointer in Case.
    const Case cases[] = {
        {"mode 0 clears bit 6", [](Hal& h) { return h.PseModeSelect(Hal::PSE_MODE_0); }, 0xFF, 0xBF},
        {"mode 1 sets bit 6", [](Hal& h) { return h.PseModeSelect(Hal::PSE_MODE_1); }, 0x00, 0x40},
        {"any other mode sets bit 6",
         [](Hal& h) { return h.PseModeSelect(static_cast<Hal::PseMode_e>(5)); }, 0x00, 0x40},
        {"enable sets bit 5", [](Hal& h) { return h.PseSwitch(ENABLE_ON); }, 0x00, 0x20},
        {"disable clears bit 5", [](Hal& h) { return h.PseSwitch(ENABLE_OFF); }, 0xFF, 0xDF},
        {"0 clears bit 5", [](Hal& h) { return h.PseSwitch(ENABLE_NONE); }, 0xFF, 0xDF},
        {"RS-232 sets bit 2", [](Hal& h) { return h.EnableRs232(); }, 0x00, 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Chip21->Set(0, 2, c.before);
        EXPECT_EQ(c.apply(m_Hal), 0);
        EXPECT_EQ(m_Chip21->Get(0, 2), c.after);
    }
    // None of these calls touches 0x20.
    EXPECT_TRUE(m_Chip20->Accesses().empty());
}

TEST_F(Nca9555ControlHalTest, HdbtModesSwitchUnderTheAccessEnable)
{
    RecordWrites();
    m_Chip20->Set(0, 2, 0x60);
    m_Chip21->Set(0, 2, 0x01);
    // Starting from 0x60, the RX mode changes register 2 of 0x20 with one write per step: set bit
    // 7 (0xE0), clear bit 6 (0xA0), then clear bit 5 (0x80). It then clears bit 0 of register 2 on
    // 0x21 (0x01 to 0x00). All four writes happen with the access enable at 1, and the line is
    // back at 0 afterwards.
    EXPECT_EQ(m_Hal.SetHdbtRxMode(), 0);
    EXPECT_EQ(m_Writes, (std::vector<std::string>{"20:2=E0 emio18=1", "20:2=A0 emio18=1", "20:2=80 emio18=1",
                                                  "21:2=00 emio18=1"}));
    EXPECT_EQ(m_Root.ReadFile(EMIO18_VALUE), "0");

    m_Writes.clear();
    // TX mode starts from the state RX mode left and reverses it: bit 7 is cleared, bits 6 and 5
    // are set in that order, then bit 0 of 0x21 is set. The access-enable line ends as an output
    // at 0.
    EXPECT_EQ(m_Hal.SetHdbtTxMode(), 0);
    EXPECT_EQ(m_Writes, (std::vector<std::string>{"20:2=00 emio18=1", "20:2=40 emio18=1", "20:2=60 emio18=1",
                                                  "21:2=01 emio18=1"}));
    EXPECT_EQ(m_Root.ReadFile(EMIO18_VALUE), "0");
    EXPECT_EQ(m_Root.ReadFile("/sys/class/gpio/gpio430/direction"), "out");
}

TEST_F(Nca9555ControlHalTest, InitIoConfiguresThePinsAndPulsesTheReset)
{
    XP::CManualClockScope clock;
    TestSupport::LogCapture log("sw.Nca9555ControlHal");
    RecordWrites();
    // Power-on state of the chips: every pin an input, every output latch high.
    for (auto* chip : {m_Chip20.get(), m_Chip21.get()}) {
        // This writes registers 2 to 7 in one go: outputs 0xFF, polarity 0, direction 0xFF.
        chip->Set(0, 2, {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF});
    }
    const uint64_t start = XP::CClock::NowMs();
    EXPECT_TRUE(m_Hal.InitIo());
    EXPECT_TRUE(log.Contains("InitIo"));

    EXPECT_EQ(m_Chip20->Get(0, 6), 0x1F); // bits 5, 6, 7 outputs
    EXPECT_EQ(m_Chip20->Get(0, 7), 0xEF); // port 1 bit 4 output
    // In the direction registers a clear bit is an output: 0x9A is 1001 1010, so bits 0, 2, 5 and
    // 6 of 0x21 port 0 become outputs.
    EXPECT_EQ(m_Chip21->Get(0, 6), 0x9A); // bits 0, 2, 5, 6 outputs
    EXPECT_EQ(m_Chip21->Get(0, 7), 0xFF);
    EXPECT_EQ(m_Chip20->Get(0, 2), 0x9F); // bit 7 high, 6 and 5 low
    EXPECT_EQ(m_Chip20->Get(0, 3), 0xEF); // port 1 bit 4 low
    EXPECT_EQ(m_Chip21->Get(0, 2), 0xDA); // bits 0, 2 and 5 low
    EXPECT_EQ(m_Chip21->Get(0, 3), 0xFF);

    // The pin values of the mode lines are set with the access enable held high.
    std::vector<std::string> outputs;
    for (const auto& w : m_Writes) {
        // Only writes to output registers 2 and 3 are kept. The register is printed in decimal
        // after a colon, so ":2=" never matches a register such as 12.
        if (w.find(":2=") != std::string::npos || w.find(":3=") != std::string::npos) {
            outputs.push_back(w);
        }
    }
    // Bit 5 of 0x21 is cleared first, before the access enable goes high. Then bit 7 of 0x20 is
    // written high although it already is, and bit 6, port 1 bit 4 and bit 5 go low. Finally bits
    // 0 and 2 of 0x21 go low.
    EXPECT_EQ(outputs, (std::vector<std::string>{"21:2=DF emio18=0", "20:2=FF emio18=1", "20:2=BF emio18=1",
                                                 "20:3=EF emio18=1", "20:2=9F emio18=1", "21:2=DE emio18=1",
                                                 "21:2=DA emio18=1"}));
    EXPECT_EQ(m_Root.ReadFile(EMIO18_VALUE), "0");
    EXPECT_EQ(m_Root.ReadFile(MIO24_VALUE), "0");
    // The whole call takes 200 ms of the manual clock, and both GPIO lines end at 0.
    EXPECT_EQ(XP::CClock::NowMs() - start, 200u);
}

} // namespace

} // namespace Nca9555ControlHalTestFile
