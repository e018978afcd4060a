/*
 * Drives IpmxOutput senders end to end through a fixture that owns the parameter server, a manual
 * clock, one shared schedule, a fake memory adapter watched by FakeIpTables with an IpFpgaHal on
 * top of it, and a fake packet socket that answers ARP. The fixture constructor fills three
 * adapters, sets unit mode 2 with the tx logic image and turns the unit output state on, so a
 * sender built by Start programs its channels at once. Tests change parameters either with Set,
 * straight into the engine, or with Write, as a checked client commit, and read back rows with Get
 * and transmit tables with Channel. Time moves only through Run or the WaitFor helpers, which is
 * how ARP monitors and the status task get their turn.
 */
#include "ipmx/IpmxOutput.h"

// Covers the IPMX sender on a parameter server with the product's definitions, the recording
// register window read back through FakeIpTables, the fake packet socket and virtual time: the
// rows and their defaults, derived multicast addresses and MACs, the unit-wide output state,
// types of service, unicast receivers learned by ARP (directly or through the gateway), moving
// a channel to another port, the 2 s status, unit mode 1, path 2, bad input, the validator
// behind the destination, and writes, sinks and monitor callbacks from several threads,
// also while the sender is destroyed.
#include "csf/COpS.h"
#include "csf/CTxnS.h"
#include "hal/IpFpgaHal.h"
#include "ipmx/IpmxMulticastValidator.h"
#include "support/CsfFixture.h"
#include "support/FakeIpTables.h"
#include "support/FakeMemAdapter.h"
#include "support/FakePacketSocket.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace IpmxOutputTestFile {

namespace {

using TestSupport::FakeIpTables;

// Register of the transmit connection state, selected by port (0x90210) and channel (0x90274).
constexpr uint32_t TX_STATUS_PORT = 0x90210;
constexpr uint32_t TX_STATUS_CHANNEL = 0x90274;
// Reading this register gives the connection state of the port and channel selected above; the
// status test answers 0x80000000 for connected and 0 otherwise.
constexpr uint32_t TX_STATUS = 0x90278;
// Register whose writes the destruction test holds back, so that a sender is cleared while a table
// write is in flight.
constexpr uint32_t TABLE_STROBE = 0x90220;

// eth0: port 0 of ".1" senders' default connector 1.
const std::string ETH0_SOURCE = "192.168.1.100:5004 02:00:00:00:00:01 v4";

// Each test gets a fresh server, clock, fakes and sender list, so no row, table or probe count
// carries over between tests.
class IpmxOutputTest : public ::testing::Test {
protected:
    // m_Tables and m_Hal are built on m_Mem, which is declared before them, so it exists when they
    // take it in this list.
    IpmxOutputTest() : m_Csf(TestSupport::ProductDefinitions()), m_Tables(m_Mem), m_Hal(m_Mem)
    {
        // Adapter indexes 0, 1 and 2 are the ports that the tables show as p0, p1 and p2; eth2's
        // /16 mask is later used by the derived destination on connector 3.
        AddAdapter(".1", 0, "eth0", "192.168.1.100", "255.255.255.0", "192.168.1.1", "02:00:00:00:00:01");
        AddAdapter(".2", 1, "eth1", "192.168.2.100", "255.255.255.0", "192.168.2.1", "02:00:00:00:00:02");
        AddAdapter(".3", 2, "eth2", "10.20.30.40", "255.255.0.0", "10.20.0.1", "02:00:00:00:00:03");
        // Only eth0 gets a fake interface, so ARP probes and neighbour answers exist for port 0
        // alone.
        m_Net.AddInterface("eth0", "02:00:00:00:00:01", "192.168.1.100");
        // Unit mode 2 with the tx image is the transmitting unit; the receiver test switches to
        // mode 1 and rx.
        SetUnit("2", "tx");
        // With the unit output state on from the start, a new sender programs its channels at
        // once.
        Set("outputState", ".0", "1");
    }
    // Clears the senders first, so their monitors and callbacks stop before the fakes they use are
    // destroyed.
    ~IpmxOutputTest() override { m_Outputs.clear(); }

    void AddAdapter(const char* inst, int index, const char* name, const char* address, const char* mask,
                    const char* gateway, const char* mac)
    {
        Set("networkadapterIndex", inst, std::to_string(index));
        Set("networkadapterName", inst, name);
        Set("networkadapterIpAddress", inst, address);
        Set("networkadapterSubnetMask", inst, mask);
        Set("networkadapterGateway", inst, gateway);
        Set("networkadapterMacAddress", inst, mac);
    }
    void SetUnit(const std::string& mode, const std::string& link)
    {
        Set("unitMode", ".0", mode);
        TestSupport::LinkLogicImage(m_Csf.Root(), link);
    }
    // Puts a value straight into the engine and ignores the result, unlike Write, which goes
    // through the client path and asserts success.
    void Set(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, CSF::COid(inst), value);
    }
    // A client write, committed as the parameter server does.
    void Write(const std::string& name, const std::string& inst, const std::string& value)
    {
        const CSF::CRet ret = m_Csf.Set(name, inst, value);
        ASSERT_TRUE(ret.IsSuccess()) << name << inst << "=" << value << ": " << ret.Message();
    }
    IpmxOutput& Start(const char* inst = ".1")
    {
        // All senders share one schedule and one HAL, so two of them write to the same tables.
        m_Outputs.push_back(std::make_unique<IpmxOutput>(m_Csf.Server(), CSF::COid(inst), m_Schedule, m_Hal));
        return *m_Outputs.back();
    }
    void Run(uint64_t ms)
    {
        // Time moves first; then due tasks run until none is left, so tasks that become due while
        // others run still run in the same call.
        XP::CClock::Advance(ms);
        while (m_Schedule.RunDue() > 0) {
        }
    }
    std::string Get(const std::string& name, const std::string& inst) { return m_Csf.Get(name, inst); }
    // Moves virtual time until the channel holds what is expected.
    bool WaitForChannel(uint32_t port, uint32_t channel, const std::string& expected)
    {
        // Gives up after 20 s of virtual time, so a channel that never reaches the expected text
        // fails the test instead of hanging it.
        return TestSupport::WaitForAdvancing([&] { return m_Tables.Channel(port, channel) == expected; },
                                             std::chrono::seconds(20), 500);
    }

    TestSupport::CsfFixture m_Csf;
    // With a manual clock, time moves only through Advance, so the 2 s status and ARP periods can
    // be checked to the millisecond.
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"shared"};
    TestSupport::FakeMemAdapter m_Mem;
    FakeIpTables m_Tables;
    IpFpgaHal m_Hal;
    TestSupport::FakePacketSocket m_Net;
    // Owns every sender a test starts; clearing it destroys them.
    std::vector<std::unique_ptr<IpmxOutput>> m_Outputs;
};

TEST_F(IpmxOutputTest, BothSendersCreateTheirRowsAndProgramTheirDefaultMulticastChannels)
{
    Start(".1");
    Start(".2");
    struct Row {
        const char* inst;
        const char* label;
        const char* destination;
    };
    // The first instance field picks the sender, the second the path and the third the stream (1
    // Video, 2 Audio, 3 Data); defaults are 239.192 for sender .1 and 239.193 for .2, then path
    // and stream, e.g. .2.2.1.1 gives 239.193.2.1.
    const Row rows[] = {
        {".1.1.1.1", "Video", "239.192.1.1"}, {".1.2.1.1", "Video", "239.192.2.1"},
        {".1.1.2.1", "Audio", "239.192.1.2"}, {".1.2.2.1", "Audio", "239.192.2.2"},
        {".1.1.3.1", "Data", "239.192.1.3"},  {".1.2.3.1", "Data", "239.192.2.3"},
        {".2.1.1.1", "Video", "239.193.1.1"}, {".2.2.1.1", "Video", "239.193.2.1"},
        {".2.1.3.1", "Data", "239.193.1.3"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Get("ipmxoutputLabel", r.inst), r.label) << r.inst;
        EXPECT_EQ(Get("ipmxoutputResourceContentionStatus", r.inst), "1") << r.inst;
        EXPECT_EQ(Get("ipmxoutputDestinationIpAddress", r.inst), r.destination) << r.inst;
    }
    // Group 0 sends with types of service 0x90 (video, data) and 0x88 (audio) on channels 0-2;
    // group 1 without, on channels 3-5.
    EXPECT_EQ(m_Tables.Channel(0, 0), ETH0_SOURCE + " tos 0x90 -> 239.192.1.1:5004 01:00:5e:40:01:01 vlan -");
    EXPECT_EQ(m_Tables.Channel(0, 1), ETH0_SOURCE + " tos 0x88 -> 239.192.1.2:5004 01:00:5e:40:01:02 vlan -");
    EXPECT_EQ(m_Tables.Channel(0, 2), ETH0_SOURCE + " tos 0x90 -> 239.192.1.3:5004 01:00:5e:40:01:03 vlan -");
    // The MAC takes the low 23 bits of the group: 193 is 0xc1, which loses its top bit and becomes
    // 0x41, giving 01:00:5e:41:01:01.
    EXPECT_EQ(m_Tables.Channel(0, 3), ETH0_SOURCE + " tos 0x0 -> 239.193.1.1:5004 01:00:5e:41:01:01 vlan -");
    EXPECT_EQ(m_Tables.Channel(0, 4), ETH0_SOURCE + " tos 0x0 -> 239.193.1.2:5004 01:00:5e:41:01:02 vlan -");
    EXPECT_EQ(m_Tables.Channel(0, 5), ETH0_SOURCE + " tos 0x0 -> 239.193.1.3:5004 01:00:5e:41:01:03 vlan -");
    // SSRC of video, audio and data, and the video pacing of 820 Mbit/s.
    EXPECT_EQ(m_Mem.WritesTo(0x91214).back(), 0x12345678u);
    EXPECT_EQ(m_Mem.WritesTo(0x91314).back(), 0x12345678u);
    EXPECT_EQ(m_Mem.WritesTo(0x9150C).back(), 0x12345678u);
    // In integer arithmetic 820000000 / 11008 is 74491, and 200000000 / 74491 is 2684, the value
    // expected last in the pacing register.
    EXPECT_EQ(m_Mem.WritesTo(0x91250).back(), 200000000u / (820000000u / 11008u));
}

TEST_F(IpmxOutputTest, StreamAndAddressModeOneDeriveTheDestinationFromTheInterface)
{
    IpmxOutput& first = Start(".1");
    IpmxOutput& second = Start(".2");
    // Connector 3 moves this audio row onto eth2, which is port 2 in the table below.
    Write("ipmxoutputConnector", ".2.1.2.1", "3");
    Write("ipmxoutputStreamMode", ".2.1.2.1", "1");
    Write("ipmxoutputDestinationIpAddressMode", ".2.1.2.1", "1");
    Write("ipmxoutputStreamMode", ".1.2.1.1", "1");
    Write("ipmxoutputDestinationIpAddressMode", ".1.2.1.1", "1");

    // In mode 1 the destination follows the row's interface, so the expected addresses change when
    // the connector's adapter address changes.
    EXPECT_EQ(Get("ipmxoutputDestinationIpAddress", ".2.1.2.1"), "239.5.30.40");
    EXPECT_EQ(Get("ipmxoutputDestinationIpAddress", ".1.2.1.1"), "239.1.2.100");
    // Audio of group 1 on eth2 (port 2), channel 4.
    EXPECT_EQ(m_Tables.Channel(2, 4),
              "10.20.30.40:5004 02:00:00:00:00:03 v4 tos 0x0 -> 239.5.30.40:5004 01:00:5e:05:1e:28 vlan -");
    // 192 is 0xc0; with its top bit dropped it becomes 0x40, giving 01:00:5e:40:01:01.
    EXPECT_EQ(first.GetMulticastMacAddress(XP::CIpAddress("239.192.1.1")).ToString(), "01:00:5e:40:01:01");
    // 255 loses its top bit and becomes 0x7f; 250 is 0xfa.
    EXPECT_EQ(second.GetMulticastMacAddress(XP::CIpAddress("239.255.255.250")).ToString(), "01:00:5e:7f:ff:fa");
}

TEST_F(IpmxOutputTest, UnitOutputStateDecidesWhetherChannelsSendAndTheRowStateDoesNot)
{
    struct Case {
        const char* value;
        bool sends;
    };
    // Only true in either case and 1 turn sending on; 2 counts as off.
    const Case cases[] = {{"true", true}, {"TRUE", true}, {"1", true}, {"false", false}, {"0", false}, {"2", false}};
    Start();
    const std::string sending = ETH0_SOURCE + " tos 0x90 -> 239.192.1.1:5004 01:00:5e:40:01:01 vlan -";
    for (const Case& c : cases) {
        // Writing the opposite state first makes each case a real change for the sender to act on.
        Set("outputState", ".0", c.sends ? "0" : "1");
        Set("outputState", ".0", c.value);
        EXPECT_EQ(m_Tables.Channel(0, 0), c.sends ? sending : FakeIpTables::Cleared()) << c.value;
        EXPECT_EQ(m_Tables.Channel(0, 2), c.sends
                                              ? ETH0_SOURCE + " tos 0x90 -> 239.192.1.3:5004 01:00:5e:40:01:03 vlan -"
                                              : FakeIpTables::Cleared())
            << c.value;
    }
    Set("outputState", ".0", "1");
    m_Tables.ClearWrites();
    // Writing a row's own state is expected to produce no table write at all while the unit state
    // is on.
    Write("ipmxoutputState", ".1.1.1.1", "0");
    EXPECT_TRUE(m_Tables.Writes().empty());
    EXPECT_EQ(m_Tables.Channel(0, 0), sending);
}

TEST_F(IpmxOutputTest, OutputStateOffAtStartClearsEveryPathOneChannel)
{
    // Set before Start, so the sender's first programming already sees the unit state off.
    Set("outputState", ".0", "0");
    Start();
    for (uint32_t channel : {0u, 1u, 2u}) {
        EXPECT_EQ(m_Tables.Channel(0, channel), FakeIpTables::Cleared()) << channel;
    }
}

TEST_F(IpmxOutputTest, UnicastReceiverIsClearedUntilArpAnswersThenProgrammedWithItsMac)
{
    IpmxOutput& output = Start();
    m_Net.SetNeighbour("eth0", "192.168.1.50", "02:00:00:00:00:50");

    Write("ipmxoutputDestinationIpAddress", ".1.1.1.1", "192.168.1.50");

    // A unicast destination has no MAC until ARP answers, so the channel stays cleared meanwhile.
    EXPECT_EQ(m_Tables.Channel(0, 0), FakeIpTables::Cleared());
    // Monitor index 4 is the one that goes with row .1.1.1.1 throughout these tests.
    EXPECT_TRUE(output.IsMonitorRunning(4));
    EXPECT_TRUE(WaitForChannel(0, 0, ETH0_SOURCE + " tos 0x90 -> 192.168.1.50:5004 02:00:00:00:00:50 vlan -"))
        << m_Tables.Channel(0, 0);
    // One answered request is enough; the MAC is not asked for again within this wait.
    EXPECT_EQ(m_Net.RequestCount("192.168.1.50"), 1u);

    // Back to multicast: the monitor stops.
    Write("ipmxoutputDestinationIpAddress", ".1.1.1.1", "239.192.7.7");
    EXPECT_FALSE(output.IsMonitorRunning(4));
    EXPECT_EQ(m_Tables.Channel(0, 0), ETH0_SOURCE + " tos 0x90 -> 239.192.7.7:5004 01:00:5e:40:07:07 vlan -");
}

TEST_F(IpmxOutputTest, AUnicastReceiverWhoseMacIsKnownIsProbedAgainOnlyAfterTheSlowPeriod)
{
    const std::string receiver = "192.168.1.50";
    Start();
    m_Net.SetNeighbour("eth0", receiver, "02:00:00:00:00:50");
    Write("ipmxoutputDestinationIpAddress", ".1.1.1.1", receiver);
    ASSERT_TRUE(WaitForChannel(0, 0, ETH0_SOURCE + " tos 0x90 -> 192.168.1.50:5004 02:00:00:00:00:50 vlan -"));
    // Programming the channel restarts its monitor, whose first probe finds the MAC again.
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Net.RequestCount(receiver) >= 2; },
                                              std::chrono::seconds(20), 500));
    // Time of the probe that found the MAC again, from which the slow period is measured.
    const uint64_t known = m_Net.RequestTimes(receiver).back();

    // 179 s in steps shorter than the 2 s of an unknown receiver, each given a moment to probe.
    while (XP::CClock::NowMs() < known + 179000) {
        XP::CClock::Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const size_t probes = m_Net.RequestCount(receiver);
    EXPECT_EQ(m_Net.RequestTimes(receiver).back(), known) << probes << " probes while the MAC was known";

    // Steps well inside the 1 s the bound allows, each with a real pause long enough for the
    // monitor to run on a loaded machine, so that time does not run on past its probe.
    while (m_Net.RequestCount(receiver) == probes && XP::CClock::NowMs() < known + 185000) {
        XP::CClock::Advance(100);
        TestSupport::WaitFor([&] { return m_Net.RequestCount(receiver) > probes; }, std::chrono::milliseconds(50));
    }
    ASSERT_GT(m_Net.RequestCount(receiver), probes);
    const uint64_t next = m_Net.RequestTimes(receiver).back();
    // The next probe must come between 180 s and 181 s after the known one.
    EXPECT_GE(next - known, 180000u);
    EXPECT_LE(next - known, 181000u);
}

TEST_F(IpmxOutputTest, ReceiverOutsideTheInterfacesNetworkIsReachedThroughTheGatewaysMac)
{
    Start();
    m_Net.SetNeighbour("eth0", "192.168.1.1", "02:00:00:00:00:fe");
    m_Net.SetNeighbour("eth0", "10.0.0.5", "02:00:00:00:00:05");

    Write("ipmxoutputDestinationIpAddress", ".1.1.1.1", "10.0.0.5");

    EXPECT_TRUE(WaitForChannel(0, 0, ETH0_SOURCE + " tos 0x90 -> 10.0.0.5:5004 02:00:00:00:00:fe vlan -"))
        << m_Tables.Channel(0, 0);
    // No ARP request goes to the distant receiver itself; only the gateway's MAC is used.
    EXPECT_EQ(m_Net.RequestCount("10.0.0.5"), 0u);
    // An address inside the interface's subnet comes back unchanged as the one to resolve.
    EXPECT_EQ(IpmxOutput::GetTransmitDstAddress(XP::CIpAddress("192.168.1.100"), XP::CIpAddress("255.255.255.0"),
                                                XP::CIpAddress("192.168.1.1"), XP::CIpAddress("192.168.1.50"))
                  .ToString(),
              "192.168.1.50");
}

TEST_F(IpmxOutputTest, UnreachableAddressesGetNoMonitorAndStayCleared)
{
    IpmxOutput& output = Start();
    // Neither address gets a monitor; the channel stays cleared for each.
    for (const char* address : {"0.0.0.0", "255.255.255.254"}) {
        Write("ipmxoutputDestinationIpAddress", ".1.1.1.1", address);
        EXPECT_FALSE(output.IsMonitorRunning(4)) << address;
        EXPECT_EQ(m_Tables.Channel(0, 0), FakeIpTables::Cleared()) << address;
    }
}

TEST_F(IpmxOutputTest, MovingAChannelToAnotherPortClearsItOnTheOldPortFirst)
{
    Start();
    m_Tables.ClearWrites();

    Write("ipmxoutputConnector", ".1.1.1.1", "2");

    // Four writes per channel: the old port 0 is cleared first, then port 1 is programmed.
    const std::vector<std::string> expected = {
        "p0 c0 src-ip", "p0 c0 src-port-mac", "p0 c0 dst-ip", "p0 c0 dst-port-mac",
        "p1 c0 src-ip", "p1 c0 src-port-mac", "p1 c0 dst-ip", "p1 c0 dst-port-mac",
    };
    EXPECT_EQ(m_Tables.Sequence(), expected);
    EXPECT_EQ(m_Tables.Channel(0, 0), FakeIpTables::Cleared());
    EXPECT_EQ(m_Tables.Channel(1, 0),
              "192.168.2.100:5004 02:00:00:00:00:02 v4 tos 0x90 -> 239.192.1.1:5004 01:00:5e:40:01:01 vlan -");
}

TEST_F(IpmxOutputTest, AGatewayChangeAloneReprogramsAndANewAdapterAddressFollows)
{
    Start();
    m_Tables.ClearWrites();
    // Set changes the gateway; the VLAN write then commits, and together they must touch one
    // channel only.
    Set("networkadapterGateway", ".1", "192.168.1.254");
    Write("ipmxoutputVlanId", ".1.1.1.1", "0");
    // Four writes are one channel's set, as the move test shows.
    EXPECT_EQ(m_Tables.Sequence().size(), 4u) << "video path 1 only";

    // The new adapter address shows up in the audio channel's source without a client write.
    Set("networkadapterIpAddress", ".1", "192.168.1.77");
    EXPECT_EQ(m_Tables.Channel(0, 1),
              "192.168.1.77:5004 02:00:00:00:00:01 v4 tos 0x88 -> 239.192.1.2:5004 01:00:5e:40:01:02 vlan -");
}

TEST_F(IpmxOutputTest, ARowOnAVlanSendsTaggedFromTheVlanInterfacesAddress)
{
    // Instance .1.10 is adapter .1 with VLAN 10; its address becomes the source of rows on VLAN
    // 10.
    Set("networkadaptervlanName", ".1.10", "eth0.10");
    Set("networkadaptervlanIpAddress", ".1.10", "192.168.10.100");
    Set("networkadaptervlanSubnetMask", ".1.10", "255.255.255.0");
    Set("networkadaptervlanGateway", ".1.10", "192.168.10.1");
    IpmxOutput& output = Start();

    Write("ipmxoutputVlanId", ".1.1.2.1", "10");

    EXPECT_EQ(m_Tables.Channel(0, 1),
              "192.168.10.100:5004 02:00:00:00:00:01 v4 tos 0x88 -> 239.192.1.2:5004 01:00:5e:40:01:02 vlan 10 tpid "
              "0x8100");
    // Stream config 7 is the one that goes with row .1.1.2.1.
    EXPECT_EQ(output.GetStreamConfig(7).applied.ifaceInstance, ".1.10");
    EXPECT_EQ(output.GetStreamConfig(7).applied.ifaceName, "eth0.10");
    // The adapter's own address is not the VLAN interface's.
    Set("networkadapterIpAddress", ".1", "192.168.1.77");
    // The source stays the VLAN interface's address after the adapter's own address changes.
    EXPECT_EQ(output.GetStreamConfig(7).applied.srcIp.ToString(), "192.168.10.100");
}

TEST_F(IpmxOutputTest, StatusOfEveryPathOneRowIsPublishedEveryTwoSeconds)
{
    bool videoConnected = true;
    // Connected: port 0, channel 0 (video), while videoConnected.
    m_Mem.OnRead(TX_STATUS, [&](uint32_t) {
        // Reports connected only while port 0 and channel 0 are selected, so only video of path 1
        // reads as connected.
        return videoConnected && m_Mem.Peek(TX_STATUS_PORT) == 0 && m_Mem.Peek(TX_STATUS_CHANNEL) == 0 ? 0x80000000u
                                                                                                       : 0u;
    });
    Start();
    EXPECT_EQ(Get("ipmxoutputConnectionStatus", ".1.1.1.1"), "0");

    // After one 2 s period: 1 for the connected video, 2 for audio and data, which read back 0.
    Run(2000);
    EXPECT_EQ(Get("ipmxoutputConnectionStatus", ".1.1.1.1"), "1");
    EXPECT_EQ(Get("ipmxoutputConnectionStatus", ".1.1.2.1"), "2");
    EXPECT_EQ(Get("ipmxoutputConnectionStatus", ".1.1.3.1"), "2");
    EXPECT_EQ(Get("ipmxoutputConnectionStatus", ".1.2.1.1"), "0") << "path 2 publishes nothing";

    videoConnected = false;
    // At 1999 ms the old status still stands; the next millisecond completes the period and
    // publishes 2.
    Run(1999);
    EXPECT_EQ(Get("ipmxoutputConnectionStatus", ".1.1.1.1"), "1");
    Run(1);
    EXPECT_EQ(Get("ipmxoutputConnectionStatus", ".1.1.1.1"), "2");
}

TEST_F(IpmxOutputTest, ReceiverUnitHasTheRowsAndTouchesNothing)
{
    // Receiver unit: mode 1 with the rx image.
    SetUnit("1", "rx");
    IpmxOutput& output = Start();
    m_Net.SetNeighbour("eth0", "192.168.1.50", "02:00:00:00:00:50");
    Write("ipmxoutputDestinationIpAddress", ".1.1.1.1", "192.168.1.50");
    Set("outputState", ".0", "0");
    Run(10000);

    EXPECT_EQ(Get("ipmxoutputLabel", ".1.2.3.1"), "Data");
    EXPECT_EQ(Get("ipmxoutputResourceContentionStatus", ".1.1.1.1"), "1");
    EXPECT_EQ(Get("ipmxoutputDestinationIpAddress", ".1.1.2.1"), "239.192.1.2");
    // No table is written, no monitor runs and no status is published, yet the rows exist with
    // their defaults.
    EXPECT_TRUE(m_Tables.Writes().empty());
    EXPECT_FALSE(output.IsMonitorRunning(4));
    EXPECT_EQ(Get("ipmxoutputConnectionStatus", ".1.1.1.1"), "0");
}

TEST_F(IpmxOutputTest, PathTwoKeepsItsParametersAndNeverReachesTheHardware)
{
    // Captures the log of sender .1, where refusals of path 2 are written.
    TestSupport::LogCapture log("sw.IpmxOutput.1");
    Start();
    m_Tables.ClearWrites();

    Write("ipmxoutputDestinationIpAddress", ".1.2.1.1", "239.192.9.9");
    Write("ipmxoutputConnector", ".1.2.2.1", "2");

    EXPECT_TRUE(m_Tables.Writes().empty());
    EXPECT_EQ(Get("ipmxoutputDestinationIpAddress", ".1.2.1.1"), "239.192.9.9");
    // The write is stored, but the sender logs path 2 as unsupported instead of programming it.
    EXPECT_TRUE(log.Contains("IsConfigSupported(): pathChannel Path2 is unsupported"));
}

TEST_F(IpmxOutputTest, BadInputIsKeptInRangeOrFallsBackAsTheRowsDefine)
{
    IpmxOutput& output = Start();
    // 70000 is out of range; the channel gets 4464, which is 70000 - 65536.
    Write("ipmxoutputDestinationPort", ".1.1.1.1", "70000");
    EXPECT_EQ(m_Tables.Channel(0, 0), ETH0_SOURCE + " tos 0x90 -> 239.192.1.1:4464 01:00:5e:40:01:01 vlan -");

    // Without an address of its own the channel sends from its port's default, an unknown
    // connector from none; an unknown connector uses adapter 0 and port 0.
    Set("networkadapterIpAddress", ".1", "0.0.0.0");
    struct Case {
        const char* connector;
        const char* source;
    };
    for (const Case& c : {Case{"1", "192.168.1.100"}, Case{"4", "0.0.0.0"}, Case{"7", "0.0.0.0"}}) {
        Write("ipmxoutputConnector", ".1.1.3.1", c.connector);
        EXPECT_EQ(m_Tables.Channel(0, 2), std::string(c.source) +
                                              ":5004 02:00:00:00:00:01 v4 tos 0x90 -> 239.192.1.3:5004 "
                                              "01:00:5e:40:01:03 vlan -")
            << c.connector;
    }

    // No adapter with index 1: empty interface values.
    Set("networkadapterIndex", ".2", "9");
    std::string name = "x";
    XP::CIpAddress address("1.2.3.4");
    XP::CIpAddress mask("1.2.3.4");
    XP::CIpAddress gateway("1.2.3.4");
    XP::CMacAddress mac("02:00:00:00:00:99");
    // The lookup still returns true but resets every out value: empty name, zero addresses and an
    // invalid MAC.
    EXPECT_TRUE(output.GetNetworkInterfaceInfo(NETWORK_CONNECTOR_ETH1, 0, name, address, mask, gateway, mac));
    EXPECT_EQ(name, "");
    EXPECT_EQ(address.ToString() + " " + mask.ToString() + " " + gateway.ToString(), "0.0.0.0 0.0.0.0 0.0.0.0");
    EXPECT_FALSE(mac.IsValid());
    EXPECT_TRUE(output.GetNetworkConnectNicOid(NETWORK_CONNECTOR_ETH1).IsEmpty());
}

TEST_F(IpmxOutputTest, ReservedMulticastDestinationsAreRefusedWithTheValidatorsMessage)
{
    // Registers the validator, so the refused writes below fail before reaching the sender.
    LinkIpmxMulticastValidator();
    Start();
    for (const char* refused : {"224.0.0.1", "224.0.1.255"}) {
        const CSF::CRet ret = m_Csf.Set("ipmxoutputDestinationIpAddress", ".1.1.1.1", refused);
        EXPECT_FALSE(ret.IsSuccess()) << refused;
        EXPECT_EQ(ret.Message(),
                  "Invalid IPMX multicast address. Addresses in range 224.0.0.0 - 224.0.1.255 are forbidden.");
    }
    // Both refusals leave the stored default in place.
    EXPECT_EQ(Get("ipmxoutputDestinationIpAddress", ".1.1.1.1"), "239.192.1.1");
    Write("ipmxoutputDestinationIpAddress", ".1.1.1.1", "224.0.2.0");
    EXPECT_EQ(m_Tables.Channel(0, 0), ETH0_SOURCE + " tos 0x90 -> 224.0.2.0:5004 01:00:5e:00:02:00 vlan -");
}

// A port written in a transaction that a later step refused is dropped: the next, unrelated
// commit programs the stored port, as the table shows.
TEST_F(IpmxOutputTest, RefusedWriteIsNotProgrammedByALaterCommit)
{
    // An owner of the unit group that refuses after the sender has acted.
    struct : CSF::ICsfHandler {
        // Refuses every operation on the unit group, so the transaction fails after the sender has
        // seen its port.
        CSF::CRet ExecuteOp(CSF::COpS&, CSF::CTxnS&, CSF::CServerDataEngine&) override
        {
            return CSF::CRet::Fail("locked");
        }
    } unitOwner;
    (void)m_Csf.Engine().CreateGroup("Unit", ".0", &unitOwner);
    Start();
    // The port write comes first and the refused unit write second, so the sender has acted before
    // the refusal.
    const CSF::CRet refused = m_Csf.Engine().ExecuteTransaction(
        "t", {CSF::COp("ipmxoutputDestinationPort", ".1.1.1.1", "6000"), CSF::COp("unitHttpEnable", ".0", "0")});
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(Get("ipmxoutputDestinationPort", ".1.1.1.1"), "5004");
    Write("ipmxoutputDestinationPort", ".1.1.2.1", "5006");
    // Runs tasks already due without moving time, so anything queued by the refused write would
    // show here.
    Run(0);
    EXPECT_EQ(m_Tables.Channel(0, 0), ETH0_SOURCE + " tos 0x90 -> 239.192.1.1:5004 01:00:5e:40:01:01 vlan -");
    EXPECT_EQ(m_Tables.Channel(0, 1), ETH0_SOURCE + " tos 0x88 -> 239.192.1.2:5006 01:00:5e:40:01:02 vlan -");
}

TEST_F(IpmxOutputTest, StaleReportOfTheOldReceiverIsNotTakenForANewDestination)
{
    IpmxOutput& output = Start();
    m_Net.SetNeighbour("eth0", "192.168.1.50", "02:00:00:00:00:50");
    Write("ipmxoutputDestinationIpAddress", ".1.1.1.1", "192.168.1.50");
    ASSERT_TRUE(WaitForChannel(0, 0, ETH0_SOURCE + " tos 0x90 -> 192.168.1.50:5004 02:00:00:00:00:50 vlan -"));

    // A new destination is written but not committed yet when the old receiver's answer comes.
    CSF::COpS op(CSF::COp("ipmxoutputDestinationIpAddress", CSF::COid(".1.1.1.1"), CSF::CParam("192.168.1.60")));
    CSF::CTxnS txn;
    (void)output.ExecuteOp(op, txn, m_Csf.Engine());
    // The old receiver's answer arrives for index 4 after the destination has changed.
    output.UpdateIpmxPathDstMacAddress(XP::CMacAddress("02:00:00:00:00:50"), 4);

    EXPECT_FALSE(output.GetStreamConfig(4).desired.dstMac.IsValid());
    EXPECT_EQ(m_Tables.Channel(0, 0), ETH0_SOURCE + " tos 0x90 -> 192.168.1.50:5004 02:00:00:00:00:50 vlan -");
}

TEST_F(IpmxOutputTest, WritesSinksAndCallbacksFromSeveralThreadsEndInTheLastRequest)
{
    IpmxOutput& output = Start();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            (void)m_Csf.Set("ipmxoutputDestinationPort", ".1.1.1.1", std::to_string(6000 + i));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            Set("outputState", ".0", i % 2 ? "1" : "0");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Alternates a valid MAC with an invalid empty one, racing the other threads until
            // told to stop.
            output.UpdateIpmxPathDstMacAddress(XP::CMacAddress(i % 2 ? "02:00:00:00:00:50" : ""), 7);
            output.UpdateStatus();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            Set("networkadapterIpAddress", ".1", i % 2 ? "192.168.1.100" : "192.168.1.101");
        }
    });
    // Thread 2 loops until stop, so the others are joined first and it is stopped afterwards.
    for (size_t i = 0; i < threads.size(); ++i) {
        if (i != 2) {
            threads[i].join();
        }
    }
    stop = true;
    threads[2].join();

    // After the race, one more state and port commit must give a channel built from the final
    // values only.
    Set("outputState", ".0", "1");
    Write("ipmxoutputDestinationPort", ".1.1.1.1", "7000");
    EXPECT_EQ(m_Tables.Channel(0, 0), ETH0_SOURCE + " tos 0x90 -> 239.192.1.1:7000 01:00:5e:40:01:01 vlan -");
}

TEST_F(IpmxOutputTest, DestroyedWhileAMonitorCallbackProgramsTheChannel)
{
    m_Net.SetNeighbour("eth0", "192.168.1.50", "02:00:00:00:00:50");
    for (int round = 0; round < 5; ++round) {
        Start();
        Write("ipmxoutputDestinationIpAddress", ".1.1.1.1", "192.168.1.50");
        // The callback's first table write waits until the destruction has begun.
        std::atomic<bool> inCallback{false};
        std::atomic<bool> release{false};
        // The first strobe write blocks until release; later writes pass straight through.
        m_Mem.BeforeWrite(TABLE_STROBE, [&](uint32_t) {
            if (!inCallback.exchange(true)) {
                while (!release.load()) {
                    std::this_thread::yield();
                }
            }
        });
        // Waits until a monitor callback has started a table write and is held.
        ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return inCallback.load(); }, std::chrono::seconds(20), 500));
        // Destruction starts on another thread while the callback is held, and it must finish
        // after the release.
        std::thread destroyer([&] { m_Outputs.clear(); });
        release = true;
        destroyer.join();
        // Removes the hook so the next round starts with plain writes.
        m_Mem.BeforeWrite(TABLE_STROBE, nullptr);
        EXPECT_TRUE(m_Outputs.empty());
    }
}

} // namespace

} // namespace IpmxOutputTestFile

namespace IpmxOutputTestFile {

namespace {

// A channel's first commit has no earlier port to clear: the transmit tables are written for
// the row's own port only, and the driver never hears of port "none".
TEST_F(IpmxOutputTest, TheFirstCommitClearsNoChannelOnAPortItNeverUsed)
{
    // Captures the HAL's log, where a clear on a port that does not exist would be reported.
    TestSupport::LogCapture hal("sollwind.ipfpgahal");
    Start(".1");
    Start(".2");
    Run(5000);
    // Five seconds of tasks on both senders must produce no such report, and channel 0 is still
    // programmed.
    EXPECT_EQ(hal.Count("invalid nic"), 0u);
    EXPECT_EQ(m_Tables.Channel(0, 0), ETH0_SOURCE + " tos 0x90 -> 239.192.1.1:5004 01:00:5e:40:01:01 vlan -");
}

} // namespace

} // namespace IpmxOutputTestFile
