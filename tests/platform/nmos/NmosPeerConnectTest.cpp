// Peer connections between two nodes in one process on loopback: B's receiver to A's sender,
// A's sender to B's receiver, both disconnects, calls naming what discovery does not know, a
// peer's refusal logged as one short line, and a node destroyed while its discovery round waits
// on a socket that never answers.
#include "nmos/NodeModel.h"
#include "support/LogCapture.h"
#include "support/NmosHostilePeer.h"
#include "support/NmosHttpClient.h"
#include "support/NmosPeerRig.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace NmosPeerConnectTestFile {

using nlohmann::json;
using TestSupport::NmosPeerRig;

// The manual clock is declared before rig, so C++ member order builds it before rig and destroys
// it after rig; moving it below rig would let the nodes start and stop outside the virtual clock's
// scope.
class NmosPeerConnectTest : public ::testing::Test {
protected:
    // Builds a connection API URL from the node's bound port and the resource's UUID; for example,
    // sender true, id "Video_sender.1" and leaf "active" give ".../single/senders/<uuid>/active".
    std::string Url(Nmos::NmosConfigurator& node, bool sender, const std::string& id, const char* leaf)
    {
        const std::string uuid = node.GetResourceUuid(sender ? "sender" : "receiver", id);
        return "http://127.0.0.1:" + std::to_string(node.GetPort()) + "/x-nmos/connection/v1.1/single/" +
               (sender ? "senders/" : "receivers/") + uuid + "/" + leaf;
    }
    json Active(Nmos::NmosConfigurator& node, bool sender, const std::string& id)
    {
        // EXPECT rather than ASSERT, so a wrong status is reported while the caller still gets the
        // parsed body to check.
        const auto reply = http.Get(Url(node, sender, id, "active"));
        EXPECT_EQ(reply.status, 200);
        // With allow_exceptions false, a body that is not JSON gives a discarded value rather than
        // a throw, and the caller's field checks fail instead of aborting the test.
        return json::parse(reply.body, nullptr, false);
    }
    // Both nodes started, each seeing the other.
    void StartBoth()
    {
        rig.Start();
        // An ASSERT in a void helper returns only from StartBoth, so the test body still runs
        // after a failure here.
        ASSERT_TRUE(rig.NextRound());
        ASSERT_EQ(rig.LastReport().devices.count(rig.NodeId(rig.B())), 1u);
        XP::CClock::Advance(NmosPeerRig::INTERVAL_MS); // B's rounds move with the same clock
    }

    XP::CManualClockScope clock;
    NmosPeerRig rig;
    TestSupport::NmosHttpClient http;
};

TEST_F(NmosPeerConnectTest, ReceiverConnectsToPeerSenderWithItsTransportFile)
{
    StartBoth();
    const std::string aSender = rig.Dotted(rig.A(), "sender", "Video_sender.1");
    // B's discovery must have seen A before B can connect to it.
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] {
        // The connect is issued again on each try of the wait; a try made before B's discovery
        // knows A leaves no status, and the loop ends at the first status B reports.
        rig.B().ConnectToPeerSender(rig.NodeId(rig.A()), aSender, "Video_receiver.1", true);
        return !rig.Statuses(rig.B()).empty();
    }));
    // back() is the newest status, the one this connect produced.
    const auto status = rig.Statuses(rig.B()).back();
    EXPECT_EQ(status.id, "Video_receiver.1");
    EXPECT_TRUE(status.masterEnable);
    EXPECT_EQ(status.peerId, aSender);

    const json active = Active(rig.B(), false, "Video_receiver.1");
    EXPECT_EQ(active["sender_id"], rig.A().GetResourceUuid("sender", "Video_sender.1"));
    EXPECT_EQ(active["master_enable"], true);
    // A's own transport file, fetched over HTTP, is the reference that both B's active endpoint
    // and B's status must hold byte for byte.
    const auto sdp = http.Get(Url(rig.A(), true, "Video_sender.1", "transportfile"));
    ASSERT_EQ(sdp.status, 200);
    EXPECT_EQ(active["transport_file"]["data"], sdp.body);
    EXPECT_EQ(status.sdp, sdp.body);

    rig.B().DisconnectToPeerSender("Video_receiver.1");
    // A second status means one more after the connect's, so the disconnect has been applied.
    ASSERT_TRUE(rig.WaitForStatuses(rig.B(), 2));
    EXPECT_FALSE(rig.Statuses(rig.B()).back().masterEnable);
    // The file goes with the sender: the unit would otherwise take the stream's group again.
    EXPECT_EQ(rig.Statuses(rig.B()).back().sdp, "");
    const json after = Active(rig.B(), false, "Video_receiver.1");
    EXPECT_EQ(after["master_enable"], false);
    EXPECT_TRUE(after["sender_id"].is_null());
    EXPECT_TRUE(after["transport_file"]["data"].is_null());
}

TEST_F(NmosPeerConnectTest, SenderConnectsToPeerReceiverAndDisconnectsBothSides)
{
    StartBoth();
    const std::string bReceiver = rig.Dotted(rig.B(), "receiver", "Video_receiver.1");
    // A drives the connection from its side; both nodes then report a status, B for its receiver
    // and A for its sender.
    rig.A().ConnectToPeerReceiver(rig.NodeId(rig.B()), bReceiver, "Video_sender.1");
    ASSERT_TRUE(rig.WaitForStatuses(rig.B(), 1)) << "B's receiver activated by A's PATCH";
    ASSERT_TRUE(rig.WaitForStatuses(rig.A(), 1));
    const json receiver = Active(rig.B(), false, "Video_receiver.1");
    EXPECT_EQ(receiver["sender_id"], rig.A().GetResourceUuid("sender", "Video_sender.1"));
    EXPECT_EQ(receiver["master_enable"], true);
    // The file B took describes the unicast stream to it, not the sender's earlier multicast.
    EXPECT_TRUE(receiver["transport_params"][0]["multicast_ip"].is_null()) << receiver.dump();
    // 5010 is the same port A's sender reports as its unicast destination below, so both sides
    // describe one stream.
    EXPECT_EQ(receiver["transport_params"][0]["destination_port"], 5010);

    const auto status = rig.Statuses(rig.A()).back();
    EXPECT_EQ(status.id, "Video_sender.1");
    EXPECT_TRUE(status.masterEnable);
    EXPECT_EQ(status.peerId, bReceiver);
    ASSERT_EQ(status.senderConnections.size(), 1u);
    EXPECT_EQ(status.senderConnections[0].destinationIp, "127.0.0.1");
    EXPECT_EQ(status.senderConnections[0].destinationPort, 5010);

    rig.A().DisconnectToPeerReceiver("Video_sender.1");
    ASSERT_TRUE(rig.WaitForStatuses(rig.A(), 2));
    EXPECT_FALSE(rig.Statuses(rig.A()).back().masterEnable);
    EXPECT_EQ(Active(rig.A(), true, "Video_sender.1")["master_enable"], false);
    // A's disconnect also reaches B, so B's receiver gets a second status without any call on B.
    ASSERT_TRUE(rig.WaitForStatuses(rig.B(), 2)) << "the peer receiver the sender fed is disabled too";
    EXPECT_EQ(Active(rig.B(), false, "Video_receiver.1")["master_enable"], false);
}

TEST_F(NmosPeerConnectTest, UnknownPeerOrStreamSendsNothing)
{
    StartBoth();
    const std::string peer = rig.NodeId(rig.B());
    const std::string receiver = rig.Dotted(rig.B(), "receiver", "Video_receiver.1");
    const std::string sender = rig.Dotted(rig.B(), "sender", "Video_sender.1");
    // Each case pairs a label for SCOPED_TRACE with one call that must be refused.
    struct Case_t {
        const char* what;
        std::function<void()> call;
    };
    const Case_t cases[] = {
        {"unknown peer", [&] { rig.A().ConnectToPeerReceiver("no-such-peer", receiver, "Video_sender.1"); }},
        {"unknown receiver", [&] { rig.A().ConnectToPeerReceiver(peer, "1.2.3.4", "Video_sender.1"); }},
        {"a sender named as receiver", [&] { rig.A().ConnectToPeerReceiver(peer, sender, "Video_sender.1"); }},
        {"unknown local sender", [&] { rig.A().ConnectToPeerReceiver(peer, receiver, "No_sender"); }},
        {"unknown sender", [&] { rig.A().ConnectToPeerSender(peer, "x.y", "Video_receiver.1", true); }},
        {"unknown local receiver", [&] { rig.A().ConnectToPeerSender(peer, sender, "No_receiver", false); }},
        {"disconnect unknown receiver", [&] { rig.A().DisconnectToPeerSender("No_receiver"); }},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        // The journal is read after each call, and its newest entry must carry the refused flag
        // for that case.
        const auto journal = rig.A().GetJournal();
        ASSERT_FALSE(journal.empty());
        EXPECT_NE(journal.back().flags & Nmos::NmosJournal::FLAG_REFUSED, 0u);
    }
    // After all seven refusals, neither node has reported a status and B's receiver still names no
    // sender, so no refused call sent anything.
    EXPECT_TRUE(rig.Statuses(rig.A()).empty());
    EXPECT_TRUE(rig.Statuses(rig.B()).empty());
    EXPECT_TRUE(Active(rig.B(), false, "Video_receiver.1")["sender_id"].is_null());
}

TEST_F(NmosPeerConnectTest, APeersRefusalReachesTheLogAsOneShortLine)
{
    // A line break to forge a line of its own, a carriage return and an escape sequence to hide
    // what came before, and far more text than anyone reads.
    const std::string refusal =
        std::string("{\"code\":400}\nWARN sw.nmos.peerconnections : forged\r\x1b[2J") + std::string(4000, 'x');
    TestSupport::NmosHostilePeer peer(refusal);
    // Port 0 means the hostile peer could not open its listening socket.
    ASSERT_NE(peer.Port(), 0);
    TestSupport::LogCapture log("sw.nmos.peerconnections");
    StartBoth();
    rig.Announce("hostile", peer.Port());
    // The hostile peer is only usable once a discovery round lists its node UUID.
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] {
        return rig.NextRound() && rig.LastReport().devices.count(TestSupport::NmosHostilePeer::NODE_UUID) == 1;
    }));
    rig.A().ConnectToPeerReceiver(TestSupport::NmosHostilePeer::NODE_UUID,
                                  Nmos::NodeModel::ToDotted(TestSupport::NmosHostilePeer::RECEIVER_UUID),
                                  "Video_sender.1");
    std::vector<std::string> refused;
    // Only lines that mention a PATCH are kept, and the peer's refusal must appear in exactly one
    // of them.
    for (const std::string& line : log.Lines()) {
        if (line.find("PATCH ") != std::string::npos) {
            refused.push_back(line);
        }
    }
    ASSERT_EQ(refused.size(), 1u) << "the peer's refusal is logged once";
    const std::string& line = refused[0];
    EXPECT_NE(line.find(R"(400 {"code":400}?WARN sw.nmos.peerconnections : forged??[2Jxxx)"), std::string::npos)
        << line;
    // The line is cut and ends by naming the full size, which here is the JSON prefix plus the
    // 4000 'x' bytes.
    EXPECT_NE(line.find("... (" + std::to_string(refusal.size()) + " bytes)"), std::string::npos) << line;
    EXPECT_LT(line.size(), 512u);
    // Counts bytes below 0x20 and DEL; any one left could break the log line or drive a terminal.
    EXPECT_EQ(std::count_if(line.begin(), line.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }), 0);
}

TEST_F(NmosPeerConnectTest, DestroyedWhileARoundWaitsOnASilentSocket)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Port 0 in sin_port lets the kernel choose a free port, and getsockname then reads that
    // choice back.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The listen backlog lets the kernel complete A's connection although the test never calls
    // accept, so no request is ever read or answered.
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    rig.Start();
    rig.Announce("silent", ntohs(address.sin_port));
    // Advancing one interval starts A's next round, which tries the silent peer.
    XP::CClock::Advance(NmosPeerRig::INTERVAL_MS);
    // A's round has connected to the socket and waits for an answer that never comes.
    pollfd waiting{fd, POLLIN, 0};
    // A listening socket turns readable once a connection is queued, so poll returning 1 within 5
    // s shows A's round is connected and waiting.
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    const auto started = std::chrono::steady_clock::now();
    rig.DestroyA();
    // Measured with steady_clock, because the manual clock does not move on its own; destruction
    // must not wait out the round's request.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ::close(fd);
}

} // namespace NmosPeerConnectTestFile
