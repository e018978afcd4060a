/*
 * Drives NmosSubsystemController through the fixture's configuration engine. Each test seeds
 * statuses and settings, calls Make to build the controller, then reads what it derived through
 * m_Access and the engine's Get. Writes after Make go through Set one setting at a time, or
 * through ExecuteTransaction for several at once, and the controller's reaction is checked right
 * after. Timed work runs on a manual clock: m_Rig.Schedule() shows what is pending and RunDue runs
 * what has come due. Drain is called before the recorded events are read, and register traffic is
 * compared through the fake memory adapter's write log.
 */
#include "nmos/NmosSubsystemController.h"
// The node's settings: the general configuration built from the group "Nmos" and the network
// adapters, the mDNS addresses and filter it sets in the logic, the changes that edit it and
// the one re-registration a commit brings, the group's operations and the serial
// customer-command rows, each held until its transaction commits.
#include "csf/COp.h"
#include "csf/COpS.h"
#include "csf/CRowS.h"
#include "csf/CTxnS.h"
#include "support/LogCapture.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerFixture.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace NmosSettingsTestFile {

namespace {

using Event_t = NmosSubsystemController::NmosEvent_t;

// One row of the adapter table: the engine instance suffix, interface name, alias, IPv4 address
// and MAC address, all as the text the engine stores.
struct Port_t {
    const char* row;
    const char* name;
    const char* alias;
    const char* ip;
    const char* mac;
};

// The row order matches the interface order, and each address differs only in its second octet, so
// later checks can tell which adapter's value reached which place.
const Port_t ADAPTERS[] = {
    {".1", "eth0", "Control", "10.0.0.61", "02:00:00:00:00:01"},
    {".2", "eth1", "Media A", "10.1.0.61", "02:00:00:00:00:02"},
    {".3", "eth2", "Media B", "10.2.0.61", "02:00:00:00:00:03"},
};

// Records operations written to a group of its own (the profile service, a refusing owner).
class RecordingOwner : public CSF::ICsfHandler {
public:
    // refuse makes every ExecuteOp fail, and that fails the whole transaction that carried the op.
    explicit RecordingOwner(bool refuse = false) : m_Refuse(refuse) {}
    // Each op is recorded as label=value before the refusal is decided, so a refused op still
    // appears in Ops.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Ops.push_back(op.Label() + "=" + op.Value().ToString());
        return m_Refuse ? CSF::CRet::Fail("refused by its owner") : CSF::CRet();
    }
    // Returns a copy taken under the same lock, so the caller's vector cannot change while it is
    // compared.
    std::vector<std::string> Ops()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Ops;
    }

private:
    bool m_Refuse;
    std::mutex m_Lock;
    std::vector<std::string> m_Ops;
};

class NmosSettingsTest : public TestSupport::NmosControllerFixture {
protected:
    // Adds the first count entries of ADAPTERS, so count is at most three. networkadapterIndex is
    // the zero-based position, so row .1 gets index 0 and row .3 gets index 2.
    void AddAdapters(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const Port_t& a = ADAPTERS[i];
            const std::string index = std::to_string(i);
            AddAdapter({a.row, a.name, a.alias, a.ip},
                       {{"networkadapterMacAddress", a.mac}, {"networkadapterIndex", index.c_str()}});
        }
    }
    // Keeps only the recorded events of one type, in their original order.
    std::vector<Event_t> EventsOfType(int32_t type)
    {
        std::vector<Event_t> found;
        for (const Event_t& e : Events()) {
            if (e.type == type) {
                found.push_back(e);
            }
        }
        return found;
    }
};

// The name joins unitModel and unitSerialNumber with a hyphen (R-KTX-4 and SIM0042 give
// R-KTX-4-SIM0042) and is written back to nmosName. Registration mode 2 reads as 1 and multicast
// DNS 2 reads as false. The PTP domain 300 is taken modulo 256, giving 44.
TEST_F(NmosSettingsTest, GeneralConfigComesFromTheNmosGroupAndTheAdapters)
{
    AddAdapters(3);
    Status("unitModel", ".0", "R-KTX-4");
    Status("unitSerialNumber", ".0", "SIM0042");
    Status("unitMode", ".0", "2");
    ASSERT_TRUE(Set("nmosPort", "9000").Ok());
    ASSERT_TRUE(Set("nmosManualPort", "8282").Ok());
    ASSERT_TRUE(Set("nmosManualAddress", "registry.example").Ok());
    ASSERT_TRUE(Set("nmosRegistrationMode", "2").Ok());
    ASSERT_TRUE(Set("nmosMulticastDns", "2").Ok());
    ASSERT_TRUE(Set("ptpDomain", "300", ".1").Ok());
    Make();
    const Nmos::GeneralConfig_t& config = m_Access->GeneralConfig();
    EXPECT_EQ(config.name, "R-KTX-4-SIM0042");
    EXPECT_EQ(config.label, "R-KTX-4-SIM0042");
    EXPECT_EQ(Get("nmosName"), "R-KTX-4-SIM0042");
    // With no group name set in this test, unit mode 2 yields the default IP OUT.
    EXPECT_EQ(Get("nmosGroupName"), "IP OUT");
    EXPECT_EQ(config.port, 9000);
    EXPECT_EQ(config.registryPort, 8282);
    EXPECT_EQ(config.registryAddress, "registry.example");
    EXPECT_EQ(config.registrationMode, 1);
    EXPECT_FALSE(config.multicastDns);
    EXPECT_TRUE(config.unicastDns);
    EXPECT_TRUE(config.peerDiscovery);
    EXPECT_EQ(config.peerDomain, "auto");
    EXPECT_EQ(config.ptpDomain, 300 % 256);
    // The interface is eth0 here, and a later test shows it stays eth0 even when nmosNic reorders
    // the list.
    EXPECT_EQ(config.interfaceName, "eth0");
    EXPECT_EQ(NicNames(), (std::vector<std::string>{"eth0", "eth1", "eth2"}));
    EXPECT_EQ(config.nics[1].alias, "Media A");
    EXPECT_EQ(config.nics[1].ip.ToString(), "10.1.0.61");
    EXPECT_EQ(config.nics[1].mac.ToString(), XP::CMacAddress(std::string("02:00:00:00:00:02")).ToString());
    ASSERT_EQ(config.clocks.size(), 2u);
    // Each clock check joins the name with the kind's decimal digits, so both fields are compared
    // in one string.
    EXPECT_EQ(config.clocks[0].name + std::to_string(config.clocks[0].kind), "clk01");
    EXPECT_EQ(config.clocks[1].name + std::to_string(config.clocks[1].kind), "clk10");
    bool handed = false;
    // The whole journal is scanned, so the check holds wherever the SetGeneralConfig entry lies in
    // it.
    for (const auto& entry : m_Access->Configurator().GetJournal()) {
        handed |= entry.operation == "SetGeneralConfig" && entry.id == "R-KTX-4-SIM0042";
    }
    EXPECT_TRUE(handed);
}

TEST_F(NmosSettingsTest, NamesDefaultByModelAndUnitModeAndAKeptNameStays)
{
    struct Case_t {
        const char* model;
        const char* mode;
        const char* name;
        const char* group;
        const char* expectedName;
        const char* expectedGroup;
    };
    // An empty name and group are replaced by defaults. Under mode 1, TRANSCEIVER becomes TR plus
    // the serial with group IP IN. Under modes 2 and 3, R-KTX-4 takes model-serial and IP OUT. A
    // name and group already set are kept under mode 1.
    const Case_t cases[] = {
        {"TRANSCEIVER", "1", "", "", "TR-S1", "IP IN"},
        {"R-KTX-4", "2", "", "", "R-KTX-4-S1", "IP OUT"},
        {"R-KTX-4", "3", "", "", "R-KTX-4-S1", "IP OUT"},
        {"R-KTX-4", "1", "studio", "wall", "studio", "wall"},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.mode + " " + c.name);
        // Each case builds its own rig and controller, so nothing set by an earlier case can be
        // kept as a name.
        TestSupport::NmosControllerRig rig;
        CSF::CServerDataEngine& engine = rig.Csf().Engine();
        (void)engine.UpdateVar("unitModel", ".0", c.model);
        (void)engine.UpdateVar("unitSerialNumber", ".0", "S1");
        (void)engine.UpdateVar("unitMode", ".0", c.mode);
        ASSERT_TRUE(rig.Csf().Set("nmosName", ".0", c.name).Ok());
        ASSERT_TRUE(rig.Csf().Set("nmosGroupName", ".0", c.group).Ok());
        auto controller = rig.MakeController();
        EXPECT_EQ(NmosControllerAccess(*controller).GeneralConfig().name, c.expectedName);
        EXPECT_EQ(rig.Csf().Get("nmosName", ".0"), c.expectedName);
        EXPECT_EQ(rig.Csf().Get("nmosGroupName", ".0"), c.expectedGroup);
    }
}

TEST_F(NmosSettingsTest, NmosNicThreeOverThreeAdaptersPutsEth2First)
{
    AddAdapters(3);
    // Setting nmosNic to N moves adapter N (counted from one) to the front and keeps the others in
    // row order: 3 gives eth2, eth0, eth1.
    ASSERT_TRUE(Set("nmosNic", "3").Ok());
    Make();
    EXPECT_EQ(NicNames(), (std::vector<std::string>{"eth2", "eth0", "eth1"}));
    EXPECT_EQ(m_Access->GeneralConfig().interfaceName, "eth0");
    EXPECT_EQ(Get("nmosNic"), "3");
}

TEST_F(NmosSettingsTest, NmosNicOfAMissingAdapterIsWrittenBackAndTheListStays)
{
    AddAdapters(2);
    ASSERT_TRUE(Set("nmosNic", "2").Ok());
    Make();
    EXPECT_EQ(NicNames(), (std::vector<std::string>{"eth1", "eth0"}));
    // There is no third adapter, yet the set succeeds. The list stays as it was and the previous
    // value 2 is written back to the setting.
    ASSERT_TRUE(Set("nmosNic", "3").Ok());
    EXPECT_EQ(NicNames(), (std::vector<std::string>{"eth1", "eth0"}));
    EXPECT_EQ(Get("nmosNic"), "2");
}

TEST_F(NmosSettingsTest, WithoutAdaptersTheInterfaceStaysUndefined)
{
    // With no adapters, 3 is neither applied nor written back. The list stays empty and the
    // interface name is undefined.
    ASSERT_TRUE(Set("nmosNic", "3").Ok());
    Make();
    EXPECT_EQ(m_Access->GeneralConfig().interfaceName, "undefined");
    EXPECT_TRUE(m_Access->GeneralConfig().nics.empty());
    EXPECT_EQ(Get("nmosNic"), "3");
}

TEST_F(NmosSettingsTest, UnicastDomainAutoTakesTheResolversFirstSearchDomain)
{
    struct Case_t {
        const char* resolv; // nullptr: no file
        const char* setting;
        const char* expected;
    };
    // Both auto and an empty setting take the first word after search, which is sim.local when two
    // domains are listed. No search line, or no file at all, leaves auto. Any other value is used
    // as written.
    const Case_t cases[] = {
        {"search sim.local other.local\n", "auto", "sim.local"},
        {"search sim.local\n", "", "sim.local"},
        {"nameserver 127.0.0.1\n", "auto", "auto"},
        {nullptr, "auto", "auto"},
        {"search sim.local\n", "studio.example", "studio.example"},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(std::string(c.resolv ? c.resolv : "(none)") + c.setting);
        TestSupport::NmosControllerRig rig;
        if (c.resolv) {
            // The resolver file is written into the rig's own root before the controller is made,
            // so the first read already sees it.
            rig.Csf().Root().WriteFile("/etc/resolv.conf", c.resolv);
        }
        ASSERT_TRUE(rig.Csf().Set("nmosUnicastDomain", ".0", c.setting).Ok());
        auto controller = rig.MakeController();
        NmosControllerAccess access(*controller);
        EXPECT_EQ(access.GeneralConfig().unicastDomain, c.expected);
        // A later change reads the resolver again.
        ASSERT_TRUE(rig.Csf().Set("nmosUnicastDomain", ".0", "x").Ok());
        // Changing to x first makes the return to the case's setting a real change, so the
        // expectation below checks the value derived on that change rather than the one kept from
        // construction.
        ASSERT_TRUE(rig.Csf().Set("nmosUnicastDomain", ".0", c.setting).Ok());
        EXPECT_EQ(access.GeneralConfig().unicastDomain, c.expected);
    }
}

TEST_F(NmosSettingsTest, AdapterAddressesAndTheMdnsFilterReachTheLogic)
{
    AddAdapters(3);
    Make();
    // The same calls made by hand on a window of its own give the expected register traffic.
    TestSupport::FakeMemAdapter reference;
    // A second HAL over a fresh fake adapter replays the expected calls in order. Comparing the
    // two write logs checks every register value and the order of the writes.
    IpFpgaHal hal(reference);
    for (uint32_t i = 0; i < 3; ++i) {
        hal.SetMdnsLocalIp(i, XP::CIpAddress(std::string(ADAPTERS[i].ip)));
        hal.SetMdnsLocalMac(i, XP::CMacAddress(std::string(ADAPTERS[i].mac)));
    }
    for (NetworkConnector_e connector : {NETWORK_CONNECTOR_ETH0, NETWORK_CONNECTOR_ETH1, NETWORK_CONNECTOR_ETH2}) {
        hal.SetRxDestinationIpAndPort(connector, ENABLE_ON, 6, 6, 1, 0, XP::CIpAddress(std::string("224.0.0.251")),
                                      5353, 1);
    }
    EXPECT_EQ(m_Rig.Mem().Writes(), reference.Writes());
    // The mDNS address register got each adapter's own address (10.x.0.61), in row order.
    EXPECT_EQ(m_Rig.Mem().WritesTo(0x90334), (std::vector<uint32_t>{0x0A00003D, 0x0A01003D, 0x0A02003D}));

    // A new address of a known adapter reaches its mDNS address; 0.0.0.0 does not.
    m_Rig.Mem().ClearLog();
    Status("networkadapterIpAddress", ".2", "10.1.0.99");
    Status("networkadapterIpAddress", ".3", "0.0.0.0");
    EXPECT_EQ(m_Rig.Mem().WritesTo(0x90334), std::vector<uint32_t>{0x0A010063});
    EXPECT_EQ(m_Access->GeneralConfig().nics[1].ip.ToString(), "10.1.0.99");
    EXPECT_EQ(m_Access->GeneralConfig().nics[2].ip.ToString(), "10.2.0.61");
}

TEST_F(NmosSettingsTest, SettingsReadAsTheyAreWrittenWithTrueCountingAsOne)
{
    Make();
    // Registration mode maps 2 to 1, and every other value shown here, true included, to 0.
    const std::pair<const char*, int32_t> modes[] = {{"2", 1}, {"1", 0}, {"true", 0}, {"TRUE", 0}, {"x", 0}};
    for (const auto& [value, expected] : modes) {
        ASSERT_TRUE(Set("nmosRegistrationMode", value).Ok()) << value;
        EXPECT_EQ(m_Access->GeneralConfig().registrationMode, expected) << value;
    }
    // For nmosUnicastDns, true reads as true and 2 reads as false.
    ASSERT_TRUE(Set("nmosUnicastDns", "true").Ok());
    EXPECT_TRUE(m_Access->GeneralConfig().unicastDns);
    ASSERT_TRUE(Set("nmosUnicastDns", "2").Ok());
    EXPECT_FALSE(m_Access->GeneralConfig().unicastDns);
    // A name set after construction also becomes the label.
    ASSERT_TRUE(Set("nmosName", "studio-b").Ok());
    EXPECT_EQ(m_Access->GeneralConfig().label, "studio-b");
    // A port beyond 16 bits is refused rather than wrapped to another port.
    ASSERT_TRUE(Set("nmosPort", "8182").Ok());
    EXPECT_FALSE(Set("nmosPort", "70000").Ok());
    // The refused write leaves the last accepted port in the configuration.
    EXPECT_EQ(m_Access->GeneralConfig().port, 8182);
}

TEST_F(NmosSettingsTest, FiveSettingsInOneCommitReRegisterOnceAfterTheDebounce)
{
    XP::CManualClockScope clock;
    AddAdapters(1);
    Make();
    StartRecording();
    // Five node settings in one transaction leave a single pending task, and the commit itself
    // does not restart the node.
    const CSF::CRet ret = Engine().ExecuteTransaction(
        "test", {CSF::COp("nmosPort", ".0", "8182"), CSF::COp("nmosName", ".0", "five"),
                 CSF::COp("nmosManualAddress", ".0", "10.9.9.9"), CSF::COp("nmosManualPort", ".0", "8383"),
                 CSF::COp("nmosRegistrationMode", ".0", "2")});
    ASSERT_TRUE(ret.Ok()) << ret.Message();
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 1u);
    EXPECT_FALSE(m_Access->NmosStarted());
    // The debounce is 800 ms. At 799 nothing is due, and one more millisecond runs the single
    // task.
    XP::CClock::Advance(799);
    EXPECT_EQ(m_Rig.Schedule().RunDue(), 0u);
    XP::CClock::Advance(1);
    EXPECT_EQ(m_Rig.Schedule().RunDue(), 1u);
    Drain();
    EXPECT_EQ(EventsOfType(NmosSubsystemController::EVENT_RE_REGISTER).size(), 1u);

    // A commit without a node setting, or one while the node is off, re-registers nothing.
    ASSERT_TRUE(Set("nmosGroupName", "wall").Ok());
    // A change to nmosGroupName alone schedules nothing.
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 0u);
    ASSERT_TRUE(Set("nmosStartup", "0").Ok());
    ASSERT_TRUE(Set("nmosPort", "8184").Ok());
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 0u);
    ASSERT_TRUE(Set("nmosStartup", "1").Ok());
    // Turning the node back on schedules no re-registration either.
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 0u);
}

TEST_F(NmosSettingsTest, ReRegisterWaitsForTheCarrierPollingEverySecond)
{
    XP::CManualClockScope clock;
    Make();
    StartRecording();
    // With eth0's carrier down, ReRegister polls instead of re-registering, and the second call
    // adds no second task.
    m_Rig.SetCarrier("eth0", "0");
    m_Controller->ReRegister();
    m_Controller->ReRegister();
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 1u);
    XP::CClock::Advance(1000);
    // This is the first poll. The carrier is still down, so it runs and another poll is queued.
    EXPECT_EQ(m_Rig.Schedule().RunDue(), 1u);
    m_Rig.SetCarrier("eth0", "1");
    XP::CClock::Advance(1000);
    // This poll sees the carrier up and queues the debounced re-registration.
    EXPECT_EQ(m_Rig.Schedule().RunDue(), 1u);
    XP::CClock::Advance(800);
    // The debounce runs after 800 ms, and nothing is left pending once it has run.
    EXPECT_EQ(m_Rig.Schedule().RunDue(), 1u);
    Drain();
    EXPECT_EQ(EventsOfType(NmosSubsystemController::EVENT_RE_REGISTER).size(), 1u);
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 0u);
}

TEST_F(NmosSettingsTest, StreamConnectQueuesConnectForOneAndDisconnectOtherwiseAtCommit)
{
    Make();
    StartRecording();
    ASSERT_TRUE(Engine().InsertRow("NmosDeviceStream", ".0", ".1.2.3").Ok());
    // TRUE, 1 and true connect (type 0), and every other value shown here disconnects (type 1).
    // Each Set commits on its own, so each value queues one event, in order.
    const std::pair<const char*, int32_t> cases[] = {{"TRUE", 0},  {"1", 0}, {"0", 1},
                                                     {"false", 1}, {"x", 1}, {"true", 0}};
    for (const auto& [value, type] : cases) {
        ASSERT_TRUE(Set("nmosdevicestreamConnect", value, ".1.2.3").Ok()) << value;
    }
    Drain();
    std::vector<std::string> seen;
    for (const Event_t& e : Events()) {
        if (e.type == NmosSubsystemController::EVENT_CONNECT || e.type == NmosSubsystemController::EVENT_DISCONNECT) {
            // Each event is rendered as its type followed by its peer, so type 0 with peer .1.2.3
            // gives 0.1.2.3.
            seen.push_back(std::to_string(e.type) + e.peer);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0.1.2.3", "0.1.2.3", "1.1.2.3", "1.1.2.3", "1.1.2.3", "0.1.2.3"}));
}

TEST_F(NmosSettingsTest, TemporaryProfilesAreMadeAndOnlyTheLastIsDeleted)
{
    RecordingOwner profiles;
    ASSERT_TRUE(Engine().CreateGroup("Profile", ".0", &profiles).Ok());
    Make();
    // NULL before any profile has been made sends nothing to the profile group.
    ASSERT_TRUE(Set("nmosTemporaryProfile", "NULL").Ok());
    EXPECT_TRUE(profiles.Ops().empty());
    ASSERT_TRUE(Set("nmosTemporaryProfile", "A").Ok());
    // Creating B does not delete A. Only the last-created profile is deleted when NULL follows.
    ASSERT_TRUE(Set("nmosTemporaryProfile", "B").Ok());
    ASSERT_TRUE(Set("nmosTemporaryProfile", "NULL").Ok());
    ASSERT_TRUE(Set("nmosTemporaryProfile", "x").Ok());
    ASSERT_TRUE(Set("nmosTemporaryProfile", "NULL").Ok());
    ASSERT_TRUE(Set("nmosTemporaryProfile", "y").Ok());
    ASSERT_TRUE(Set("nmosTemporaryProfile", "NULL").Ok());
    EXPECT_EQ(profiles.Ops(),
              (std::vector<std::string>{"profileCreateProfile=A", "profileCreateProfile=B", "profileDeleteProfile=B",
                                        "profileCreateProfile=x", "profileDeleteProfile=x", "profileCreateProfile=y",
                                        "profileDeleteProfile=y"}));
    // profiles is a local, so it is detached from the engine before it goes out of scope.
    Engine().ForgetHandler(&profiles);
}

// The serial customer commands reach the device tags: four parallel lists and a count.
class NmosSettingsSerialCommandTest : public NmosSettingsTest {
protected:
    // The list and the group owned by m_Refusing are created before Make, so the controller is
    // built with both present. m_Refusing is already constructed when this body runs.
    NmosSettingsSerialCommandTest()
    {
        (void)Engine().CreateList("SerialCustomerCmd", ".1", nullptr);
        (void)Engine().CreateGroup("Refusing", ".0", &m_Refusing);
        Make();
    }
    // The controller is released before m_Refusing is detached from the engine.
    ~NmosSettingsSerialCommandTest() override
    {
        m_Controller.reset();
        Engine().ForgetHandler(&m_Refusing);
    }
    // Row status 4 creates the row in the same transaction that sets its name, its raw command
    // (raw- plus the name) and hex mode 1.
    std::vector<CSF::COp> Create(const std::string& row, const std::string& name)
    {
        return {CSF::COp("serialcustomercmdRowStatus", row, "4"), CSF::COp("serialcustomercmdName", row, name),
                CSF::COp("serialcustomercmdRawCmd", row, "raw-" + name),
                CSF::COp("serialcustomercmdHexMode", row, "1")};
    }
    std::vector<std::string> Tag(const std::string& name) { return m_Access->Device().tags[name]; }

    RecordingOwner m_Refusing{true};
};

TEST_F(NmosSettingsSerialCommandTest, DeletingTheSecondOfThreeKeepsTheListsAligned)
{
    // Creating .1.1, .1.2 and .1.3 in that order fixes their positions, so .1.3 sits at index 2.
    for (const auto& [row, name] : {std::pair{".1.1", "first"}, {".1.2", "second"}, {".1.3", "third"}}) {
        const CSF::CRet ret = Engine().ExecuteTransaction("test", Create(row, name));
        ASSERT_TRUE(ret.Ok()) << ret.Message();
    }
    EXPECT_EQ(Tag("rs232CustomerInst"), (std::vector<std::string>{".1.1", ".1.2", ".1.3"}));
    EXPECT_EQ(m_Access->SerialCmdIndex().at(".1.3"), 2u);
    // Row status 6 removes .1.2. Every list drops its middle entry together, so .1.3 moves to
    // index 1 and the count becomes 2.
    ASSERT_TRUE(Engine().ExecuteTransaction("test", {CSF::COp("serialcustomercmdRowStatus", ".1.2", "6")}).Ok());
    EXPECT_EQ(Tag("rs232CustomerCmdName"), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(Tag("rs232CustomerRawCmd"), (std::vector<std::string>{"raw-first", "raw-third"}));
    EXPECT_EQ(Tag("rs232CustomerHexMode"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(Tag("rs232CustomerInst"), (std::vector<std::string>{".1.1", ".1.3"}));
    EXPECT_EQ(Tag("rs232CustomerCmdCount"), std::vector<std::string>{"2"});
    EXPECT_EQ(m_Access->SerialCmdIndex().at(".1.3"), 1u);
    EXPECT_EQ(m_Access->SerialCmdIndex().count(".1.2"), 0u);
}

TEST_F(NmosSettingsSerialCommandTest, ACreationRefusedByAnotherOwnerLeavesTheTagsAsTheyWere)
{
    ASSERT_TRUE(Engine().ExecuteTransaction("test", Create(".1.1", "kept")).Ok());
    const auto before = m_Access->Device().tags;
    std::vector<CSF::COp> ops = Create(".1.2", "phantom");
    // The op on the refusing group fails the same transaction that creates .1.2.
    ops.push_back(CSF::COp("refusingValue", ".0", "1"));
    const CSF::CRet ret = Engine().ExecuteTransaction("test", ops);
    EXPECT_FALSE(ret.Ok());
    // The tags are compared whole against the earlier copy, so none of the four lists, nor the
    // count, took the refused row.
    EXPECT_EQ(m_Access->Device().tags, before);
    EXPECT_EQ(m_Access->SerialCmdIndex().count(".1.2"), 0u);
    // The next commit brings nothing of the refused one back.
    ASSERT_TRUE(Engine().ExecuteTransaction("test", Create(".1.3", "next")).Ok());
    // .1.3 follows .1.1 directly and the count is 2, so nothing of .1.2 was held for a later
    // commit.
    EXPECT_EQ(Tag("rs232CustomerInst"), (std::vector<std::string>{".1.1", ".1.3"}));
    EXPECT_EQ(Tag("rs232CustomerCmdCount"), std::vector<std::string>{"2"});
}

TEST_F(NmosSettingsSerialCommandTest, ARowCreatedTwiceOrRemovedUnknownIsLoggedAndChangesNothing)
{
    ASSERT_TRUE(Engine().ExecuteTransaction("test", Create(".1.1", "one")).Ok());
    const auto before = m_Access->Device().tags;
    TestSupport::LogCapture log("sw.nmos.controller");
    CSF::CTxnS txn;
    // The controller's row handlers are called directly, with a create for the existing .1.1 and a
    // destroy for the never-created .1.7.
    CSF::CRowS again(CSF::COp("serialcustomercmdRowStatus", ".1.1", "4"), "SerialCustomerCmd", ".1",
                     CSF::CParam::MakeObject());
    // Both calls return Ok but leave their op unexecuted, so a duplicate or unknown row reports
    // success without being applied.
    EXPECT_TRUE(m_Controller->ExecuteRowCreate(again, txn, Engine()).Ok());
    EXPECT_FALSE(again.IsExecuted());
    CSF::COpS unknown(CSF::COp("serialcustomercmdRowStatus", ".1.7", "6"));
    EXPECT_TRUE(m_Controller->ExecuteRowDestroy(unknown, txn, Engine()).Ok());
    EXPECT_FALSE(unknown.IsExecuted());
    // No transaction ran, so the commit event is sent by hand. By then each message has been
    // logged exactly once and the tags are unchanged.
    m_Controller->HandleCsfEvent(CSF::ICsfHandler::CSF_EVENT_COMMIT);
    EXPECT_EQ(log.Count("The inst already exist, please make sure create a non-exist instance."), 1u);
    EXPECT_EQ(log.Count("Tried to remove a non-exist instance, please make sure it exists before remove it."), 1u);
    EXPECT_EQ(m_Access->Device().tags, before);
}

} // namespace

} // namespace NmosSettingsTestFile
