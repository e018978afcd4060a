// The network watch in virtual time: one carrier poll a second however many triggers an outage
// brings, address changes debounced into one re-registration, the changes that must not
// re-register, the interface chosen live, and the settings HandleEvent reads as numbers.
#include "nmos/NmosSubsystemController.h"

#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace NmosNetworkWatchTestFile {

namespace {

using Event_t = NmosSubsystemController::NmosEvent_t;
using Names = std::vector<std::string>;

struct Adapter_t {
    const char* row;
    const char* name;
    const char* ip;
};

const Adapter_t ADAPTERS[] = {
    {".1", "eth0", "10.0.0.61"},
    {".2", "eth1", "10.1.0.61"},
    {".3", "eth2", "10.2.0.61"},
};

class NmosNetworkWatchTest : public ::testing::Test {
protected:
    ~NmosNetworkWatchTest() override { m_Controller.reset(); }
    CSF::CServerDataEngine& Engine() { return m_Rig.Csf().Engine(); }
    CSF::CRet Set(const std::string& name, const std::string& value, const std::string& inst = ".0")
    {
        return m_Rig.Csf().Set(name, inst, value);
    }
    void AddAdapters(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            CSF::CParam row = CSF::CParam::MakeObject();
            row["networkadapterName"] = CSF::CParam(ADAPTERS[i].name);
            row["networkadapterIpAddress"] = CSF::CParam(ADAPTERS[i].ip);
            row["networkadapterAlias"] = CSF::CParam(std::string("Port ") + ADAPTERS[i].row);
            row["networkadapterIndex"] = CSF::CParam(std::to_string(i));
            ASSERT_TRUE(Engine().InsertRow("NetworkAdapter", ".0", ADAPTERS[i].row, row).Ok());
        }
    }
    void Start()
    {
        m_Controller = m_Rig.MakeController();
        m_Access = std::make_unique<NmosControllerAccess>(*m_Controller);
        m_Access->SetEventObserver([this](const Event_t& event) {
            std::lock_guard<std::mutex> lock(m_EventLock);
            m_Events.push_back(event);
        });
        m_Access->UseFreePort();
        m_Controller->Start();
    }
    // The change as the parameter server hands it to the sink.
    void Sink(const std::string& name, const std::string& inst, const std::string& oldVal, const std::string& newVal)
    {
        m_Controller->HandleEvent(name, CSF::COid(inst), oldVal, newVal, CSF::CParam());
    }
    // Waits until the thread ran everything queued so far; returns the events it ran.
    std::vector<Event_t> Drain()
    {
        const std::string marker = "drain" + std::to_string(++m_Drains);
        m_Controller->InsertHandleVarsEvent(marker, ".0", "");
        EXPECT_TRUE(TestSupport::WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_EventLock);
            // Seen at all, not last: a peer report of the started node may follow it.
            return std::any_of(m_Events.begin(), m_Events.end(), [&](const Event_t& e) { return e.name == marker; });
        }));
        std::lock_guard<std::mutex> lock(m_EventLock);
        return m_Events;
    }
    size_t Count(int32_t type, const std::string& name = "")
    {
        size_t count = 0;
        for (const Event_t& e : Drain()) {
            count += e.type == type && (name.empty() || e.name == name) ? 1 : 0;
        }
        return count;
    }
    size_t ReRegistrations() { return Count(NmosSubsystemController::EVENT_RE_REGISTER); }
    // Advances virtual time and runs what fell due.
    size_t Advance(uint64_t ms)
    {
        XP::CClock::Advance(ms);
        return m_Rig.Schedule().RunDue();
    }
    Names NicNames()
    {
        Names names;
        for (const auto& nic : m_Access->GeneralConfig().nics) {
            names.push_back(nic.name);
        }
        return names;
    }

    XP::CManualClockScope m_Clock;
    TestSupport::NmosControllerRig m_Rig;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::unique_ptr<NmosControllerAccess> m_Access;
    std::mutex m_EventLock;
    std::vector<Event_t> m_Events;
    int m_Drains = 0;
};

TEST_F(NmosNetworkWatchTest, FiftyTriggersDuringAnOutageStillPollOnceASecond)
{
    Start();
    m_Rig.SetCarrier("eth0", "0\n");
    for (int i = 0; i < 50; ++i) {
        m_Controller->ReRegister();
    }
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 1u);
    for (int second = 0; second < 3; ++second) {
        EXPECT_EQ(Advance(999), 0u);
        EXPECT_EQ(Advance(1), 1u);
        EXPECT_EQ(m_Rig.Schedule().PendingCount(), 1u);
    }
    EXPECT_TRUE(m_Access->NmosStarted());
    // A trigger once the carrier is back replaces the pending poll: one re-registration.
    m_Rig.SetCarrier("eth0", "1\n");
    EXPECT_EQ(Advance(500), 0u);
    m_Controller->ReRegister();
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 1u);
    EXPECT_FALSE(m_Access->NmosStarted());
    EXPECT_EQ(Advance(800), 1u);
    EXPECT_EQ(Advance(5000), 0u);
    EXPECT_EQ(ReRegistrations(), 1u);
    EXPECT_TRUE(m_Access->NmosStarted());
}

TEST_F(NmosNetworkWatchTest, ThreeAddressChangesHalfASecondApartReRegisterOnceAfterTheThird)
{
    AddAdapters(2);
    Start();
    for (const char* address : {"10.1.0.71", "10.1.0.72", "10.1.0.73"}) {
        ASSERT_TRUE(Engine().UpdateVar("networkadapterIpAddress", ".2", address).Ok());
        EXPECT_EQ(Advance(500), 0u);
    }
    EXPECT_EQ(Advance(299), 0u);
    EXPECT_EQ(Advance(1), 1u);
    EXPECT_EQ(ReRegistrations(), 1u);
    EXPECT_EQ(m_Access->GeneralConfig().nics.at(1).ip.ToString(), "10.1.0.73");
    EXPECT_EQ(Count(NmosSubsystemController::EVENT_VARS, "networkadapterIpAddress"), 3u);
}

TEST_F(NmosNetworkWatchTest, AZeroAddressOrAnAdapterNotListedIsQueuedButNotTakenOver)
{
    AddAdapters(2);
    Start();
    CSF::CParam row = CSF::CParam::MakeObject();
    row["networkadapterName"] = CSF::CParam("eth5");
    ASSERT_TRUE(Engine().InsertRow("NetworkAdapter", ".0", ".6", row).Ok());
    Sink("networkadapterIpAddress", ".2", "10.1.0.61", "0.0.0.0");
    Sink("networkadapterIpAddress", ".6", "", "10.6.0.1");
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 0u);
    EXPECT_TRUE(m_Access->NmosStarted());
    EXPECT_EQ(m_Access->GeneralConfig().nics.at(1).ip.ToString(), "10.1.0.61");
    EXPECT_EQ(Count(NmosSubsystemController::EVENT_VARS, "networkadapterIpAddress"), 2u);
}

TEST_F(NmosNetworkWatchTest, TheChosenInterfaceMovesFirstLiveAndAMissingOneIsWrittenBack)
{
    AddAdapters(3);
    Start();
    ASSERT_TRUE(Set("nmosNic", "3").Ok());
    EXPECT_EQ(NicNames(), (Names{"eth2", "eth0", "eth1"}));
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 1u) << "a carrier poll: eth2 has no carrier yet";
    m_Rig.SetCarrier("eth2", "1\n");
    EXPECT_EQ(Advance(1000), 1u);
    EXPECT_EQ(Advance(800), 1u);
    EXPECT_EQ(ReRegistrations(), 1u);

    m_Controller.reset();
    m_Events.clear();
    ASSERT_TRUE(Engine().RemoveRow("NetworkAdapter", ".0", ".3").Ok());
    ASSERT_TRUE(Set("nmosNic", "2").Ok());
    m_Rig.SetCarrier("eth1", "1\n");
    Start();
    ASSERT_TRUE(Set("nmosNic", "3").Ok());
    EXPECT_EQ(NicNames(), (Names{"eth1", "eth0"}));
    EXPECT_EQ(m_Rig.Csf().Get("nmosNic", ".0"), "2");
    // An empty previous value reads as 1 (eth0), which the refusal writes back.
    Sink("nmosNic", ".0", "", "3");
    EXPECT_EQ(m_Rig.Csf().Get("nmosNic", ".0"), "1");
}

TEST_F(NmosNetworkWatchTest, SettingsReadAsNumbersAndChangesWithoutEffectOnlyQueue)
{
    AddAdapters(1);
    Start();
    // An alias nobody has sets nothing, and a profile name without a pending profile only
    // queues: the next commit re-registers nothing.
    Sink("networkadapterAlias", ".1", "No such alias", "Renamed");
    EXPECT_EQ(m_Access->GeneralConfig().nics.at(0).alias, "Port .1");
    Sink("profilelistName", ".3", "", "studio");
    ASSERT_TRUE(Set("nmosGroupName", "wall").Ok());
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 0u);
    EXPECT_EQ(Count(NmosSubsystemController::EVENT_APPLY_REMOTE_PROFILE), 0u);
    EXPECT_EQ(Count(NmosSubsystemController::EVENT_VARS, "profilelistName"), 1u);

    Sink("ptpDomain", ".1", "0", "300");
    EXPECT_EQ(m_Access->GeneralConfig().ptpDomain, 44);
    Sink("nmosRegistrationMode", ".0", "0", "true");
    EXPECT_EQ(m_Access->GeneralConfig().registrationMode, 0);
    Sink("nmosRegistrationMode", ".0", "0", "2");
    EXPECT_EQ(m_Access->GeneralConfig().registrationMode, 1);
    ASSERT_TRUE(Set("nmosGroupName", "wall 2").Ok());
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 1u);
    EXPECT_EQ(Advance(800), 1u);
    EXPECT_EQ(ReRegistrations(), 1u);

    // A name server re-registers while the node is wanted, and not otherwise.
    ASSERT_TRUE(Engine().UpdateVar("networksettingsPrimaryNameserver", ".0", "10.0.0.53").Ok());
    Drain();
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 1u);
    EXPECT_EQ(Advance(800), 1u);
    EXPECT_EQ(ReRegistrations(), 2u);
    ASSERT_TRUE(Set("nmosStartup", "0").Ok());
    ASSERT_TRUE(Engine().UpdateVar("networksettingsSecondaryNameserver", ".0", "10.0.0.54").Ok());
    Drain();
    EXPECT_EQ(m_Rig.Schedule().PendingCount(), 0u);
}

} // namespace

} // namespace NmosNetworkWatchTestFile
