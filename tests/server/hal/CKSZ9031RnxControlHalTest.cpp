/*
 * Drives the KSZ9031RNX PHY HAL against fake MAC register windows and checks the exact MDIO
 * sequences it produces. Each operation is recorded as a trace entry: "W 7:0D=0002" is a write of
 * 0x0002 to register 0x0D of PHY 7. Construction maps two windows; ETH_TYPE_1 reaches the one at
 * 0xFF0E0000, and the fixture's m_Mac is the bus behind ETH_TYPE_0. MMD registers are reached
 * indirectly through registers 0x0D and 0x0E. SetPhyEth chains identifier, reset, LED mode,
 * auto-negotiation and a second reset, and carries on past failed steps.
 */
#include "hal/CKSZ9031RnxControlHal.h"

#include "support/devices/FakeMacWindow.h"
#include "support/LogCapture.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace CKSZ9031RnxControlHalTestFile {

namespace {

using TestSupport::FakeMacWindow;
using Trace = std::vector<std::string>;
using Eth = CKSZ9031RnxControlHal;

// PHY address used throughout; it is the "7:" prefix of every trace entry.
constexpr uint32_t PHY = 7;

class Ksz9031RnxTest : public ::testing::Test {
protected:
    XP::CManualClockScope m_Clock;
    TestSupport::ScopedMacWindows m_Macs;
    FakeMacWindow& m_Mac = m_Macs.Mac(0xFF0B0000);
    // Members are initialised in declaration order, so the fake windows exist before this
    // constructor maps them.
    CKSZ9031RnxControlHal m_Phy;
};

TEST(Ksz9031Rnx, UsesMac0AndMac3AndLogsLifetime)
{
    TestSupport::ScopedMacWindows macs;
    TestSupport::LogCapture log("sollwind.ksz9031rnx");
    auto phy = std::make_unique<CKSZ9031RnxControlHal>();
    EXPECT_EQ(macs.Requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xFF0B0000, 0x1000}, {0xFF0E0000, 0x1000}}));
    macs.Mac(0xFF0E0000).SetMii(PHY, 0x02, 0x0022);
    macs.Mac(0xFF0E0000).SetMii(PHY, 0x03, 0x1622);
    // The identifier puts register 0x02 in the high half and 0x03 in the low half, so 0x0022 and
    // 0x1622 give 0x00221622.
    EXPECT_EQ(phy->GetPhyId(Eth::ETH_TYPE_1, PHY), 0x00221622u);
    EXPECT_EQ(phy->GetEthTypeName(Eth::ETH_TYPE_INVALID), "");
    phy.reset();
    // Constructor and destructor each log once, counted after reset() destroys the object.
    EXPECT_EQ(log.Count("CKSZ9031RnxControlHal:: CKSZ9031RnxControlHal"), 1u);
    EXPECT_EQ(log.Count("CKSZ9031RnxControlHal:: ~CKSZ9031RnxControlHal"), 1u);
}

TEST_F(Ksz9031RnxTest, MmdAccessSelectsDeviceAndRegisterFirst)
{
    m_Mac.SetMii(PHY, 0x0E, 0x00F1);
    uint16_t value = 0;
    // Both accesses first write device 2 to 0x0D and register 0x08 to 0x0E. They then switch 0x0D
    // to data mode with 0x4000 | device, and only then touch 0x0E for the value. The write repeats
    // the whole selection rather than reusing it.
    EXPECT_EQ(m_Phy.PhyMmdRegisterRead(Eth::ETH_TYPE_0, PHY, 2, 0x08, value), 0u);
    EXPECT_EQ(m_Phy.PhyMmdRegisterWrite(Eth::ETH_TYPE_0, PHY, 2, 0x08, 0x03FF), 0u);
    // The fake keeps 0x0E as a plain register: the selection writes land there too.
    EXPECT_EQ(m_Mac.Trace(), (Trace{"W 7:0D=0002", "W 7:0E=0008", "W 7:0D=4002", "R 7:0E=0008", "W 7:0D=0002",
                                    "W 7:0E=0008", "W 7:0D=4002", "W 7:0E=03FF"}));
}

TEST_F(Ksz9031RnxTest, SetPhyEthRunsTheBringUpInOrder)
{
    TestSupport::LogCapture log("sollwind.ksz9031rnx");
    m_Mac.SetMii(PHY, 0x00, 0x1140);
    m_Mac.SetMii(PHY, 0x02, 0x0022);
    m_Mac.SetMii(PHY, 0x03, 0x1622);
    EXPECT_EQ(m_Phy.SetPhyEth(Eth::ETH_TYPE_0, PHY), 0u);
    // Register 0 is read and modified each time: reset ORs 0x8000 into 0x1140 and auto-negotiation
    // ORs 0x0200. In the fake, bit 15 stays set, so the second reset writes 0x9340 back unchanged.
    EXPECT_EQ(m_Mac.Trace(), (Trace{// identifier
                                    "R 7:02=0022", "R 7:03=1622",
                                    // reset
                                    "R 7:00=1140", "W 7:00=9140",
                                    // LED mode: MMD 2 register 0, read, OR 0x10, write
                                    "W 7:0D=0002", "W 7:0E=0000", "W 7:0D=4002", "R 7:0E=0000", "W 7:0D=0002",
                                    "W 7:0E=0000", "W 7:0D=4002", "W 7:0E=0010",
                                    // auto-negotiation
                                    "R 7:00=9140", "W 7:00=9340",
                                    // reset again
                                    "R 7:00=9340", "W 7:00=9340"}));
    // The identifier is logged in hex without leading zeros.
    EXPECT_EQ(log.Count("CKSZ9031RnxControlHal:: SetPhyEth eth0 phyId[0x221622]"), 1u);
}

TEST_F(Ksz9031RnxTest, SetPhyEthGoesOnAfterAFailureAndReportsIt)
{
    TestSupport::LogCapture log("sollwind.ksz9031rnx");
    m_Mac.SetBusyAfter(3); // identifier and the first reset's read get through
    // Every access after the third fails with the busy code 1004, yet SetPhyEth runs the remaining
    // steps, logs the failures counted below and returns 1004.
    EXPECT_EQ(m_Phy.SetPhyEth(Eth::ETH_TYPE_0, PHY), 1004u);
    EXPECT_EQ(log.Count("CKSZ9031RnxControlHal:: PhyRegisterReset PhyRegisterWrite eth0 failed"), 1u);
    // Only the second reset's read fails, since the first one got through.
    EXPECT_EQ(log.Count("CKSZ9031RnxControlHal:: PhyRegisterReset PhyRegisterRead eth0 failed"), 1u);
    EXPECT_EQ(log.Count("CKSZ9031RnxControlHal:: SetPhyLedMode PhyMmdRegisterRead eth0 failed"), 1u);
    EXPECT_EQ(log.Count("CKSZ9031RnxControlHal:: PhyAutoNegotiation PhyRegisterRead eth0 failed"), 1u);
    // The MMD read fails at its first selection write, so its log names device 2 and register 0.
    EXPECT_EQ(log.Count("CKSZ9031RnxControlHal:: PhyMmdRegisterRead PhyRegisterWrite eth0 devAddr[0x2] "
                        "registerAddr[0x0] failed"),
              1u);
}

TEST_F(Ksz9031RnxTest, InvalidPortIsRefused)
{
    uint16_t value = 0;
    // An invalid port is refused with INVALID_ETH_TYPE before any bus access, so the register log
    // stays empty.
    EXPECT_EQ(m_Phy.PhyRegisterRead(Eth::ETH_TYPE_INVALID, PHY, 0, value), Eth::INVALID_ETH_TYPE);
    EXPECT_NE(m_Phy.SetPhyEth(Eth::ETH_TYPE_INVALID, PHY), 0u);
    EXPECT_TRUE(m_Mac.Regs().Log().empty());
}

} // namespace

} // namespace CKSZ9031RnxControlHalTestFile
