/*
 * Tests HdbtController on a BasebandBench that carries two fake expander chips. HdbtRig attaches
 * the chips, seeds the GPIO files, the published chroma and depth, and the pixel clock register.
 * It constructs the controller only when Build is called, so each test can publish or poke its own
 * values first. The tests then check three things after the bench clock moves: the output-port
 * bytes of the fake chips, the write log of the register window, and the values the controller
 * publishes.
 */
#include "video/HdbtController.h"

// The HDBaseT controller on the baseband bench with both NCA9555 expanders on the fake buses:
// the construction writes and the expander mode per unit mode, the PSE lines on a client write,
// the link status and speed every second, and the speed that no longer wraps.
#include "hal/Nca9555ControlHal.h"
#include "i2c/I2cCommunicator.h"
#include "support/BasebandBench.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace HdbtControllerTestFile {

namespace {

using Bench = TestSupport::BasebandBench;
using SimChips::FakeI2cBankedChip;
using TestSupport::FakeMemAdapter;

// Register index read back from bank 0 of each fake expander to see which output lines the
// controller drove; the masks in the tests pick single bits or groups out of this byte.
constexpr uint8_t OUTPUT_PORT0 = 2;

class HdbtRig {
public:
    // Default member initializers run before this body, so both fake chips exist when they are
    // attached: 0x20 on bus 0 and 0x21 on bus 1. The two GPIO lines start as inputs reading 0.
    // Chroma 3, depth 2 and a pixel clock of 148500 are the defaults a test overrides by
    // publishing or poking again before Build.
    explicit HdbtRig(UnitMode_e mode) : m_Bench(mode)
    {
        m_Bench.Bus().Attach(0, 0x20, m_Chip20);
        m_Bench.Bus().Attach(1, 0x21, m_Chip21);
        for (const char* line : {"/sys/class/gpio/gpio430", "/sys/class/gpio/gpio358"}) {
            m_Bench.Root().WriteFile(std::string(line) + "/direction", "in\n");
            m_Bench.Root().WriteFile(std::string(line) + "/value", "0\n");
        }
        m_Bench.Publish("inputselectionActiveVideoChromaFormat", ".0", "3");
        m_Bench.Publish("inputselectionActiveVideoColorDepth", ".0", "2");
        m_Bench.Window().Poke(HdbtController::REG_PIXEL_CLOCK, 148500);
    }
    // Kept out of the constructor because the controller reads published values and registers
    // while it is being built, so a test must set them first; a second call replaces the
    // controller.
    void Build()
    {
        m_Controller =
            std::make_unique<HdbtController>(m_Bench.Engine(), m_Bench.Schedule(), m_Bench.Window(), m_Expander);
    }
    std::string Speed() { return m_Bench.Get("hdbtConnectLinkSpeedStatus", ".0"); }
    std::string Link() { return m_Bench.Get("hdbtConnectLinkStatus", ".0"); }

    Bench m_Bench;
    std::shared_ptr<FakeI2cBankedChip> m_Chip20 =
        std::make_shared<FakeI2cBankedChip>(FakeI2cBankedChip::NO_BANK_REGISTER);
    std::shared_ptr<FakeI2cBankedChip> m_Chip21 =
        std::make_shared<FakeI2cBankedChip>(FakeI2cBankedChip::NO_BANK_REGISTER);
    I2cCommunicator m_I2c0{"/dev/i2c-0"};
    I2cCommunicator m_I2c1{"/dev/i2c-1"};
    // Takes the bus 1 communicator first and the bus 0 one second; it is declared after the bench
    // and both communicators, so they are built before it.
    Nca9555ControlHal m_Expander{m_I2c1, m_I2c0, m_Bench.Gpio()};
    // Declared last, so it is destroyed before the expander, communicators and bench it was given.
    std::unique_ptr<HdbtController> m_Controller;
};

} // namespace

TEST(HdbtControllerTest, ConstructionSetsTheExpanderModeByUnitModeAndWritesTheLinkRegisters)
{
    struct Case {
        UnitMode_e mode;
        uint8_t modeLines; // 0x20 output port 0 bits 7-5
        uint8_t hdbtLine;  // 0x21 output port 0 bit 0
    };
    // Transmitter mode expects 0x80 in bits 7-5 of chip 0x20 and bit 0 of chip 0x21 clear;
    // receiver mode expects 0x60 and bit 0 set.
    for (const Case& c : {Case{UNIT_MODE_TRANSMITTER, 0x80, 0}, Case{UNIT_MODE_RECEIVER, 0x60, 1}}) {
        SCOPED_TRACE(c.mode);
        HdbtRig rig(c.mode);
        // Published before Build so the enable is already stored when the controller starts, which
        // is what sets bit 5 without any client write.
        rig.m_Bench.Publish("hdbtPseEnable", ".0", "1");
        rig.Build();
        EXPECT_EQ(c.modeLines, rig.m_Chip20->Get(0, OUTPUT_PORT0) & 0xE0);
        EXPECT_EQ(c.hdbtLine, rig.m_Chip21->Get(0, OUTPUT_PORT0) & 0x01);
        EXPECT_EQ(0x04, rig.m_Chip21->Get(0, OUTPUT_PORT0) & 0x04) << "RS-232 enabled";
        EXPECT_EQ(0x20, rig.m_Chip21->Get(0, OUTPUT_PORT0) & 0x20) << "stored PSE power applied";
        // Compared as the exact ordered list, so construction must write these three registers
        // once each and nothing else; the pixel clock the rig poked does not show up in the write
        // log.
        EXPECT_EQ((std::vector<FakeMemAdapter::Access_t>{
                      FakeMemAdapter::W(0x900A0, 1), FakeMemAdapter::W(0x900A4, 3200), FakeMemAdapter::W(0x90044, 0)}),
                  rig.m_Bench.Window().Writes());
    }
}

TEST(HdbtControllerTest, StatusPublishesLinkAndSpeedEverySecond)
{
    struct Case {
        const char* what;
        uint32_t status;
        const char* chroma;
        const char* depth;
        uint32_t pixelClock;
        const char* link; // "" publishes nothing
        const char* speed;
        uint32_t indicator;
    };
    // Worked speeds from the cases: chroma 3 with depth 2 at 148500 gives 148500 x 160 = 23760000,
    // and chroma 2 with depth 3 at 594000 gives 594000 x 144 = 85536000. For chroma 4, depth 3 at
    // 20000000 the product 12 x 20000000 x 24 is larger than 2^32, and the expected speed is
    // 4294967295, the largest 32-bit value. Any status other than 3 gives speed 0 and indicator
    // 3200.
    const Case cases[] = {
        {"10-bit 4:2:2 fully up", 3, "3", "2", 148500, "2", "23760000", 3201},
        {"up but not active", 1, "3", "2", 148500, "2", "0", 3200},
        {"down", 0, "4", "1", 148500, "1", "0", 3200},
        {"4:2:0 12-bit", 3, "2", "3", 594000, "2", "85536000", 3201},
        {"the wrap fault: 12 x 20000000 x 24 passes 2^32", 3, "4", "3", 20000000, "2", "4294967295", 3201},
        {"exactly representable past 32 bits halved", 3, "2", "3", 10000000, "2", "1440000000", 3201},
        {"chroma 0", 3, "0", "2", 148500, "", "", 0},
        {"chroma 5", 3, "5", "2", 148500, "", "", 0},
        {"depth 0", 3, "3", "0", 148500, "", "", 0},
        {"depth 4", 3, "3", "4", 148500, "", "", 0},
        {"chroma outside the table", 3, "9", "2", 148500, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HdbtRig rig(UNIT_MODE_TRANSMITTER);
        rig.m_Bench.Publish("inputselectionActiveVideoChromaFormat", ".0", c.chroma);
        rig.m_Bench.Publish("inputselectionActiveVideoColorDepth", ".0", c.depth);
        rig.m_Bench.Window().Poke(HdbtController::REG_STATUS, c.status);
        rig.m_Bench.Window().Poke(HdbtController::REG_PIXEL_CLOCK, c.pixelClock);
        rig.Build();
        // Clearing here drops the construction writes, so the indicator check below sees only
        // writes made by the tick.
        rig.m_Bench.Window().ClearLog();
        // The first status tick falls at 1000 ms: at 990 ms the speed still reads "0", and the
        // next 10 ms cross the tick.
        rig.m_Bench.Advance(990);
        EXPECT_EQ("0", rig.Speed());
        rig.m_Bench.Advance(10);
        // Chroma 0, 5 or 9, or depth 0 or 4, make the tick publish nothing and skip the indicator
        // write, so the link keeps the bench's "0".
        if (c.link[0] == '\0') {
            EXPECT_EQ("0", rig.Link());
            EXPECT_TRUE(rig.m_Bench.Window().WritesTo(HdbtController::REG_LINK_INDICATOR).empty());
            continue;
        }
        EXPECT_EQ(c.link, rig.Link());
        EXPECT_EQ(c.speed, rig.Speed());
        // One tick gives exactly one indicator write: 3201 when status is 3, 3200 otherwise.
        EXPECT_EQ(std::vector<uint32_t>{c.indicator},
                  rig.m_Bench.Window().WritesTo(HdbtController::REG_LINK_INDICATOR));
    }
}

TEST(HdbtControllerTest, PseModeAppliesAtOnceAndAConnectionChangeRestartsThePeriod)
{
    HdbtRig rig(UNIT_MODE_RECEIVER);
    rig.Build();
    // The mode select drives bit 6 of chip 0x21 during the Set itself, with no tick needed.
    ASSERT_TRUE(rig.m_Bench.Set("hdbtPseModeSelect", ".0", "1").Ok());
    EXPECT_EQ(0x40, rig.m_Chip21->Get(0, OUTPUT_PORT0) & 0x40);
    ASSERT_TRUE(rig.m_Bench.Set("hdbtPseEnable", ".0", "1").Ok());
    EXPECT_EQ(0x20, rig.m_Chip21->Get(0, OUTPUT_PORT0) & 0x20);

    rig.m_Bench.Window().ClearLog();
    rig.m_Bench.Advance(900);
    // The connection change at 900 ms restarts the one-second period, so there is no status read
    // at 1000 ms and the next one falls at 1900 ms.
    rig.m_Bench.Publish("hdmioutputConnectionStatus", ".1", "1");
    rig.m_Bench.Advance(990);
    // Checked at 1890 ms, before the restarted period ends.
    EXPECT_EQ(0u, rig.m_Bench.Window().ReadCount(HdbtController::REG_STATUS)) << "1000 ms after the change, not before";
    rig.m_Bench.Advance(20);
    // At 1910 ms the restarted period has ended, giving exactly one status read.
    EXPECT_EQ(1u, rig.m_Bench.Window().ReadCount(HdbtController::REG_STATUS));
}

} // namespace HdbtControllerTestFile
