// Two units on loopback through the node library: a receiver's controller discovers a
// transmitter node, a user connects the transmitter's video stream on its NmosDeviceStream row,
// and the IS-05 activation that follows comes back as a resource status: the receiver's IPMX
// input takes the transmitter's destination, the row becomes the last connection, and the
// transmitter's transport file reaches the receiver's SDP upload row; a disconnect leaves the
// input parked, also with the SDP input component on the receiver's server; when the
// transmitter's sender moves to another group, the receiver follows and its active parameters
// keep the source filter it applies; a reconnect that fails because the transmitter's API is
// not up yet is tried again, and the row shows connected only once it is.
#include "nmos/NmosSubsystemController.h"

#include "ipmx/SdpInputController.h"
#include "nmos/NodeModel.h"
#include "support/FakeDnsSd.h"
#include "support/NmosActivationRig.h"
#include "support/NmosHttpClient.h"
#include "support/NmosPeerNode.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace NmosConnectTwoUnitTestFile {

namespace {

using Rig = TestSupport::NmosActivationRig;

constexpr const char* TX_DESTINATION = "239.10.0.1";
constexpr uint16_t TX_PORT = 5004;

class NmosConnectTwoUnitTest : public ::testing::Test {
protected:
    NmosConnectTwoUnitTest() { m_Rx.Rig().Csf().Root().MkDir("/mnt/upload"); }

    // The receiver's node on a free port, finding its peers through the shared DNS-SD fake.
    void StartReceiver()
    {
        NmosControllerAccess& access = m_Rx.Access();
        access.UseFreePort();
        access.Configurator().SetRegistrationSeams(m_DnsSd, TestSupport::NmosPeerNode::FastRegistration());
        access.Configurator().SetPeerDiscoveryOptions(TestSupport::NmosPeerNode::FastDiscovery());
        (void)m_Rx.Engine().UpdateVar("nmosStartup", ".0", "1");
        m_Rx.Controller().Start();
        ASSERT_TRUE(access.NmosStarted());
    }
    // Both units started; true once discovery lists the transmitter's video stream as the row.
    bool ListVideoRow(std::string& row)
    {
        if (!m_Tx.Start()) {
            return false;
        }
        StartReceiver();
        if (HasFatalFailure()) {
            return false;
        }
        row = "." + Nmos::NodeModel::ToDotted(m_Tx.Node().GetResourceUuid("sender", "Video_sender.1"));
        return TestSupport::WaitForAdvancing([&] { return m_Rx.Get("nmosdevicestreamChannel", row) == "1"; },
                                             std::chrono::seconds(20), 100);
    }

    // The first leg of the receiver's active parameters on its Connection API.
    nlohmann::json ActiveLeg()
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(m_Rx.Access().Configurator().GetPort()) +
                                "/x-nmos/connection/v1.1/single/receivers/" +
                                m_Rx.Access().Configurator().GetResourceUuid("receiver", "Video_receiver.1") +
                                "/active";
        const auto reply = m_Http.Get(url);
        const nlohmann::json active = nlohmann::json::parse(reply.body, nullptr, false);
        return reply.status == 200 && active.is_object() ? active["transport_params"][0] : nlohmann::json();
    }

    XP::CManualClockScope m_Clock;
    TestSupport::NmosHttpClient m_Http;
    std::shared_ptr<TestSupport::FakeDnsSd> m_DnsSd = std::make_shared<TestSupport::FakeDnsSd>();
    TestSupport::NmosPeerNode m_Tx{m_DnsSd};
    Rig m_Rx{Rig::RECEIVER};
};

TEST_F(NmosConnectTwoUnitTest, ConnectingTheTransmittersRowTakesItsStreamAndTransportFile)
{
    // Discovery lists the transmitter's video stream as a row of the receiver.
    std::string row;
    ASSERT_TRUE(ListVideoRow(row));

    ASSERT_TRUE(m_Rx.Rig().Csf().Set("nmosdevicestreamConnect", row, "1").Ok());
    const CSF::COid upload = CSF::COid::Str2Oid("VideoSdp.ch1", false);
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Rx.Get("nmosLastConnectId", ".0") == row; }));
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Rx.Get("uploadProcessFile", upload.OidStr()) == "1"; }));

    EXPECT_EQ(m_Rx.Get("ipmxinputIpAddress", ".1.1.1.1"), TX_DESTINATION);
    EXPECT_EQ(m_Rx.Get("ipmxinputPort", ".1.1.1.1"), std::to_string(TX_PORT));
    EXPECT_EQ(m_Rx.Get("nmosdevicestreamStatus", row), "1");
    EXPECT_EQ(m_Rx.Get("uploadFilePath", upload.OidStr()), "/mnt/upload/nmos_video_temp.sdp");
    const std::string sdp = m_Rx.Rig().Csf().Root().ReadFile("/mnt/upload/nmos_video_temp.sdp");
    EXPECT_NE(sdp.find("c=IN IP4 239.10.0.1"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=video 5004 "), std::string::npos) << sdp;
}

TEST_F(NmosConnectTwoUnitTest, DisconnectingLeavesTheInputParkedWithoutItsSourceFilter)
{
    // The names of the events the receiver's event thread has begun, kept alive for as long as
    // the thread may still call the observer.
    struct Seen_t {
        std::mutex lock;
        std::set<std::string> names;
    };
    const auto seen = std::make_shared<Seen_t>();
    m_Rx.Access().SetEventObserver([seen](const NmosSubsystemController::NmosEvent_t& event) {
        std::lock_guard<std::mutex> lock(seen->lock);
        seen->names.insert(event.name);
    });
    std::string row;
    ASSERT_TRUE(ListVideoRow(row));
    ASSERT_TRUE(m_Rx.Rig().Csf().Set("nmosdevicestreamConnect", row, "1").Ok());
    ASSERT_TRUE(
        TestSupport::WaitForAdvancing([&] { return m_Rx.Get("ipmxinputIpAddress", ".1.1.1.1") == TX_DESTINATION; }));

    m_Rx.ClearOps();
    ASSERT_TRUE(m_Rx.Rig().Csf().Set("nmosdevicestreamConnect", row, "2").Ok());
    const std::string parked = "ipmxinputIpAddress .1.1.1.1=255.255.255.254";
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] {
        const auto ops = m_Rx.Ops();
        return std::find(ops.begin(), ops.end(), parked) != ops.end();
    }));
    // The disabling status is one event: once a later one has begun, it is over.
    m_Rx.Controller().InsertHandleVarsEvent("after-disconnect", ".0", "");
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] {
        std::lock_guard<std::mutex> lock(seen->lock);
        return seen->names.count("after-disconnect") != 0;
    }));
    std::vector<std::string> input;
    for (const std::string& op : m_Rx.Ops()) {
        if (op.rfind("ipmxinput", 0) == 0 && op.find(" .1.1.1.1=") != std::string::npos) {
            input.push_back(op);
        }
    }
    EXPECT_EQ(input, (std::vector<std::string>{"ipmxinputSourceIpAddress .1.1.1.1=", parked}));
    EXPECT_EQ(m_Rx.Get("ipmxinputIpAddress", ".1.1.1.1"), "255.255.255.254");
    EXPECT_EQ(m_Rx.Get("ipmxinputSourceIpAddress", ".1.1.1.1"), "");
    EXPECT_EQ(m_Rx.Get("nmosLastConnectId", ".0"), "");
}

TEST_F(NmosConnectTwoUnitTest, DisconnectingTheRowKeepsTheInputParkedWithTheSdpInputComponentOnTheServer)
{
    const auto after = std::make_shared<std::atomic<bool>>(false);
    m_Rx.Access().SetEventObserver([after](const NmosSubsystemController::NmosEvent_t& event) {
        if (event.name == "after-disconnect") {
            *after = true;
        }
    });
    // The receiver's own upload path: the SDP of an activation ends in the receiver rows.
    SdpInputController sdpInput(m_Rx.Rig().Csf().Server());
    std::string row;
    ASSERT_TRUE(ListVideoRow(row));
    ASSERT_TRUE(m_Rx.Rig().Csf().Set("nmosdevicestreamConnect", row, "1").Ok());
    const CSF::COid upload = CSF::COid::Str2Oid("VideoSdp.ch1", false);
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Rx.Get("uploadFileStatus", upload.OidStr()) == "1"; }));
    ASSERT_EQ(m_Rx.Get("ipmxinputIpAddress", ".1.1.1.1"), TX_DESTINATION);

    ASSERT_TRUE(m_Rx.Rig().Csf().Set("nmosdevicestreamConnect", row, "2").Ok());
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Rx.Get("nmosLastConnectId", ".0").empty(); }));
    // The disabling status is one event: once a later one has begun, it is over, and the upload
    // component has acted on whatever it was handed.
    m_Rx.Controller().InsertHandleVarsEvent("after-disconnect", ".0", "");
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return after->load(); }));
    EXPECT_EQ(m_Rx.Get("ipmxinputIpAddress", ".1.1.1.1"), "255.255.255.254");
    EXPECT_EQ(m_Rx.Get("ipmxinputSourceIpAddress", ".1.1.1.1"), "");
}

TEST_F(NmosConnectTwoUnitTest, ASenderThatMovesIsFollowedAndActiveKeepsTheSourceFilter)
{
    std::string row;
    ASSERT_TRUE(ListVideoRow(row));
    ASSERT_TRUE(m_Rx.Rig().Csf().Set("nmosdevicestreamConnect", row, "1").Ok());
    ASSERT_TRUE(
        TestSupport::WaitForAdvancing([&] { return m_Rx.Get("ipmxinputIpAddress", ".1.1.1.1") == TX_DESTINATION; }));
    ASSERT_EQ(ActiveLeg()["source_ip"], "127.0.0.1");

    m_Tx.MoveVideo("239.10.0.8");
    EXPECT_TRUE(TestSupport::WaitForAdvancing(
        [&] { return m_Rx.Get("ipmxinputIpAddress", ".1.1.1.1") == "239.10.0.8"; }, std::chrono::seconds(20), 100));
    // The input's new group reaches the receiver's record, and active shows what the unit does.
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return ActiveLeg()["multicast_ip"] == "239.10.0.8"; }));
    EXPECT_EQ(m_Rx.Get("ipmxinputSourceIpAddress", ".1.1.1.1"), "127.0.0.1");
    EXPECT_EQ(ActiveLeg()["source_ip"], "127.0.0.1");
}

TEST_F(NmosConnectTwoUnitTest, AReconnectThatFailsIsTriedAgainAndTheRowShowsConnectedOnlyOnceItIs)
{
    ASSERT_TRUE(m_Tx.Start());
    const std::string sender = Nmos::NodeModel::ToDotted(m_Tx.Node().GetResourceUuid("sender", "Video_sender.1"));
    const std::string row = "." + sender;
    // What the receiver's event thread has begun: activations of its video receiver, and the
    // first peer report that lists the transmitter's video sender, on which the transmitter's
    // API goes down before the receiver reconnects (as when both units restart together).
    struct Seen_t {
        std::mutex lock;
        int activations = 0;
        bool stopped = false;
        std::set<std::string> names;
    };
    const auto seen = std::make_shared<Seen_t>();
    Nmos::NmosConfigurator& tx = m_Tx.Node();
    m_Rx.Access().SetEventObserver([seen, &tx, sender](const NmosSubsystemController::NmosEvent_t& event) {
        std::lock_guard<std::mutex> lock(seen->lock);
        seen->names.insert(event.name);
        const auto& status = event.resourceStatus;
        if (event.type == NmosSubsystemController::EVENT_RESOURCE_STATUS && status.id == "Video_receiver.1" &&
            status.masterEnable) {
            ++seen->activations;
        }
        if (event.type != NmosSubsystemController::EVENT_P2P_INFO || seen->stopped) {
            return;
        }
        for (const auto& [key, device] : event.p2pStatus.devices) {
            for (const auto& stream : device.senders) {
                if (stream.id == sender) {
                    tx.StopNmos();
                    seen->stopped = true;
                    return;
                }
            }
        }
    });
    const auto activations = [seen] {
        std::lock_guard<std::mutex> lock(seen->lock);
        return seen->activations;
    };
    // The receiver comes up with the transmitter's stream as its last connection.
    (void)m_Rx.Engine().UpdateVar("nmosLastConnectId", ".0", row);
    m_Rx.Access().LastConnect(1) = CSF::COid(row);
    StartReceiver();
    ASSERT_TRUE(TestSupport::WaitForAdvancing(
        [&] {
            std::lock_guard<std::mutex> lock(seen->lock);
            return seen->stopped;
        },
        std::chrono::seconds(20), 100));
    // The report that met the stream is over once a later event has begun: its attempt found
    // the transmitter's API down.
    m_Rx.Controller().InsertHandleVarsEvent("after-attempt", ".0", "");
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        std::lock_guard<std::mutex> lock(seen->lock);
        return seen->names.count("after-attempt") != 0;
    }));
    // On a loaded machine the row's channel may come with a later report of the listing.
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Rx.Get("nmosdevicestreamChannel", row) == "1"; }));
    const int before = activations();
    EXPECT_EQ(m_Rx.Get("nmosdevicestreamStatus", row), "2");
    EXPECT_EQ(m_Rx.Get("nmosdevicestreamConnect", row), "2");

    // Its API comes up (on another port, which the next report names); the stream stays known,
    // so no report meets it as new again and only a retry connects it.
    m_DnsSd->Clear();
    ASSERT_TRUE(m_Tx.Start());
    // The receiver's timers run here, as the server's schedule thread would run them.
    EXPECT_TRUE(TestSupport::WaitForAdvancing(
        [&] {
            (void)m_Rx.Rig().Schedule().RunDue();
            return activations() > before;
        },
        std::chrono::seconds(20), 100));
    // The controller writes the row's status, then its connect flag, then the last connection, and
    // a status applied again passes through released: the three are read once all have settled.
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] {
        return m_Rx.Get("nmosdevicestreamStatus", row) == "1" && m_Rx.Get("nmosdevicestreamConnect", row) == "1" &&
               m_Rx.Get("nmosLastConnectId", ".0") == row;
    })) << "status "
        << m_Rx.Get("nmosdevicestreamStatus", row) << ", connect " << m_Rx.Get("nmosdevicestreamConnect", row)
        << ", last connection " << m_Rx.Get("nmosLastConnectId", ".0");
}

} // namespace

} // namespace NmosConnectTwoUnitTestFile
