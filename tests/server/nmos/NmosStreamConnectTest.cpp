// Connections to peer streams, as the node library's journal shows them: a row connects every
// medium of its peer device and channel where both sides exist, a single stream checks a peer
// receiver's stream mode (only while the peer is listed), disconnects address the last three
// connected streams, and rows or keys nobody knows do nothing. The connect and disconnect
// operations on a row are followed through the event thread.
#include "nmos/NmosSubsystemController.h"

#include "support/NmosActivationRig.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NmosStreamConnectTestFile {

namespace {

using Calls = std::vector<std::string>;
using Rig = TestSupport::NmosActivationRig;

// Peer senders of two devices: dev-a has all three media on channel 1 and video on channel 2,
// dev-b a video stream on channel 1 only.
const Rig::Peer_t PEER_TX = {"peer-tx",
                             "10.0.0.62",
                             8081,
                             {{"7.1", "dev-a", 1, 1, ""},
                              {"7.2", "dev-a", 2, 1, ""},
                              {"7.3", "dev-a", 3, 1, ""},
                              {"7.4", "dev-a", 1, 2, ""},
                              {"7.9", "dev-b", 1, 1, ""}},
                             {}};

// A peer receiver stream whose "streamMode" tag holds the text ("" for no tags at all).
Rig::Peer_t PeerReceiver(const std::string& key, const std::string& mode)
{
    const std::string tags = mode.empty() ? "" : R"({"streamMode": [")" + mode + R"("]})";
    return {key, "10.0.0.63", 8082, {}, {{"8.1", "dev-r", 1, 1, tags}, {"8.2", "dev-r", 2, 1, tags}}};
}

class NmosStreamConnectTest : public ::testing::Test {
protected:
    // One rig at a time: each owns the process's device root and parameter server.
    void Make(Rig::Side_e side)
    {
        m_Rig.reset();
        m_Rig = std::make_unique<Rig>(side);
    }
    // The peer-connection calls made from now on, as "operation action id".
    void Mark() { m_Mark = m_Rig->Access().Configurator().GetJournal().size(); }
    Calls CallsSinceMark()
    {
        const auto journal = m_Rig->Access().Configurator().GetJournal();
        Calls calls;
        for (size_t i = m_Mark; i < journal.size(); ++i) {
            const auto& entry = journal[i];
            if (entry.operation.find("Peer") != std::string::npos) {
                calls.push_back(entry.operation + (entry.action.empty() ? "" : " " + entry.action) + " " + entry.id);
            }
        }
        return calls;
    }

    std::unique_ptr<Rig> m_Rig;
    size_t m_Mark = 0;
};

TEST_F(NmosStreamConnectTest, RowConnectsEveryMediumOfItsPeerDeviceAndChannel)
{
    Make(Rig::RECEIVER);
    m_Rig->AddPeer(PEER_TX);
    // The row's own medium plays no part: the audio stream's key connects the same three.
    for (const char* key : {".7.1", ".7.2"}) {
        SCOPED_TRACE(key);
        Mark();
        m_Rig->Access().ConnectToAllStreams(key, true);
        EXPECT_EQ(CallsSinceMark(),
                  (Calls{"ConnectToPeerSender user Video_receiver.1", "ConnectToPeerSender user Audio_receiver.1",
                         "ConnectToPeerSender user Anc_receiver.1"}));
    }
    Mark();
    m_Rig->Access().ConnectToAllStreams(".7.9", false);
    m_Rig->Access().ConnectToAllStreams(".7.4", true);
    EXPECT_EQ(CallsSinceMark(),
              (Calls{"ConnectToPeerSender Video_receiver.1", "ConnectToPeerSender user Video_receiver.2"}));
}

TEST_F(NmosStreamConnectTest, RowOfAPeerReceiverConnectsTheSendersWithoutLookingAtTheStreamMode)
{
    Make(Rig::TRANSMITTER);
    m_Rig->AddPeer(PeerReceiver("peer-rx", "1"));
    Mark();
    m_Rig->Access().ConnectToAllStreams(".8.1", true);
    EXPECT_EQ(CallsSinceMark(),
              (Calls{"ConnectToPeerReceiver Video_sender.1", "ConnectToPeerReceiver Audio_sender.1"}));
}

TEST_F(NmosStreamConnectTest, SingleStreamConnectsToAPeerReceiverOnlyInUnicast)
{
    Make(Rig::TRANSMITTER);
    struct Case_t {
        const char* mode;
        bool connects;
    };
    const std::vector<Case_t> cases = {{"2", true},      {"1", false},    {"", false}, {"true", false},
                                       {"false", false}, {"TRUE", false}, {"02", true}};
    for (const Case_t& c : cases) {
        SCOPED_TRACE(std::string("mode '") + c.mode + "'");
        const std::string key = std::string("peer-") + c.mode;
        m_Rig->AddPeer(PeerReceiver(key, c.mode));
        Mark();
        m_Rig->Access().ConnectToSingleStream(".8.2", false);
        EXPECT_EQ(CallsSinceMark(), c.connects ? Calls{"ConnectToPeerReceiver Audio_sender.1"} : Calls{});
        m_Rig->Access().PeerDevices().clear();
    }
}

TEST_F(NmosStreamConnectTest, SingleStreamOfAPeerNoLongerListedConnectsWithoutTheCheck)
{
    Make(Rig::TRANSMITTER);
    m_Rig->AddPeer(PeerReceiver("peer-rx", "1"));
    m_Rig->Access().PeerDevices().clear();
    Mark();
    m_Rig->Access().ConnectToSingleStream(".8.1", false);
    EXPECT_EQ(CallsSinceMark(), (Calls{"ConnectToPeerReceiver Video_sender.1"}));

    Make(Rig::RECEIVER);
    m_Rig->AddPeer(PEER_TX);
    Mark();
    m_Rig->Access().ConnectToSingleStream(".7.3", false);
    m_Rig->Access().ConnectToSingleStream(".7.4", true);
    EXPECT_EQ(CallsSinceMark(),
              (Calls{"ConnectToPeerSender Anc_receiver.1", "ConnectToPeerSender user Video_receiver.2"}));
}

TEST_F(NmosStreamConnectTest, DisconnectDropsTheLastThreeConnectionsAndUnknownKeysDoNothing)
{
    Make(Rig::RECEIVER);
    m_Rig->AddPeer(PEER_TX);
    Mark();
    m_Rig->Access().DisconnectAllStreams();
    m_Rig->Access().ConnectToAllStreams(".99.1", true);
    m_Rig->Access().ConnectToSingleStream(".99.1", true);
    m_Rig->Access().ConnectToSingleStream("", true);
    EXPECT_EQ(CallsSinceMark(), Calls{});

    m_Rig->Access().LastConnect(1) = CSF::COid(".7.4");
    m_Rig->Access().LastConnect(2) = CSF::COid(".7.2");
    m_Rig->Access().LastConnect(3) = CSF::COid(".99.3");
    Mark();
    m_Rig->Access().DisconnectAllStreams();
    EXPECT_EQ(CallsSinceMark(), (Calls{"DisconnectToPeerSender Video_receiver.2", "DisconnectToPeerSender "
                                                                                  "Audio_receiver.1"}));
}

TEST_F(NmosStreamConnectTest, RowOperationsRunThroughTheEventThread)
{
    Make(Rig::RECEIVER);
    m_Rig->AddPeer(PEER_TX);
    m_Rig->Access().LastConnect(1) = CSF::COid(".7.4");
    // The node stays down; not "2", which stops it and forgets the peers added above.
    (void)m_Rig->Engine().UpdateVar("nmosStartup", ".0", "0");
    m_Rig->Controller().Start();
    ASSERT_TRUE(m_Rig->Access().EventThreadRunning());

    Mark();
    ASSERT_TRUE(m_Rig->Rig().Csf().Set("nmosdevicestreamConnect", ".7.1", "1").Ok());
    const Calls connect = {"DisconnectToPeerSender Video_receiver.2", "ConnectToPeerSender user Video_receiver.1",
                           "ConnectToPeerSender user Audio_receiver.1", "ConnectToPeerSender user Anc_receiver.1"};
    EXPECT_TRUE(TestSupport::WaitFor([&] { return CallsSinceMark().size() >= connect.size(); }));
    EXPECT_EQ(CallsSinceMark(), connect);

    // A disconnect written on another row still drops the last connection.
    Mark();
    ASSERT_TRUE(m_Rig->Rig().Csf().Set("nmosdevicestreamConnect", ".7.9", "2").Ok());
    EXPECT_TRUE(TestSupport::WaitFor([&] { return !CallsSinceMark().empty(); }));
    EXPECT_EQ(CallsSinceMark(), (Calls{"DisconnectToPeerSender Video_receiver.2"}));
}

} // namespace

} // namespace NmosStreamConnectTestFile
