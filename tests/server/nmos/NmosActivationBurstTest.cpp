#include "nmos/NmosSubsystemController.h"
// A controller's burst of immediate IS-05 activations of one receiver, through the node's
// Connection API while the event thread is still busy with the first: every PATCH is answered at
// once, the queue holds only the newest status of the receiver, an nmosName change made after the
// burst waits for that one status at most and reaches the node, and the receiver's IPMX input
// ends at the newest activation's address and port.
#include "support/FakeDnsSd.h"
#include "support/NmosActivationRig.h"
#include "support/NmosHttpClient.h"
#include "support/NmosPeerNode.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace NmosActivationBurstTestFile {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Event_t = NmosSubsystemController::NmosEvent_t;
using Rig = TestSupport::NmosActivationRig;

constexpr int BURST = 200;
constexpr uint16_t FIRST_PORT = 6000;

std::string Address(int i)
{
    return "239.10." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
}

uint16_t Port(int i)
{
    return static_cast<uint16_t>(FIRST_PORT + 2 * i);
}

class NmosActivationBurstTest : public ::testing::Test {
protected:
    NmosActivationBurstTest()
    {
        m_Rx.Rig().Csf().Root().MkDir("/mnt/upload");
        NmosControllerAccess& access = m_Rx.Access();
        access.SetEventObserver([this](const Event_t& event) { Observe(event); });
        access.UseFreePort();
        access.Configurator().SetRegistrationSeams(std::make_shared<TestSupport::FakeDnsSd>(),
                                                   TestSupport::NmosPeerNode::FastRegistration());
        (void)m_Rx.Engine().UpdateVar("nmosStartup", ".0", "1");
    }
    ~NmosActivationBurstTest() override { m_Release = true; }

    // The first status holds the event thread, as a slow one would, until the test lets it go.
    void Observe(const Event_t& event)
    {
        if (event.type == NmosSubsystemController::EVENT_RESOURCE_STATUS) {
            const bool first = !m_Busy.exchange(true);
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Ran.push_back("status");
            }
            if (first) {
                (void)TestSupport::WaitFor([this] { return m_Release.load(); }, 60s);
            }
        } else if (event.type == NmosSubsystemController::EVENT_VARS) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Ran.push_back(event.name + "=" + event.value);
        }
    }
    std::vector<std::string> Ran()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Ran;
    }
    std::string Url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(m_Rx.Access().Configurator().GetPort()) + path;
    }
    std::string ReceiverUrl(const std::string& leaf)
    {
        const std::string id = m_Rx.Access().ReceiverOids().at(".1.1.1.1");
        return Url("/x-nmos/connection/v1.1/single/receivers/" +
                   m_Rx.Access().Configurator().GetResourceUuid("receiver", id) + "/" + leaf);
    }
    // Activation i: every leg of the receiver to its own group and port.
    json Activation(int i, size_t legs)
    {
        json params = json::array();
        for (size_t leg = 0; leg < legs; ++leg) {
            params.push_back({{"multicast_ip", Address(i)}, {"destination_port", Port(i) + leg}});
        }
        return json{{"sender_id", nullptr},
                    {"master_enable", true},
                    {"transport_params", params},
                    {"activation", {{"mode", "activate_immediate"}}}};
    }
    std::string NodeLabel()
    {
        const json self = json::parse(m_Http.Get(Url("/x-nmos/node/v1.3/self")).body, nullptr, false);
        return self.is_object() ? self.value("label", "") : "";
    }

    Rig m_Rx{Rig::RECEIVER};
    TestSupport::NmosHttpClient m_Http;
    std::atomic<bool> m_Busy{false};
    std::atomic<bool> m_Release{false};
    std::mutex m_Lock;
    std::vector<std::string> m_Ran;
};

TEST_F(NmosActivationBurstTest, BurstOfOneReceiverLeavesTheNewestQueuedAndOtherWorkWaitsForItAlone)
{
    m_Rx.Controller().Start();
    ASSERT_TRUE(m_Rx.Access().NmosStarted());
    const json staged = json::parse(m_Http.Get(ReceiverUrl("staged")).body, nullptr, false);
    ASSERT_TRUE(staged.is_object() && staged["transport_params"].is_array());
    const size_t legs = staged["transport_params"].size();
    ASSERT_GE(legs, 1u);

    ASSERT_EQ(m_Http.Request("PATCH", ReceiverUrl("staged"), Activation(0, legs).dump()).status, 200);
    ASSERT_TRUE(TestSupport::WaitFor([this] { return m_Busy.load(); }));
    m_Rx.ClearOps();
    for (int i = 1; i < BURST; ++i) {
        const auto reply = m_Http.Request("PATCH", ReceiverUrl("staged"), Activation(i, legs).dump());
        ASSERT_EQ(reply.status, 200) << i << " " << reply.body;
    }
    const json active = json::parse(m_Http.Get(ReceiverUrl("active")).body, nullptr, false);
    EXPECT_EQ(active["transport_params"][0]["multicast_ip"], Address(BURST - 1));
    ASSERT_TRUE(m_Rx.Rig().Csf().Set("nmosName", ".0", "studio").Ok());
    EXPECT_EQ(m_Rx.Access().QueuedEvents(NmosSubsystemController::EVENT_RESOURCE_STATUS), 1u);

    m_Release = true;
    ASSERT_TRUE(TestSupport::WaitFor([this] {
        const auto ran = Ran();
        return std::find(ran.begin(), ran.end(), "nmosName=studio") != ran.end();
    }));
    const auto ran = Ran();
    const auto name = std::find(ran.begin(), ran.end(), "nmosName=studio");
    // The one held up, and the newest behind it.
    EXPECT_EQ(std::count(ran.begin(), name, "status"), 2) << ::testing::PrintToString(ran);
    const bool renamed = TestSupport::WaitFor(
        [this] {
            (void)m_Rx.Rig().Schedule().RunDue();
            return NodeLabel() == "studio";
        },
        20s);
    EXPECT_TRUE(renamed) << NodeLabel();

    // The one that was running when the burst came, then the newest; nothing in between.
    std::vector<std::string> addresses;
    std::vector<std::string> ports;
    for (const std::string& op : m_Rx.Ops()) {
        for (auto [prefix, list] :
             {std::pair{"ipmxinputIpAddress .1.1.1.1=", &addresses}, std::pair{"ipmxinputPort .1.1.1.1=", &ports}}) {
            if (op.rfind(prefix, 0) == 0) {
                list->push_back(op.substr(std::string(prefix).size()));
            }
        }
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{Address(0), Address(BURST - 1)}));
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.back(), std::to_string(Port(BURST - 1)));
    EXPECT_LE(ports.size(), 2u);
}

} // namespace

} // namespace NmosActivationBurstTestFile
