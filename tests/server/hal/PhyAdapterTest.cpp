/*
 * Tests PhyAdapter, which keeps a table of named Ethernet ports (bus, PHY address, PHY kind) and
 * reads their link state over MDIO through fake MAC register windows. Construction requests the
 * windows of three MACs and fills a three-row table. GetLinkStatus looks a port up by name, or by
 * bus and address, and decodes register 0x11 of that PHY into speed, status and duplex. Lookups
 * that find no row, or find a kind without a driver, leave the caller's outputs as they were.
 */
#include "hal/PhyAdapter.h"

#include "csf/COid.h"
#include "csf/CParam.h"
#include "csf/CServerDataEngine.h"
#include "support/devices/FakeMacWindow.h"
#include "support/LogCapture.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace PhyAdapterTestFile {

namespace {

using TestSupport::FakeMacWindow;

constexpr uint32_t MAC0 = 0xFF0B0000;
// These are register 0x11 values for link up at 1000 and 100 Mb/s, full duplex: 0xA400 and 0x6400,
// as the MDIO trace shows.
constexpr uint16_t UP_1000_FULL = 0x8000 | 0x2000 | 0x0400;
constexpr uint16_t UP_100_FULL = 0x4000 | 0x2000 | 0x0400;
constexpr uint16_t DOWN_10_HALF = 0x0000;

// The defaults equal what an unanswered lookup leaves, so a result equal to Link_t{} means no
// output was written.
struct Link_t {
    LinkSpeed_e speed = LINK_SPEED_NO_LINK;
    LinkStatus_e status = LINK_STATUS_NONE;
    Duplex_e duplex = DUPLEX_NONE;
    bool operator==(const Link_t&) const = default;
};

// This lets gtest print a Link_t in failure messages.
void PrintTo(const Link_t& link, std::ostream* os)
{
    *os << "{speed " << link.speed << ", status " << link.status << ", duplex " << link.duplex << "}";
}

class PhyAdapterTest : public ::testing::Test {
protected:
    static CSF::CServerDataEngine::Options_t MemoryOnly()
    {
        CSF::CServerDataEngine::Options_t options;
        // With no definitions file and no persistence, the engine starts empty and writes nothing
        // to disk.
        options.definitionsPath = "";
        options.persist = false;
        return options;
    }

    Link_t Query(const std::string& name)
    {
        Link_t link;
        m_Adapter->GetLinkStatus(name, link.speed, link.status, link.duplex);
        return link;
    }

    XP::CManualClockScope m_Clock;
    TestSupport::ScopedMacWindows m_Macs;
    FakeMacWindow& m_Mac = m_Macs.Mac(MAC0);
    CSF::CServerDataEngine m_Engine{MemoryOnly()};
    XP::CSchedule m_Schedule{"test"};
    // The adapter is declared after m_Macs, so the windows it asks for in its constructor are
    // recorded.
    std::unique_ptr<PhyAdapter> m_Adapter = std::make_unique<PhyAdapter>(m_Engine, m_Schedule);
};

TEST_F(PhyAdapterTest, OneDriverServesTheThreePorts)
{
    // One YT8521S driver: the windows of MACs 0, 1 and 2, once.
    EXPECT_EQ(m_Macs.Requests().size(), 3u);
    ASSERT_EQ(m_Adapter->GetPhyTable().size(), 3u);
    EXPECT_EQ(m_Adapter->GetPhyTable()[1].name, "eth1");
}

TEST_F(PhyAdapterTest, LooksPortsUpByNameOnTheBusOfMac0)
{
    m_Mac.SetMii(3, 0x11, UP_1000_FULL);
    m_Mac.SetMii(5, 0x11, UP_100_FULL);
    m_Mac.SetMii(1, 0x11, DOWN_10_HALF);
    EXPECT_EQ(Query("eth0"), (Link_t{LINK_SPEED_1000M, LINK_STATUS_UP, DUPLEX_FULL}));
    EXPECT_EQ(Query("eth1"), (Link_t{LINK_SPEED_100M_FULL, LINK_STATUS_UP, DUPLEX_FULL}));
    EXPECT_EQ(Query("eth2"), (Link_t{LINK_SPEED_10M_HALF, LINK_STATUS_DOWN, DUPLEX_HALF}));
    // Each query makes one read of register 0x11: at addresses 3, 5 and 1, all on MAC 0's bus.
    EXPECT_EQ(m_Mac.Trace(), (std::vector<std::string>{"R 3:11=A400", "R 5:11=6400", "R 1:11=0000"}));
}

TEST_F(PhyAdapterTest, UnknownPortLeavesTheOutputs)
{
    m_Mac.SetMii(3, 0x11, UP_1000_FULL);
    // Names are matched exactly, with no case folding or trimming.
    for (const char* name : {"eth3", "", "ETH0", "eth0 "}) {
        EXPECT_EQ(Query(name), Link_t{}) << name;
    }
    Link_t link;
    m_Adapter->GetLinkStatus(ETH_TYPE_0, 4, link.speed, link.status, link.duplex); // no row at address 4
    m_Adapter->GetLinkStatus(ETH_TYPE_1, 3, link.speed, link.status, link.duplex); // no row on bus 1
    EXPECT_EQ(link, Link_t{});
    // None of these lookups reaches MDIO.
    EXPECT_TRUE(m_Mac.Ops().empty());
}

TEST_F(PhyAdapterTest, BusyBusReportsThePortDown)
{
    m_Mac.SetMii(5, 0x11, UP_1000_FULL);
    m_Mac.SetBusBusy(true);
    // With the bus busy, the port reads as down at 10 Mb/s half duplex, not as the link it has.
    EXPECT_EQ(Query("eth1"), (Link_t{LINK_SPEED_10M_HALF, LINK_STATUS_DOWN, DUPLEX_HALF}));
}

TEST_F(PhyAdapterTest, PhyTypeByBusAndAddress)
{
    EXPECT_EQ(m_Adapter->GetPhyType(ETH_TYPE_0, 3), PhyAdapter::PHY_TYPE_YT8521S);
    EXPECT_EQ(m_Adapter->GetPhyType(ETH_TYPE_0, 1), PhyAdapter::PHY_TYPE_YT8521S);
    EXPECT_EQ(m_Adapter->GetPhyType(ETH_TYPE_0, 4), PhyAdapter::PHY_TYPE_NONE);
    EXPECT_EQ(m_Adapter->GetPhyType(ETH_TYPE_2, 3), PhyAdapter::PHY_TYPE_NONE);
}

TEST_F(PhyAdapterTest, InitializeReplacesTheTableAndKindsWithoutDriverAnswerNothing)
{
    // The new table has eth0 on bus 1 at address 7 and a row of kind 9, which has no driver; eth1
    // is no longer in it.
    m_Adapter->Initialize({{"eth0", ETH_TYPE_1, 7, PhyAdapter::PHY_TYPE_YT8521S}, {"lan", ETH_TYPE_0, 2, 9}});
    EXPECT_EQ(m_Macs.Requests().size(), 3u); // the driver of the kind is kept, not built again
    // eth0 is now read through the window at 0xFF0C0000. lan and the dropped eth1 answer nothing,
    // and MAC 0's window sees no access.
    m_Macs.Mac(0xFF0C0000).SetMii(7, 0x11, UP_1000_FULL);
    m_Mac.SetMii(2, 0x11, UP_1000_FULL);
    EXPECT_EQ(Query("eth0"), (Link_t{LINK_SPEED_1000M, LINK_STATUS_UP, DUPLEX_FULL}));
    EXPECT_EQ(Query("lan"), Link_t{});
    EXPECT_EQ(Query("eth1"), Link_t{});
    EXPECT_EQ(m_Adapter->GetPhyType(ETH_TYPE_0, 2), 9u);
    EXPECT_TRUE(m_Mac.Ops().empty());
}

TEST_F(PhyAdapterTest, HandleEventOnlyLogs)
{
    TestSupport::LogCapture log("sw.phyadapter");
    m_Adapter->HandleEvent("unitStatus", CSF::COid(".1"), "1", "2", CSF::CParam("2"));
    EXPECT_EQ(log.Count("HandleEvent label unitStatus inst .1 oldVal 1 newVal 2"), 1u);
    EXPECT_TRUE(m_Mac.Ops().empty());
}

} // namespace

} // namespace PhyAdapterTestFile
