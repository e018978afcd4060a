// The network watch in virtual time: one carrier poll a second however many triggers an outage
// brings, address changes debounced into one re-registration, the changes that must not
// re-register, the interface chosen live, and the settings HandleEvent reads as numbers.
#include "nmos/NmosSubsystemController.h"

#include "support/NmosControllerAccess.h"
#include "support/NmosControllerFixture.h"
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

struct Port_t {
    const char* row;
    const char* name;
    const char* ip;
};

const Port_t ADAPTERS[] = {
    {".1", "eth0", "10.0.0.61"},
    {".2", "eth1", "10.1.0.61"},
    {".3", "eth2", "10.2.0.61"},
};

// The clock goes manual before the rig is built and back only after the controller is gone.
struct ManualClock_t {
    XP::CManualClockScope m_Clock;
};

class NmosNetworkWatchTest : private ManualClock_t, public TestSupport::NmosControllerFixture {
protected:
    void AddAdapters(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const std::string alias = std::string("Port ") + ADAPTERS[i].row;
            const std::string index = std::to_string(i);
            AddAdapter({ADAPTERS[i].row, ADAPTERS[i].name, alias.c_str(), ADAPTERS[i].ip},
                       {{"networkadapterIndex", index.c_str()}});
        }
    }
    void Start()
    {
        Make();
        StartRecording();
    }
    // The change as the parameter server hands it to the sink.
    void Sink(const std::string& name, const std::string& inst, const std::string& oldVal, const std::string& newVal)
    {
        m_Controller->HandleEvent(name, CSF::COid(inst), oldVal, newVal, CSF::CParam());
    }
    // Waits until the thread ran everything queued so far; returns the events it ran.
    std::vector<Event_t> Drain()
    {
        NmosControllerFixture::Drain();
        return Events();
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
    ClearEvents();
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
