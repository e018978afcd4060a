/*
 * Exercises the YT8521S PHY HAL over three fake MAC windows, one per port from ETH_TYPE_0 to
 * ETH_TYPE_2, checking both results and the recorded MDIO operations. An extended register is
 * reached by an address write to register 0x1E followed by a data access on 0x1F. The LDS and
 * SerDes spaces are entered by writing a selector extended register, performing the access and
 * writing a fixed restore value. Parameterised suites tabulate the decoding of status register
 * 0x11, the link-down fallback on bus failure, and where a SerDes access stops when the bus fails
 * midway. A failed operation is not recorded in Ops, so op counts show how far a sequence got.
 */
#include "hal/CYt8521SControlHal.h"

#include "mdio/MdioCommunicator.h"
#include "support/CaseName.h"
#include "support/devices/FakeMacWindow.h"
#include "support/LogCapture.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace CYt8521SControlHalTestFile {

namespace {

using TestSupport::FakeMacWindow;
using Trace = std::vector<std::string>;

// PHY address for these tests; trace entries start with "3:".
constexpr uint32_t PHY = 3;

class Yt8521STest : public ::testing::Test {
protected:
    XP::CManualClockScope m_Clock;
    TestSupport::ScopedMacWindows m_Macs;
    FakeMacWindow& m_Mac = m_Macs.Mac(0xFF0B0000);
    // Declared after m_Macs, so the fake windows exist when the constructor maps them.
    CYt8521SControlHal m_Phy;
};

TEST_F(Yt8521STest, OwnsTheBusesOfMacs0To2)
{
    EXPECT_EQ(m_Macs.Requests(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                     {0xFF0B0000, 0x1000}, {0xFF0C0000, 0x1000}, {0xFF0D0000, 0x1000}}));
    m_Macs.Mac(0xFF0D0000).SetMii(1, 0x02, 0x4F51);
    m_Macs.Mac(0xFF0D0000).SetMii(1, 0x03, 0xE91A);
    // ETH_TYPE_2 reaches the window at 0xFF0D0000, where 0x4F51 and 0xE91A join into the
    // identifier. The ETH_TYPE_0 window sees no operation.
    EXPECT_EQ(m_Phy.GetPhyId(ETH_TYPE_2, 1), 0x4F51E91Au);
    EXPECT_TRUE(m_Mac.Ops().empty());
}

// One row of the status table: the raw value of register 0x11 and the three outputs GetLinkStatus
// must derive from it.
struct LinkCase {
    uint16_t status;
    LinkSpeed_e speed;
    LinkStatus_e link;
    Duplex_e duplex;
};

class Yt8521SLinkDecode : public Yt8521STest, public ::testing::WithParamInterface<LinkCase> {};

// Bits 15:14 give the speed: 0b10 is 1000M, 0b01 is 100M, 0b00 is 10M and 0b11 is invalid. Bit
// 0x2000 means full duplex and 0x0400 means link up. For 10M and 100M the speed value also carries
// the duplex, so 0x4000 alone decodes as LINK_SPEED_100M_HALF. 0x81FF shows that the low bits are
// ignored.
TEST_P(Yt8521SLinkDecode, DecodesSpecificStatusRegister)
{
    m_Mac.SetMii(PHY, 0x11, GetParam().status);
    LinkSpeed_e speed = LINK_SPEED_NO_LINK;
    LinkStatus_e link = LINK_STATUS_NONE;
    Duplex_e duplex = DUPLEX_NONE;
    m_Phy.GetLinkStatus(ETH_TYPE_0, PHY, speed, link, duplex);
    EXPECT_EQ(speed, GetParam().speed);
    EXPECT_EQ(link, GetParam().link);
    EXPECT_EQ(duplex, GetParam().duplex);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Yt8521SLinkDecode,
    ::testing::Values(LinkCase{0x8000 | 0x2000 | 0x0400, LINK_SPEED_1000M, LINK_STATUS_UP, DUPLEX_FULL},
                      LinkCase{0x4000 | 0x2000 | 0x0400, LINK_SPEED_100M_FULL, LINK_STATUS_UP, DUPLEX_FULL},
                      LinkCase{0x4000, LINK_SPEED_100M_HALF, LINK_STATUS_DOWN, DUPLEX_HALF},
                      LinkCase{0x2000, LINK_SPEED_10M_FULL, LINK_STATUS_DOWN, DUPLEX_FULL},
                      LinkCase{0xC000 | 0x0400, LINK_SPEED_INVALID, LINK_STATUS_UP, DUPLEX_HALF},
                      LinkCase{0x0000, LINK_SPEED_10M_HALF, LINK_STATUS_DOWN, DUPLEX_HALF},
                      // Bits outside speed, duplex and link do not matter.
                      LinkCase{0x81FF, LINK_SPEED_1000M, LINK_STATUS_DOWN, DUPLEX_HALF}),
    [](const auto& info) { return "Status" + TestSupport::Hex(info.param.status, 4); });
// clang-format on

struct FailureCase {
    // Becomes the test-name suffix.
    const char* name;
    // Puts the fake bus into the failure under test before the status read.
    void (*setUp)(FakeMacWindow&);
};

class Yt8521SLinkFailure : public Yt8521STest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Yt8521SLinkFailure, FailedStatusReadReportsLinkDown)
{
    TestSupport::LogCapture log("sollwind.yt8521s");
    m_Mac.SetMii(PHY, 0x11, 0xAC00); // 1000 full, link up, were it readable
    GetParam().setUp(m_Mac);
    // Outputs start opposite to the fallback, so the test shows GetLinkStatus overwrites them.
    LinkSpeed_e speed = LINK_SPEED_1000M;
    LinkStatus_e link = LINK_STATUS_UP;
    Duplex_e duplex = DUPLEX_FULL;
    m_Phy.GetLinkStatus(ETH_TYPE_0, PHY, speed, link, duplex);
    // A failed read yields 10M half duplex with link down, whatever register 0x11 held, and is
    // logged once.
    EXPECT_EQ(speed, LINK_SPEED_10M_HALF);
    EXPECT_EQ(link, LINK_STATUS_DOWN);
    EXPECT_EQ(duplex, DUPLEX_HALF);
    EXPECT_EQ(log.Count("CYt8521SControlHal::PhyRegisterRead eth0 registerAddr[0x11] failed"), 1u);
}

// Both failure kinds, a busy bus and a stuck one, must end in the same fallback.
INSTANTIATE_TEST_SUITE_P(Bus, Yt8521SLinkFailure,
                         ::testing::Values(FailureCase{"Busy", [](FakeMacWindow& m) { m.SetBusBusy(true); }},
                                           FailureCase{"Timeout", [](FakeMacWindow& m) { m.SetStuck(true); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Yt8521STest, BusyBusReturns1004FromEveryKindOfAccess)
{
    m_Mac.SetBusBusy(true);
    uint16_t value = 0;
    // All four access kinds pass the busy code 1004 up, including the extended and SerDes paths
    // that take several operations.
    EXPECT_EQ(m_Phy.PhyRegisterRead(ETH_TYPE_0, PHY, 0x11, value), 1004u);
    EXPECT_EQ(m_Phy.PhyRegisterWrite(ETH_TYPE_0, PHY, 0x00, 0x8000), 1004u);
    EXPECT_EQ(m_Phy.PhyExtRegisterRead(ETH_TYPE_0, PHY, 0xA0, value), 1004u);
    EXPECT_EQ(m_Phy.PhySdsMiiRegisterRead(ETH_TYPE_0, PHY, 0x01, value), 1004u);
}

TEST_F(Yt8521STest, ExtendedAccessGoesThroughAddressAndDataPair)
{
    m_Mac.SetExt(PHY, 0xA0, 0x1234);
    uint16_t value = 0;
    EXPECT_EQ(m_Phy.PhyExtRegisterRead(ETH_TYPE_0, PHY, 0xA0, value), 0u);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(m_Phy.PhyExtRegisterWrite(ETH_TYPE_0, PHY, 0xA3, 0x5678), 0u);
    // Each extended access is an address write to 0x1E and then a data read or write on 0x1F. The
    // fake applies the write to its extended store, as GetExt confirms.
    EXPECT_EQ(m_Mac.Trace(), (Trace{"W 3:1E=00A0", "R 3:1F=1234", "W 3:1E=00A3", "W 3:1F=5678"}));
    EXPECT_EQ(m_Mac.GetExt(PHY, 0xA3), 0x5678);
}

TEST_F(Yt8521STest, ExtendedReadStopsAtFailedAddressWrite)
{
    TestSupport::LogCapture log("sollwind.yt8521s");
    m_Mac.SetBusBusy(true);
    uint16_t value = 0x77;
    // The address write fails first, so no data read follows and value keeps 0x77. The log prints
    // the register address in lowercase hex.
    EXPECT_EQ(m_Phy.PhyExtRegisterRead(ETH_TYPE_0, PHY, 0xA9, value), 1004u);
    EXPECT_EQ(value, 0x77);
    EXPECT_TRUE(m_Mac.Ops().empty());
    EXPECT_EQ(log.Count("CYt8521SControlHal::PhyExtRegisterRead eth0 registerAddr[0xa9] failed"), 1u);
}

TEST_F(Yt8521STest, LdsMiiReadSelectsAccessesAndRestores)
{
    m_Mac.SetMii(PHY, 0x01, 0x0001);
    // Register 0x01 holds different values in the plain and LDS spaces, so a result of 0x796D
    // shows the read went to the LDS space.
    m_Mac.SetMii(PHY, 0x01, 0x796D, FakeMacWindow::SPACE_LDS);
    uint16_t value = 0;
    EXPECT_EQ(m_Phy.PhyLdsMiiRegisterRead(ETH_TYPE_0, PHY, 0x01, value), 0u);
    EXPECT_EQ(value, 0x796D);
    // The selector is extended register 0x100. It is set to 0x0005 for the access, then 0x0007 is
    // written back without first reading the old value.
    EXPECT_EQ(m_Mac.Trace(),
              (Trace{"W 3:1E=0100", "W 3:1F=0005", "R 3:01=796D", "W 3:1E=0100", "W 3:1F=0007"}));
}

TEST_F(Yt8521STest, SerDesAccessesReachTheSerDesSetAndRestoreUtp)
{
    // A SerDes MII write selects with extended register 0xA000 = 2, writes in the SerDes space and
    // restores 0xA000 to 0. The UTP copy of register 0 stays 0.
    EXPECT_EQ(m_Phy.PhySdsMiiRegisterWrite(ETH_TYPE_0, PHY, 0x00, 0x1140), 0u);
    EXPECT_EQ(m_Mac.GetMii(PHY, 0x00, FakeMacWindow::SPACE_SDS), 0x1140);
    EXPECT_EQ(m_Mac.GetMii(PHY, 0x00), 0u);
    EXPECT_EQ(m_Mac.GetExt(PHY, 0xA000), 0u);

    m_Mac.SetExt(PHY, 0xA3, 0x4444, FakeMacWindow::SPACE_SDS);
    // Drops the operations of the write above, so the trace holds only the read.
    m_Mac.ClearOps();
    uint16_t value = 0;
    EXPECT_EQ(m_Phy.PhySdsExtRegisterRead(ETH_TYPE_0, PHY, 0xA3, value), 0u);
    EXPECT_EQ(value, 0x4444);
    EXPECT_EQ(m_Mac.Trace(), (Trace{"W 3:1E=A000", "W 3:1F=0002", "W 3:1E=00A3", "R 3:1F=4444", "W 3:1E=A000",
                                    "W 3:1F=0000"}));
}

struct SwitchFailure {
    uint32_t okOps; // operations that complete before the bus fails
    // Operations expected in Ops; the sequence stops at the first failure and does not attempt the
    // restore.
    size_t expectedOps;
    // Expected value of selector register 0xA000 afterwards.
    uint16_t selectorAfter;
};

class Yt8521SSwitchFailure : public Yt8521STest, public ::testing::WithParamInterface<SwitchFailure> {};

TEST_P(Yt8521SSwitchFailure, StopsAtFailingStep)
{
    // A SerDes MII read takes five operations: selector address and data, the register read, then
    // restore address and data.
    m_Mac.SetBusyAfter(GetParam().okOps);
    uint16_t value = 0;
    EXPECT_EQ(m_Phy.PhySdsMiiRegisterRead(ETH_TYPE_0, PHY, 0x01, value), 1004u);
    EXPECT_EQ(m_Mac.Ops().size(), GetParam().expectedOps);
    // With one operation through, only the selector address was written, so 0xA000 stays 0. With
    // two or four, the selector already holds 2 and the restore never completed.
    EXPECT_EQ(m_Mac.GetExt(PHY, 0xA000), GetParam().selectorAfter);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Steps, Yt8521SSwitchFailure,
                         ::testing::Values(SwitchFailure{1, 1, 0},   // select fails: nothing selected
                                           SwitchFailure{2, 2, 2},   // access fails: left selected
                                           SwitchFailure{4, 4, 2}),  // restore fails after its address
                         [](const auto& info) { return "BusFailsAfter" + std::to_string(info.param.okOps) + "Ops"; });
// clang-format on

TEST_F(Yt8521STest, CrcCountersAddTheirTwoWords)
{
    m_Mac.SetExt(PHY, 0xA9, 3);
    m_Mac.SetExt(PHY, 0xAA, 4);
    m_Mac.SetExt(PHY, 0xB3, 0xFFFF);
    m_Mac.SetExt(PHY, 0xB4, 0xFFFF);
    uint32_t count = 0;
    // Each counter is the sum of its two extended registers, not a high and low half. 0xA9 + 0xAA
    // gives 3 + 4 = 7, and 0xB3 + 0xB4 gives 0xFFFF + 0xFFFF = 0x1FFFE, which fits in 32 bits.
    EXPECT_EQ(m_Phy.GetRxCrcErrorCount(ETH_TYPE_0, PHY, count), 0u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(m_Phy.GetTxCrcErrorCount(ETH_TYPE_0, PHY, count), 0u);
    EXPECT_EQ(count, 0x1FFFEu);
}

TEST_F(Yt8521STest, CrcCounterReportsFailureOfEitherWord)
{
    m_Mac.SetExt(PHY, 0xA9, 3);
    // Address write and data read of 0xA9 succeed; the address write for 0xAA fails.
    m_Mac.SetBusyAfter(2);
    uint32_t count = 99;
    EXPECT_NE(m_Phy.GetRxCrcErrorCount(ETH_TYPE_0, PHY, count), 0u);
    // The count holds the first word alone, 3, instead of the earlier 99.
    EXPECT_EQ(count, 3u);
}

TEST_F(Yt8521STest, CrcCheckSetsItsBitKeepingTheOthers)
{
    m_Mac.SetExt(PHY, 0xA0, 0x0001);
    // OpenCrcCheck reads extended register 0xA0 and writes it back with 0x8000 ORed in, keeping
    // the existing 0x0001.
    EXPECT_EQ(m_Phy.OpenCrcCheck(ETH_TYPE_0, PHY), 0u);
    EXPECT_EQ(m_Mac.GetExt(PHY, 0xA0), 0x8001);
    EXPECT_EQ(m_Phy.CloseCrcCheck(ETH_TYPE_0, PHY), 0u);
    EXPECT_EQ(m_Mac.GetExt(PHY, 0xA0), 0xC001);
}

TEST_F(Yt8521STest, CrcCheckDoesNotWriteBackAnUnreadControlWord)
{
    TestSupport::LogCapture log("sollwind.yt8521s");
    m_Mac.SetExt(PHY, 0xA0, 0x0001);
    m_Mac.SetBusyAfter(1); // the address write gets through, the data read does not
    EXPECT_EQ(m_Phy.OpenCrcCheck(ETH_TYPE_0, PHY), 1004u);
    // The read failed, so nothing is written back and the register keeps 0x0001.
    EXPECT_EQ(m_Mac.GetExt(PHY, 0xA0), 0x0001);
    EXPECT_EQ(log.Count("CYt8521SControlHal::OpenCrcCheck eth0 failed"), 1u);
}

TEST_F(Yt8521STest, PlainWriteFailureNamesPortRegisterAndValue)
{
    TestSupport::LogCapture log("sollwind.yt8521s");
    // Only the ETH_TYPE_1 bus at 0xFF0C0000 is busy; the failure log names port, register and
    // value.
    m_Macs.Mac(0xFF0C0000).SetBusBusy(true);
    EXPECT_EQ(m_Phy.PhyRegisterWrite(ETH_TYPE_1, PHY, 0x00, 0x8000), 1004u);
    EXPECT_EQ(log.Count("CYt8521SControlHal::PhyRegisterWrite eth1 registerAddr[0x0] registerVal[0x8000] failed"),
              1u);
}

TEST_F(Yt8521STest, EthTypeNames)
{
    TestSupport::LogCapture log("sollwind.yt8521s");
    EXPECT_EQ(m_Phy.GetEthTypeName(ETH_TYPE_0), "eth0");
    EXPECT_EQ(m_Phy.GetEthTypeName(ETH_TYPE_2), "eth2");
    // A value of 4 gives an empty name without a log line. ETH_TYPE_INVALID, which the log shows
    // as 3, also gives an empty name but is logged.
    EXPECT_EQ(m_Phy.GetEthTypeName(static_cast<EthType_e>(4)), "");
    EXPECT_EQ(log.Count("Invalid EthType"), 0u);
    EXPECT_EQ(m_Phy.GetEthTypeName(ETH_TYPE_INVALID), "");
    EXPECT_EQ(log.Count("Invalid EthType: 3"), 1u);

    EXPECT_EQ(m_Phy.GetEthTypeByName("eth1"), ETH_TYPE_1);
    EXPECT_EQ(m_Phy.GetEthTypeByName("eth2"), ETH_TYPE_2);
    // An unknown name falls back to ETH_TYPE_0 rather than to an invalid type.
    EXPECT_EQ(m_Phy.GetEthTypeByName("wlan0"), ETH_TYPE_0);
}

TEST_F(Yt8521STest, BusOutsideTheThreeIsRefusedWithoutAccess)
{
    uint16_t value = 5;
    // Out-of-range ports are refused with INVALID_ETH_TYPE, the output stays 5, and none of the
    // three windows logs an access.
    EXPECT_EQ(m_Phy.PhyRegisterRead(static_cast<EthType_e>(7), PHY, 0x11, value),
              CYt8521SControlHal::INVALID_ETH_TYPE);
    EXPECT_EQ(m_Phy.PhyExtRegisterWrite(ETH_TYPE_INVALID, PHY, 0xA0, 1), CYt8521SControlHal::INVALID_ETH_TYPE);
    EXPECT_EQ(value, 5);
    for (uint32_t base : {0xFF0B0000u, 0xFF0C0000u, 0xFF0D0000u}) {
        EXPECT_TRUE(m_Macs.Mac(base).Regs().Log().empty());
    }
}

} // namespace

} // namespace CYt8521SControlHalTestFile
