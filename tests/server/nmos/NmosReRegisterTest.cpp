// The re-registration: its calls to the node library in order, the peer lists it empties, and
// against the mock IS-04 registry a renamed node and a tag change reaching the registry.
#include "nmos/NmosSubsystemController.h"

#include "support/FakeDnsSd.h"
#include "support/MockRegistry.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace NmosReRegisterTestFile {

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using Event_t = NmosSubsystemController::NmosEvent_t;

class NmosReRegisterTest : public ::testing::Test {
protected:
    ~NmosReRegisterTest() override { m_Controller.reset(); }
    CSF::CServerDataEngine& Engine() { return m_Rig.Csf().Engine(); }
    void Status(const std::string& name, const std::string& inst, const std::string& value)
    {
        ASSERT_TRUE(Engine().UpdateVar(name, inst, value).Ok()) << name;
    }
    void AddAdapter()
    {
        CSF::CParam row = CSF::CParam::MakeObject();
        row["networkadapterName"] = CSF::CParam("eth0");
        row["networkadapterIpAddress"] = CSF::CParam("127.0.0.1");
        row["networkadapterMacAddress"] = CSF::CParam("02:00:00:00:00:01");
        ASSERT_TRUE(Engine().InsertRow("NetworkAdapter", ".0", ".1", row).Ok());
    }
    void Make()
    {
        m_Controller = m_Rig.MakeController();
        m_Access = std::make_unique<NmosControllerAccess>(*m_Controller);
        m_Access->SetEventObserver([this](const Event_t& event) {
            m_ReRegistrations += event.type == NmosSubsystemController::EVENT_RE_REGISTER ? 1 : 0;
            // A peer report of the started node may come at any time; it is no drain marker.
            if (event.type == NmosSubsystemController::EVENT_P2P_INFO) {
                return;
            }
            std::lock_guard<std::mutex> lock(m_NameLock);
            m_LastName = event.name;
        });
        m_Access->UseFreePort();
    }
    void Drain()
    {
        const std::string marker = "drain" + std::to_string(++m_Drains);
        m_Controller->InsertHandleVarsEvent(marker, ".0", "");
        ASSERT_TRUE(TestSupport::WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_NameLock);
            return m_LastName == marker;
        }));
    }
    size_t Rows(const std::string& list)
    {
        const CSF::CParam groups = Engine().GetGroups("test", CSF::CParam(list), ".0", false).Val();
        return groups.KeyExists(list) ? groups[list].Length() : 0;
    }

    TestSupport::NmosControllerRig m_Rig;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::unique_ptr<NmosControllerAccess> m_Access;
    std::atomic<int> m_ReRegistrations{0};
    std::mutex m_NameLock;
    std::string m_LastName;
    int m_Drains = 0;
};

TEST_F(NmosReRegisterTest, ReRegistrationStopsRemovesRebuildsAddsStartsAndReportsPtpInOrder)
{
    AddAdapter();
    CSF::CParam input = CSF::CParam::MakeObject();
    input["hdmiinputState"] = CSF::CParam("1");
    ASSERT_TRUE(Engine().InsertRow("HdmiInput", ".0", ".1", input).Ok());
    (void)Engine().CreateGroup("Ptp", ".1", nullptr);
    Status("unitMode", ".0", "2");
    Make();
    m_Controller->Start();
    Status("ptpState", ".1", "1");
    Status("ptpCurrentClockIdentity", ".1", "00-1B-C5-FF-FE-00-00-01");
    Drain();
    const size_t mark = m_Access->Configurator().GetJournal().size();
    m_Controller->InsertNmosReRegisterEvent();
    Drain();

    Calls calls;
    const auto journal = m_Access->Configurator().GetJournal();
    for (size_t i = mark; i < journal.size(); ++i) {
        const auto& e = journal[i];
        calls.push_back(e.operation + (e.action.empty() ? "" : " " + e.action) + " " + e.id);
    }
    // The IS-11 input is rebuilt twice (the device rebuild, then the unit side's own) and
    // stays registered across the re-registration.
    const std::string port = calls.size() > 7 ? calls[7].substr(std::string("StartNmos ").size()) : "";
    EXPECT_EQ(calls, (Calls{"StopNmos ", "UpdateDevice remove R-KTX-4", "UpdateIs11Input update HDMI_Input.1",
                            "UpdateIs11Input update HDMI_Input.1", "SetGeneralConfig -", "UpdateDevice add R-KTX-4",
                            "UpdateIs11Input add HDMI_Input.1", "StartNmos " + port,
                            "SetPtpStatus locked 00-1B-C5-FF-FE-00-00-01"}));
    EXPECT_TRUE(m_Access->NmosStarted());
    EXPECT_EQ(m_ReRegistrations.load(), 1);
}

TEST_F(NmosReRegisterTest, ReRegistrationEmptiesThePeerLists)
{
    AddAdapter();
    Make();
    m_Controller->Start();
    CSF::CParam peer = CSF::CParam::MakeObject();
    peer["nmosdeviceName"] = CSF::CParam("peer");
    ASSERT_TRUE(Engine().InsertRow("NmosDevice", ".0", ".7", peer).Ok());
    CSF::CParam stream = CSF::CParam::MakeObject();
    stream["nmosdevicestreamName"] = CSF::CParam("peer video");
    ASSERT_TRUE(Engine().InsertRow("NmosDeviceStream", ".0", ".7", stream).Ok());
    ASSERT_GE(Rows("NmosDevice"), 2u);
    m_Controller->InsertNmosReRegisterEvent();
    Drain();
    // Only the unit's own row, which the rebuild writes again.
    EXPECT_EQ(Rows("NmosDevice"), 1u);
    EXPECT_EQ(Rows("NmosDeviceStream"), 0u);
}

// A node registered with the mock registry in manual mode.
class NmosReRegisterRegistryTest : public NmosReRegisterTest {
protected:
    void SetUp() override
    {
        if (!m_Registry.IsRunning()) {
            GTEST_SKIP() << m_Registry.Why();
        }
        AddAdapter();
        ASSERT_TRUE(m_Rig.Csf().Set("nmosRegistrationMode", ".0", "2").Ok());
        ASSERT_TRUE(m_Rig.Csf().Set("nmosManualAddress", ".0", "127.0.0.1").Ok());
        ASSERT_TRUE(m_Rig.Csf().Set("nmosManualPort", ".0", std::to_string(m_Registry.Port())).Ok());
        ASSERT_TRUE(m_Rig.Csf().Set("nmosMulticastDns", ".0", "0").Ok());
        Make();
        Nmos::RegistrationClient::Options_t options;
        options.heartbeat = 100ms;
        // A registry on a loaded machine answers late; a request that timed out would be sent
        // again and the node would leave it for a while.
        options.requestTimeout = 5000ms;
        options.firstBackoff = 20ms;
        options.maxBackoff = 80ms;
        options.browseTime = 10ms;
        options.poll = 10ms;
        options.stopBudget = 10000ms;
        m_Access->Configurator().SetRegistrationSeams(std::make_shared<TestSupport::FakeDnsSd>(), options);
        m_Controller->Start();
        ASSERT_TRUE(Eventually([&] { return m_Registry.Query("devices").size() == 1; }));
    }
    // Waits on the registry (a Python process): a wide margin, asked every 20 ms.
    template <typename Predicate>
    static bool Eventually(Predicate&& predicate)
    {
        return TestSupport::WaitFor(std::forward<Predicate>(predicate), 30s, 20ms);
    }
    // The one registered device's tag, or null.
    nlohmann::json DeviceTag(const std::string& name)
    {
        const nlohmann::json devices = m_Registry.Query("devices");
        if (devices.size() != 1 || !devices[0]["tags"].contains(name)) {
            return nullptr;
        }
        return devices[0]["tags"][name];
    }

    TestSupport::MockRegistry m_Registry;
};

// The re-registration waits its 800 ms on the schedule; the registry's part is as quick as the
// registry answers, which on a loaded machine takes seconds: the wait has a wide margin.
TEST_F(NmosReRegisterRegistryTest, RenamedNodeReRegistersOnceAndTheRegistryLabelFollows)
{
    ASSERT_TRUE(m_Rig.Csf().Set("nmosName", ".0", "lab-unit").Ok());
    const bool followed = Eventually([&] {
        (void)m_Rig.Schedule().RunDue();
        const nlohmann::json nodes = m_Registry.Query("nodes");
        return nodes.size() == 1 && nodes[0]["label"] == "lab-unit";
    });
    EXPECT_TRUE(followed) << m_Registry.Query("nodes").dump();
    EXPECT_EQ(m_ReRegistrations.load(), 1);
    // The renamed node is posted before its device, so the device may still be on its way.
    EXPECT_TRUE(Eventually([&] { return m_Registry.Query("devices").size() == 1; }))
        << m_Registry.Query("devices").dump();
}

TEST_F(NmosReRegisterRegistryTest, UidLedReachesTheRegisteredDeviceAsOneText)
{
    ASSERT_TRUE(m_Rig.Csf().Set("unitUidLed", ".0", "1").Ok());
    EXPECT_TRUE(Eventually([&] { return DeviceTag("deviceUidCtl") == nlohmann::json::array({"1"}); }))
        << DeviceTag("deviceUidCtl").dump();
    EXPECT_EQ(m_ReRegistrations.load(), 0);
}

} // namespace

} // namespace NmosReRegisterTestFile
