/*
 * Drives NetworkConnectStatus against fakes. A clock scope and a named schedule supply time. A
 * fake MAC window holds the PHY registers. A FakeMemAdapter answers counter reads from two arrays
 * and logs every access. A CsfFixture holds the parameters and a root filesystem. The settings
 * service is built before the status component, which takes it by reference, and is torn down
 * after it. A pass is one MONITOR_PERIOD_MS clock step followed by RunDue, after which the row
 * parameters are read back as Row_t values.
 */
#include "network/NetworkConnectStatus.h"
// Covers the network link status: rows per adapter, the status pass (PHY link state through
// the PHY adapter over the fake MAC window, bit rates from the byte-rate counters of the
// recording window, whose select write chooses the count read), the front-panel labels, the
// first-boot host name and when the network settings are applied. Time is virtual.

#include "csf/CNetworkSettings.h"
#include "csf/COpS.h"
#include "csf/CTxnS.h"
#include "hal/PhyAdapter.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/devices/FakeMacWindow.h"
#include "xp/CClock.h"
#include "xp/CIpAddress.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NetworkConnectStatusTestFile {

namespace {

using TestSupport::FakeMemAdapter;

constexpr uint32_t MAC0 = 0xFF0B0000;
// PHY addresses of eth0, eth1, eth2 on the MDIO bus of MAC 0.
constexpr uint32_t PHY_ADDRESS[] = {3, 5, 1};
// PHY-specific status register: speed in bits 15-14, full duplex bit 13, link bit 10.
constexpr uint16_t UP_1000_FULL = 0xA400;
// From the layout above, 0x6400 puts 01 in bits 15-14 where 0xA400 puts 10, and both set bits 13
// and 10. The tests expect 0x6400 published as speed 4 and 0xA400 as speed 3.
constexpr uint16_t UP_100_FULL = 0x6400;
constexpr uint16_t DOWN = 0x0000;

// A select register picks the port index that its paired count register returns; the fixture's
// read handlers give them that meaning.
constexpr uint32_t RX_SELECT = 0x90514;
constexpr uint32_t RX_COUNT = 0x90574;
constexpr uint32_t TX_SELECT = 0x90414;
constexpr uint32_t TX_COUNT = 0x90474;

// Records what is asked of the network settings service and passes it on.
class RecordingNetworkSettings : public CSF::CNetworkSettings {
public:
    using CSF::CNetworkSettings::CNetworkSettings;

    // Records label, instance, "=" and value, e.g. "networksettingsApplyNew.0=1", adding "
    // (client)" only for client transactions. It then passes the op to the real service so its
    // effect still happens.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override
    {
        m_Calls.push_back(op.Label() + op.Inst().OidStr() + "=" + op.Value().ToString() +
                          (txn.IsClientTxn() ? " (client)" : ""));
        return CSF::CNetworkSettings::ExecuteOp(op, txn, engine);
    }

    std::vector<std::string> m_Calls;
};

// One published row, in the order Row() reads the columns; the defaulted == lets EXPECT_EQ compare
// whole rows.
struct Row_t {
    std::string name;
    std::string tx;
    std::string rx;
    std::string speed;
    std::string state;
    bool operator==(const Row_t&) const = default;
};

void PrintTo(const Row_t& row, std::ostream* os)
{
    *os << "{" << row.name << " tx " << row.tx << " rx " << row.rx << " speed " << row.speed << " state " << row.state
        << "}";
}

class NetworkConnectStatusTest : public ::testing::Test {
protected:
    // The select value is taken modulo 3, so any written index maps into the arrays; a write of 1
    // to RX_SELECT makes RX_COUNT return m_Rx[1].
    NetworkConnectStatusTest()
    {
        // What the counters show for the interface whose index was last selected.
        m_Counters.OnRead(RX_COUNT, [this](uint32_t) { return m_Rx[m_Counters.Peek(RX_SELECT) % 3]; });
        m_Counters.OnRead(TX_COUNT, [this](uint32_t) { return m_Tx[m_Counters.Peek(TX_SELECT) % 3]; });
    }

    // Stop removes the status component before the settings it refers to.
    ~NetworkConnectStatusTest() override { Stop(); }

    // Ports as the kernel shows them, "eth<i>" with MAC 02:00:00:00:00:0<i+1>.
    void AddPorts(const std::vector<int>& ports)
    {
        // Only the address file is written; port 0 gets MAC 02:00:00:00:00:01, which the host name
        // tests expect.
        for (int i : ports) {
            const std::string dir = "/sys/class/net/eth" + std::to_string(i);
            m_Csf.Root().WriteFile(dir + "/address", "02:00:00:00:00:0" + std::to_string(i + 1) + "\n");
        }
    }

    void StartSettings()
    {
        const XP::CIpAddress address("10.0.0.61");
        m_Settings = std::make_unique<RecordingNetworkSettings>(m_Csf.Server(), m_Schedule, address);
    }

    void StartStatus()
    {
        m_Status = std::make_unique<NetworkConnectStatus>(*m_Settings, m_Csf.Engine(), m_Schedule, m_Counters, m_Phy);
    }

    void Start()
    {
        StartSettings();
        StartStatus();
    }

    void Stop()
    {
        // Status first: it holds a reference to the settings service.
        m_Status.reset();
        m_Settings.reset();
    }

    // One status pass on virtual time; runs whatever else is due as well.
    void Pass()
    {
        // Advancing exactly one period makes one pass due without waiting in real time.
        XP::CClock::Advance(NetworkConnectStatus::MONITOR_PERIOD_MS);
        m_Schedule.RunDue();
    }

    // Register 0x11 is the PHY-specific status register described above, at the PHY address of the
    // port.
    void SetPhy(int port, uint16_t status) { m_Mac.SetMii(PHY_ADDRESS[port], 0x11, status); }

    Row_t Row(const std::string& inst)
    {
        return {m_Csf.Get("networkconnectName", inst), m_Csf.Get("networkconnectTotalTxBitrate", inst),
                m_Csf.Get("networkconnectTotalRxBitrate", inst), m_Csf.Get("networkconnectLinkSpeedStatus", inst),
                m_Csf.Get("networkconnectLinkStatus", inst)};
    }

    // Order matters: the clock scope is built first, m_Mac must follow m_Macs, and m_Phy needs
    // m_Csf and m_Schedule already built.
    XP::CManualClockScope m_Clock;
    TestSupport::ScopedMacWindows m_Macs;
    TestSupport::FakeMacWindow& m_Mac = m_Macs.Mac(MAC0);
    TestSupport::CsfFixture m_Csf{TestSupport::ProductDefinitions()};
    XP::CSchedule m_Schedule{"test"};
    FakeMemAdapter m_Counters;
    std::array<uint32_t, 3> m_Rx{};
    std::array<uint32_t, 3> m_Tx{};
    PhyAdapter m_Phy{m_Csf.Engine(), m_Schedule};
    std::unique_ptr<RecordingNetworkSettings> m_Settings;
    std::unique_ptr<NetworkConnectStatus> m_Status;
};

TEST_F(NetworkConnectStatusTest, EveryAdapterGetsARowOfZerosUnderItsOwnRowKey)
{
    AddPorts({0, 1, 2});
    Start();
    // Rows are keyed .1 to .3 for eth0 to eth2, and before any pass every value reads "0".
    EXPECT_EQ(Row(".1"), (Row_t{"eth0", "0", "0", "0", "0"}));
    EXPECT_EQ(Row(".2"), (Row_t{"eth1", "0", "0", "0", "0"}));
    EXPECT_EQ(Row(".3"), (Row_t{"eth2", "0", "0", "0", "0"}));
    EXPECT_EQ(Row(".4").name, "");

    const CSF::CParam groups = m_Csf.Engine().DescribeGroups();
    std::string rows;
    for (size_t i = 0; i < groups.Length(); ++i) {
        // Only the list group at instance .0 counts; each row key is appended with a trailing
        // space.
        if (groups[i]["name"].ToString() == "NetworkConnectStatus" && groups[i]["inst"].ToString() == ".0") {
            EXPECT_EQ(groups[i]["kind"].ToString(), "list");
            for (size_t r = 0; r < groups[i]["rows"].Length(); ++r) {
                rows += groups[i]["rows"][r].ToString() + " ";
            }
        }
    }
    EXPECT_EQ(rows, ".1 .2 .3 ");
}

struct PassCase_t {
    const char* what;
    uint16_t phy;
    uint32_t tx;
    uint32_t rx;
    Row_t expected;
};

TEST_F(NetworkConnectStatusTest, StatusPassPublishesStateSpeedAndBitRates)
{
    AddPorts({0});
    Start();
    // Bit rates are the counter times 8: 125000000 gives 1000000000, and 0xFFFFFFFF gives
    // 34359738360, beyond 32 bits. With the link down, both rates are 0 whatever the counters
    // show, the speed reads 8 and the state 1.
    const std::vector<PassCase_t> cases = {
        {"no link", DOWN, 125000000, 1000, {"eth0", "0", "0", "8", "1"}},
        {"gigabit", UP_1000_FULL, 125000000, 3, {"eth0", "1000000000", "24", "3", "2"}},
        {"100 Mbit/s", UP_100_FULL, 0, 12500000, {"eth0", "0", "100000000", "4", "2"}},
        {"10 Gbit/s", UP_1000_FULL, 1250000000, 1250000000, {"eth0", "10000000000", "10000000000", "3", "2"}},
        {"all ones", UP_1000_FULL, 0xFFFFFFFF, 0xFFFFFFFF, {"eth0", "34359738360", "34359738360", "3", "2"}},
        {"link lost", DOWN, 0xFFFFFFFF, 0xFFFFFFFF, {"eth0", "0", "0", "8", "1"}},
    };
    // The cases share one row and run in order, so "link lost" shows that the all-ones values are
    // cleared.
    for (const auto& c : cases) {
        SetPhy(0, c.phy);
        m_Tx[0] = c.tx;
        m_Rx[0] = c.rx;
        Pass();
        EXPECT_EQ(Row(".1"), c.expected) << c.what;
    }
}

TEST_F(NetworkConnectStatusTest, EachPortSelectsThenReadsReceiveThenTransmitInOneHoldOfTheWindow)
{
    AddPorts({0, 1, 2});
    Start();
    SetPhy(0, UP_1000_FULL);
    SetPhy(1, DOWN);
    SetPhy(2, UP_100_FULL);
    m_Rx = {10, 11, 12};
    m_Tx = {20, 21, 22};
    m_Counters.ClearLog();
    Pass();

    constexpr auto W = FakeMemAdapter::W;
    constexpr auto R = FakeMemAdapter::R;
    const std::vector<FakeMemAdapter::Access_t> expected = {
        W(RX_SELECT, 0), R(RX_COUNT, 10), W(TX_SELECT, 0), R(TX_COUNT, 20),
        W(RX_SELECT, 1), R(RX_COUNT, 11), W(TX_SELECT, 1), R(TX_COUNT, 21),
        W(RX_SELECT, 2), R(RX_COUNT, 12), W(TX_SELECT, 2), R(TX_COUNT, 22),
    };
    const auto log = m_Counters.Log();
    ASSERT_EQ(log, expected);
    // All four accesses of a port carry the same nonzero hold. Port 1 is read although its link is
    // down.
    for (size_t port = 0; port < 3; ++port) {
        EXPECT_NE(log[port * 4].hold, 0u);
        for (size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(log[port * 4 + i].hold, log[port * 4].hold) << "port " << port;
        }
    }
    // 20 and 10 times 8 give 160 and 80. Down eth1 publishes zeros with speed 8 and state 1. eth2
    // gets 22*8=176 and 12*8=96 at speed 4.
    EXPECT_EQ(Row(".1"), (Row_t{"eth0", "160", "80", "3", "2"}));
    EXPECT_EQ(Row(".2"), (Row_t{"eth1", "0", "0", "8", "1"}));
    EXPECT_EQ(Row(".3"), (Row_t{"eth2", "176", "96", "4", "2"}));
}

TEST_F(NetworkConnectStatusTest, PassesRepeatEveryTwoSeconds)
{
    AddPorts({0});
    Start();
    SetPhy(0, UP_1000_FULL);
    m_Tx[0] = 1;
    // One millisecond short of the period nothing is due, so the transmit count is not read yet.
    XP::CClock::Advance(NetworkConnectStatus::MONITOR_PERIOD_MS - 1);
    m_Schedule.RunDue();
    EXPECT_EQ(m_Counters.ReadCount(TX_COUNT), 0u);
    for (uint32_t pass = 1; pass <= 3; ++pass) {
        Pass();
        EXPECT_EQ(m_Counters.ReadCount(TX_COUNT), pass);
    }
    EXPECT_EQ(Row(".1").tx, "8");
}

TEST_F(NetworkConnectStatusTest, OtherAdapterNamesKeepTheirZeroRowAndTouchNoCounter)
{
    // eth3 takes the second row, but its index gets no select write and stays at zeros.
    AddPorts({0, 3});
    Start();
    SetPhy(0, UP_1000_FULL);
    m_Tx = {5, 6, 7};
    Pass();
    EXPECT_EQ(Row(".1"), (Row_t{"eth0", "40", "0", "3", "2"}));
    EXPECT_EQ(Row(".2"), (Row_t{"eth3", "0", "0", "0", "0"})); // the second adapter row
    EXPECT_EQ(m_Counters.WritesTo(RX_SELECT), std::vector<uint32_t>{0});
    EXPECT_EQ(m_Counters.WritesTo(TX_SELECT), std::vector<uint32_t>{0});
}

TEST_F(NetworkConnectStatusTest, APortThePhyAdapterDoesNotKnowShowsNoLinkNotTheStateOfThePortBefore)
{
    AddPorts({0, 1});
    // Only eth0 is registered with the PHY adapter, at PHY address 3.
    m_Phy.Initialize({{"eth0", ETH_TYPE_0, 3, PhyAdapter::PHY_TYPE_YT8521S}});
    Start();
    SetPhy(0, UP_1000_FULL);
    SetPhy(1, UP_1000_FULL);
    m_Tx = {5, 6, 7};
    m_Rx = {1, 2, 3};
    Pass();
    EXPECT_EQ(Row(".1"), (Row_t{"eth0", "40", "8", "3", "2"}));
    // eth1's PHY reports gigabit, yet as a port unknown to the adapter it shows speed 8, zero
    // rates and state 0.
    EXPECT_EQ(Row(".2"), (Row_t{"eth1", "0", "0", "8", "0"}));
}

TEST_F(NetworkConnectStatusTest, DefaultAliasesAreRelabelledAndAppliedOnceWhenTheSettingsFilesExist)
{
    AddPorts({0, 1, 2});
    // The protected settings file marks a unit past its first boot.
    m_Csf.Root().WriteFile("/var/config/protected/NetworkSettings.0", "{}\n");
    Start();
    EXPECT_EQ(m_Csf.Get("networkadapterAlias", ".1"), "ETH1/POE+");
    EXPECT_EQ(m_Csf.Get("networkadapterAlias", ".2"), "ETH2");
    EXPECT_EQ(m_Csf.Get("networkadapterAlias", ".3"), "SFP");
    // A single apply, not a client transaction. The host name stays empty because this is not a
    // first boot.
    EXPECT_EQ(m_Settings->m_Calls, std::vector<std::string>{"networksettingsApplyNew.0=1"});
    EXPECT_EQ(m_Csf.Get("networksettingsHostnameNew", ".0"), "");
}

TEST_F(NetworkConnectStatusTest, AfterTheFirstApplyASecondStartAppliesNothing)
{
    AddPorts({0, 1, 2});
    (void)m_Csf.Engine().UpdateVar("unitModel", ".0", "R-KTX-4");
    Start();
    ASSERT_EQ(m_Settings->m_Calls.size(), 1u);
    m_Schedule.RunDue(); // the service applies: labels and host name are saved
    ASSERT_EQ(m_Csf.Get("networksettingsApplyNew", ".0"), "0");
    Stop();
    // After the restart the stored values remain, so the second Start finds relabelled aliases and
    // ApplyNew at 0.
    m_Csf.Restart();

    Start();
    EXPECT_TRUE(m_Settings->m_Calls.empty());
    EXPECT_EQ(m_Csf.Get("networkadapterAlias", ".1"), "ETH1/POE+");
    // The first boot's host name, model, "_" and eth0's MAC, survives the restart.
    EXPECT_EQ(m_Csf.Get("networksettingsHostnameNew", ".0"), "R-KTX-4_02:00:00:00:00:01");
}

struct FirstBootCase_t {
    const char* model;
    std::vector<int> ports;
    const char* hostname;
};

TEST_F(NetworkConnectStatusTest, FirstBootNamesTheHostAfterModelAndBaseMacAndApplies)
{
    const std::vector<FirstBootCase_t> cases = {
        // Ports are added to the same root case by case.
        {"R-KTX-4", {1, 2}, "R-KTX-4_"}, // no adapter with index 0
        {"TRANSCEIVER", {0}, "TR_02:00:00:00:00:01"},
        {"TRANSCEIVER-2", {}, "TRANSCEIVER-2_02:00:00:00:00:01"},
    };
    // The root is shared between cases. The third case adds no ports yet still finds eth0 from the
    // second, giving MAC 02:00:00:00:00:01. The first case has no eth0, so its name ends at the
    // underscore.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Stop();
        m_Csf.Restart();
        AddPorts(c.ports);
        (void)m_Csf.Engine().UpdateVar("unitModel", ".0", c.model);
        StartSettings();
        // Aliases already named by the user: nothing to relabel.
        for (const char* row : {".1", ".2", ".3"}) {
            (void)m_Csf.Engine().UpdateVar("networkadapterAlias", row, "lab");
        }
        TestSupport::LogCapture log("sw.networkconnectStatus");
        StartStatus();
        EXPECT_EQ(log.Count("The /var/config/save/NetworkSettings.0 and /var/config/protected/NetworkSettings.0 "
                            "files are not exist."),
                  1u);
        EXPECT_EQ(m_Csf.Get("networksettingsHostnameNew", ".0"), c.hostname);
        // With no alias to relabel, the first boot alone still causes one apply.
        EXPECT_EQ(m_Settings->m_Calls, std::vector<std::string>{"networksettingsApplyNew.0=1"});
        EXPECT_EQ(m_Csf.Get("networkadapterAlias", ".1"), "lab");
    }
}

TEST_F(NetworkConnectStatusTest, NothingToRelabelAndNotTheFirstBootAppliesNothing)
{
    AddPorts({0});
    // The saved file rules out a first boot, and "Eth0" is not relabelled, so nothing is applied.
    m_Csf.Root().WriteFile("/var/config/save/NetworkSettings.0", "{}\n");
    StartSettings();
    (void)m_Csf.Engine().UpdateVar("networkadapterAlias", ".1", "Eth0");
    StartStatus();
    EXPECT_TRUE(m_Settings->m_Calls.empty());
    EXPECT_EQ(m_Csf.Get("networkadapterAlias", ".1"), "Eth0");
}

} // namespace

} // namespace NetworkConnectStatusTestFile
