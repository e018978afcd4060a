#include "nmos/NmosSubsystemController.h"
// The controller against peers and settings that would stall or break it: a peer whose
// Connection API never answers does not hold up the decoder's private control; peer reports
// that pile up while the event thread is busy leave only the newest; starting the running node
// again while its discovery runs frees nothing the discovery still uses (run it under ASan); and
// a thread that fires into the controller through a delegate is done before the controller goes.
#include "nmos/NodeModel.h"
#include "support/FakeDnsSd.h"
#include "support/NmosActivationRig.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/NmosHostilePeer.h"
#include "support/NmosPeerNode.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CDelegate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace NmosHostilePeerTestFile {

namespace {

using namespace std::chrono_literals;
using Event_t = NmosSubsystemController::NmosEvent_t;

size_t JournalCount(Nmos::NmosConfigurator& node, const std::string& operation)
{
    size_t count = 0;
    for (const auto& entry : node.GetJournal()) {
        count += entry.operation == operation ? 1 : 0;
    }
    return count;
}

// Both ways the event thread connects to a peer stream: the user's connect of its row, and the
// reconnection of the last connected stream when discovery lists it again.
void CheckSilentPeer(bool reconnect)
{
    XP::CManualClockScope clock;
    auto dnsSd = std::make_shared<TestSupport::FakeDnsSd>();
    TestSupport::NmosActivationRig rx(TestSupport::NmosActivationRig::RECEIVER);
    // Goes before the controller: the held request then ends at once.
    TestSupport::NmosHostilePeer peer;
    ASSERT_NE(peer.Port(), 0);
    dnsSd->Add("_nmos-node._tcp", "local", {"hostile", "hostile.local", "127.0.0.1", peer.Port(), {}});
    NmosControllerAccess& access = rx.Access();
    access.UseFreePort();
    access.Configurator().SetRegistrationSeams(dnsSd, TestSupport::NmosPeerNode::FastRegistration());
    // The peer's request is held far longer than the bounds below.
    Nmos::PeerDiscovery::Options_t discovery = TestSupport::NmosPeerNode::FastDiscovery();
    discovery.requestTimeout = 6s;
    access.Configurator().SetPeerDiscoveryOptions(discovery);
    const std::string row = "." + Nmos::NodeModel::ToDotted(TestSupport::NmosHostilePeer::SENDER_UUID);
    if (reconnect) {
        access.LastConnect(1) = CSF::COid(row);
    }
    (void)rx.Engine().UpdateVar("nmosStartup", ".0", "1");
    rx.Controller().Start();
    ASSERT_TRUE(access.NmosStarted());

    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return rx.Get("nmosdevicestreamChannel", row) == "1"; }, 20s, 100));
    if (!reconnect) {
        ASSERT_TRUE(rx.Rig().Csf().Set("nmosdevicestreamConnect", row, "1").Ok());
    }
    // The event thread now waits on the peer for the transport file.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return peer.HeldCount("transportfile") == 1; }, 10s));

    const auto before = std::chrono::steady_clock::now();
    rx.Controller().SendPrivateCtl();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Nor does the event thread hold the peer state while it waits.
    XP::CMutex& peerState = access.PeerMutex();
    const bool taken = TestSupport::WaitFor([&] { return peerState.TryLock(); }, 1s);
    EXPECT_TRUE(taken) << "the peer state stays locked";
    if (taken) {
        peerState.Unlock();
    }
    EXPECT_EQ(peer.HeldCount("transportfile"), 1u) << "still waiting on the peer";
}

TEST(NmosHostilePeerTest, PeerThatNeverAnswersItsConnectionApiDoesNotHoldUpTheDecodersPrivateControl)
{
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnection" : "user connect");
        CheckSilentPeer(reconnect);
    }
}

class NmosQueuedReportTest : public ::testing::Test {
protected:
    NmosQueuedReportTest()
    {
        // The node stays stopped: only the queue is under test.
        (void)m_Rig.Csf().Set("nmosStartup", ".0", "2");
        (void)m_Rig.Csf().Set("nmosName", ".0", "unit");
        (void)m_Rig.Csf().Set("nmosGroupName", ".0", "group");
        m_Controller = m_Rig.MakeController();
    }
    ~NmosQueuedReportTest() override
    {
        m_Release = true;
        m_Controller.reset();
    }

    TestSupport::NmosControllerRig m_Rig;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::atomic<bool> m_Release{false};
};

TEST_F(NmosQueuedReportTest, ReportsQueuedWhileTheThreadIsBusyLeaveOnlyTheNewest)
{
    std::mutex lock;
    std::vector<std::string> reports;
    std::atomic<bool> blocked{false};
    std::atomic<bool> marked{false};
    NmosControllerAccess(*m_Controller).SetEventObserver([&](const Event_t& event) {
        if (event.name == "blocker") {
            blocked = true;
            while (!m_Release.load()) {
                std::this_thread::yield();
            }
        }
        if (event.type == NmosSubsystemController::EVENT_P2P_INFO) {
            std::lock_guard<std::mutex> guard(lock);
            reports.push_back(event.p2pStatus.devices.begin()->first);
        }
        marked = marked || event.name == "marker";
    });
    m_Controller->Start();
    m_Controller->InsertHandleVarsEvent("blocker", ".0", "1");
    ASSERT_TRUE(TestSupport::WaitFor([&] { return blocked.load(); }));
    // A peer that changes every round, each report carrying a large tag.
    for (int round = 0; round < 50; ++round) {
        Nmos::NmosBroadcaster::P2pStatus_t status;
        status.devices["peer-" + std::to_string(round)].tags["x"] = std::string(64 * 1024, 'x');
        m_Controller->InsertReceiveP2pInfoEvent(status);
    }
    m_Controller->InsertHandleVarsEvent("marker", ".0", "1");
    m_Release = true;
    ASSERT_TRUE(TestSupport::WaitFor([&] { return marked.load(); }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(reports, std::vector<std::string>{"peer-49"});
}

TEST(NmosRestartTest, StartingTheRunningNodeAgainWhileItsDiscoveryRunsFreesNothingItUses)
{
    auto dnsSd = std::make_shared<TestSupport::FakeDnsSd>();
    TestSupport::NmosPeerNode tx(dnsSd);
    ASSERT_TRUE(tx.Start());
    TestSupport::NmosControllerRig rig;
    (void)rig.Csf().Engine().UpdateVar("unitMode", ".0", "1");
    auto controller = rig.MakeController();
    NmosControllerAccess access(*controller);
    access.UseFreePort();
    access.Configurator().SetRegistrationSeams(dnsSd, TestSupport::NmosPeerNode::FastRegistration());
    // Rounds back to back, each asking the registration client for its registry.
    Nmos::PeerDiscovery::Options_t discovery = TestSupport::NmosPeerNode::FastDiscovery();
    discovery.interval = 1ms;
    discovery.browseTime = 1ms;
    access.Configurator().SetPeerDiscoveryOptions(discovery);
    (void)rig.Csf().Engine().UpdateVar("nmosStartup", ".0", "1");
    controller->Start();
    ASSERT_TRUE(access.NmosStarted());
    const size_t first = JournalCount(access.Configurator(), "StartNmos");

    // "1" to "true" is no change of the number, yet each write starts the running node again; so
    // does 0 to 1 after a stop.
    constexpr int TOGGLES = 30;
    for (int i = 0; i < TOGGLES; ++i) {
        ASSERT_TRUE(rig.Csf().Set("nmosStartup", ".0", i % 2 == 0 ? "true" : "1").Ok());
    }
    ASSERT_TRUE(rig.Csf().Set("nmosStartup", ".0", "0").Ok());
    ASSERT_TRUE(rig.Csf().Set("nmosStartup", ".0", "1").Ok());
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return JournalCount(access.Configurator(), "StartNmos") >= first + TOGGLES + 1; }, 60s));
    // The journal names a start as it begins; the node counts as started once its server runs.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return access.Configurator().IsStarted(); }, 10s));
    controller.reset();
}

// The encoder's and decoder's threads reach the controller through delegates: once unsubscribed,
// no call of theirs is left running when the controller goes.
TEST(NmosShutdownTest, ThreadsFiringIntoTheControllerAreDoneOnceUnsubscribed)
{
    TestSupport::NmosControllerRig rig;
    (void)rig.Csf().Set("nmosStartup", ".0", "2");
    auto controller = rig.MakeController();
    controller->Start();
    XP::CDelegate<void(const std::string&, const std::string&, const std::string&)> vars;
    XP::CDelegate<void()> privateCtl;
    const XP::CFunctor<void(const std::string&, const std::string&, const std::string&)> varsSubscriber(
        controller.get(), &NmosSubsystemController::ProcessVarsEvent);
    const XP::CFunctor<void()> privateCtlSubscriber(controller.get(), &NmosSubsystemController::SendPrivateCtl);
    vars.Subscribe(varsSubscriber);
    privateCtl.Subscribe(privateCtlSubscriber);
    std::atomic<bool> stop{false};
    std::atomic<long> fired{0};
    std::thread encoder([&] {
        while (!stop) {
            vars.Fire("videoencodeOutBitrateStatus", ".1.1", "1000");
            ++fired;
        }
    });
    std::thread decoder([&] {
        while (!stop) {
            privateCtl.Fire();
            ++fired;
        }
    });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fired.load() > 1000; }));
    EXPECT_TRUE(vars.Unsubscribe(varsSubscriber));
    EXPECT_TRUE(privateCtl.Unsubscribe(privateCtlSubscriber));
    controller.reset();
    stop = true;
    encoder.join();
    decoder.join();
}

} // namespace

} // namespace NmosHostilePeerTestFile
