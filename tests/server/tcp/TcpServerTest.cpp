// TcpServer with socat peers in a namespace pair and an in-process client over loopback:
// observers by address filter, sends by address and to all, "client not found", the accept
// time-out, the dead-client remover, a close that only marks a client, a send to a peer that
// has gone (no SIGPIPE), and a server that never started closing nothing it does not own.
#include "tcp/TcpServer.h"

#include "support/NetnsPair.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "tcp/TcpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

namespace TcpServerTestFile {

namespace {

using TestSupport::NetnsPair;
using TestSupport::WaitFor;

constexpr int PORT = 65129;
constexpr char PEER_IP[] = "10.77.0.2";

// Used inside WaitFor polls. A file that does not exist yet reads as empty text, so the poll
// simply tries again.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Observer callbacks run on the server's receive threads, so every access goes through lock.
// Messages and Disconnects take it only long enough to count.
struct Heard_t {
    std::mutex lock;
    std::vector<std::string> messages;    // "ip:text"
    std::vector<std::string> disconnects; // "ip:reason"

    size_t Messages()
    {
        std::lock_guard<std::mutex> guard(lock);
        return messages.size();
    }
    size_t Disconnects()
    {
        std::lock_guard<std::mutex> guard(lock);
        return disconnects.size();
    }
};

// The lambdas keep heard by reference and ignore the port, so heard must outlive the server. An
// empty filter hears every address.
server_observer_t Recorder(Heard_t& heard, const std::string& filter)
{
    return {filter,
            [&heard](const std::string& ip, uint16_t, const std::string& msg) {
                std::lock_guard<std::mutex> guard(heard.lock);
                heard.messages.push_back(ip + ":" + msg);
            },
            [&heard](const std::string& ip, uint16_t, const std::string& reason) {
                std::lock_guard<std::mutex> guard(heard.lock);
                heard.disconnects.push_back(ip + ":" + reason);
            }};
}

class TcpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetnsPair::Options_t options;
        options.tag = "tcpsrv";
        m_Net = std::make_unique<NetnsPair>(options);
        if (!m_Net->IsUp()) {
            GTEST_SKIP() << m_Net->SkipReason();
        }
    }
    // The server goes before the namespace pair, so its threads end while the network still
    // exists.
    void TearDown() override
    {
        m_Server.reset();
        m_Net.reset();
    }

    void Start(bool remover)
    {
        m_Server = std::make_unique<TcpServer>();
        const pipe_ret_t started = m_Server->start(PORT, 64, remover);
        ASSERT_TRUE(started.isSuccessful()) << started.message();
    }

    // A socat peer whose received bytes land in its output file; it sends what its command prints.
    pid_t ConnectPeer(const std::string& name, const std::string& command = "cat >&2")
    {
        // socat sends whatever the command prints to the server. With the default, the peer sends
        // nothing.
        return m_Net->StartInPeer(
            {"socat", "TCP:" + std::string("10.77.0.1:") + std::to_string(PORT), "SYSTEM:" + command},
            m_Dir + "/" + name + ".out");
    }

    // The port is discarded and only the address is returned. On a time-out acceptClient throws,
    // as the time-out test shows, and that fails the calling test.
    std::string Accept()
    {
        std::string ip;
        uint16_t port = 0;
        (void)m_Server->acceptClient(5, ip, port);
        return ip;
    }

    std::unique_ptr<NetnsPair> m_Net;
    // Before the server: its receive threads may call the observers until it is gone.
    Heard_t m_Heard;
    Heard_t m_PeerOnly;
    // It is declared after both Heard_t members, so it is destroyed first.
    std::unique_ptr<TcpServer> m_Server;
    // The peers' output files; removed with everything in it after the peers have stopped.
    TestSupport::TempRoot m_Root;
    // Initialised after m_Root, because it is declared after it.
    const std::string m_Dir = m_Root.Path();
};

TEST_F(TcpServerTest, NetnsObserversHearOnlyTheirAddressAndSendsReachEveryMatchingClient)
{
    Start(false);
    Heard_t& all = m_Heard;
    Heard_t& peerOnly = m_PeerOnly;
    m_Server->subscribe(Recorder(all, ""));
    m_Server->subscribe(Recorder(peerOnly, PEER_IP));
    // Peer "a" sends "from-peer" once and writes everything it receives to its output file. Peer
    // "b" only receives.
    ConnectPeer("a", "printf from-peer; cat >&2");
    ASSERT_EQ(Accept(), PEER_IP);
    ConnectPeer("b");
    ASSERT_EQ(Accept(), PEER_IP);
    TcpClient local;
    ASSERT_TRUE(local.connectTo("127.0.0.1", PORT, 5, "").isSuccessful());
    ASSERT_EQ(Accept(), "127.0.0.1");
    ASSERT_TRUE(local.sendMsg("from-local", 10).isSuccessful());
    // Two messages are expected: "from-peer" and "from-local".
    ASSERT_TRUE(WaitFor([&] { return all.Messages() >= 2; }));
    EXPECT_EQ(m_Server->getClientNumber(PEER_IP), 2u);

    // Both peers share PEER_IP, so one sendToClient reaches both of them.
    EXPECT_TRUE(m_Server->sendToClient(PEER_IP, "to-peers", 8).isSuccessful());
    EXPECT_TRUE(
        WaitFor([&] { return ReadAll(m_Dir + "/a.out") == "to-peers" && ReadAll(m_Dir + "/b.out") == "to-peers"; }));
    EXPECT_EQ(m_Server->sendToClient("10.77.0.5", "x", 1).message(), "client not found");
    EXPECT_EQ(m_Server->close("10.77.0.5", false).message(), "client not found");
    // The local client gets "!" as well; peer "a" now holds "to-peers!".
    EXPECT_TRUE(m_Server->sendToAllClients("!", 1).isSuccessful());
    EXPECT_TRUE(WaitFor([&] { return ReadAll(m_Dir + "/a.out") == "to-peers!"; }));

    std::lock_guard<std::mutex> guard(peerOnly.lock);
    // The filtered observer never hears the loopback client's message.
    EXPECT_EQ(peerOnly.messages, std::vector<std::string>({"10.77.0.2:from-peer"}));
    std::lock_guard<std::mutex> guardAll(all.lock);
    EXPECT_EQ(all.messages.size(), 2u);
}

TEST_F(TcpServerTest, NetnsAcceptTimesOutAfterASecondAndSendingToNoClientsSucceeds)
{
    Start(false);
    const auto start = std::chrono::steady_clock::now();
    // With no client waiting, acceptClient(1) throws instead of returning, and the time it takes
    // is measured around it.
    try {
        (void)m_Server->acceptClient(1);
        ADD_FAILURE() << "no client was waiting";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Timeout waiting for client");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LE(took, std::chrono::milliseconds(2500));
    // With no clients, sendToAllClients has nothing to fail on and succeeds.
    EXPECT_TRUE(m_Server->sendToAllClients("x", 1).isSuccessful());
    EXPECT_EQ(m_Server->getClientNumber(PEER_IP), 0u);
}

TEST_F(TcpServerTest, NetnsRemoverDropsAPeerThatLeftWithinAboutASecond)
{
    Start(true);
    Heard_t& heard = m_Heard;
    m_Server->subscribe(Recorder(heard, ""));
    const pid_t peer = ConnectPeer("gone");
    ASSERT_EQ(Accept(), PEER_IP);
    EXPECT_EQ(m_Server->getClientNumber(PEER_IP), 1u);
    m_Net->StopPeer(peer);
    // The disconnect is reported first; removal from the list is measured from that moment.
    ASSERT_TRUE(WaitFor([&] { return heard.Disconnects() == 1; }));
    const auto left = std::chrono::steady_clock::now();
    // The wait allows 3 s, but the check below requires removal within 2 s of the disconnect.
    EXPECT_TRUE(WaitFor([&] { return m_Server->getClientNumber(PEER_IP) == 0; }, std::chrono::seconds(3)));
    EXPECT_LE(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(2000));
    std::lock_guard<std::mutex> guard(heard.lock);
    EXPECT_EQ(heard.disconnects, std::vector<std::string>({"10.77.0.2:Client closed connection"}));
}

TEST_F(TcpServerTest, NetnsMarkOnlyCloseStopsReceivingWithoutAnEventAndKeepsTheClientWithoutRemover)
{
    Start(false);
    Heard_t& heard = m_Heard;
    m_Server->subscribe(Recorder(heard, ""));
    // The peer speaks once now and once after three seconds, when the server no longer listens.
    ConnectPeer("marked", "printf one; sleep 3; printf two; sleep 5");
    ASSERT_EQ(Accept(), PEER_IP);
    ASSERT_TRUE(WaitFor([&] { return heard.Messages() == 1; }));
    // Marking only: the server stops receiving from this client but still keeps it.
    EXPECT_TRUE(m_Server->close(PEER_IP, true).isSuccessful());
    // The peer's second message comes at about 3 s, so by 4 s it would have been heard if the
    // server were still receiving.
    std::this_thread::sleep_for(std::chrono::seconds(4)); // past the peer's second message
    EXPECT_EQ(heard.Messages(), 1u);
    EXPECT_EQ(heard.Disconnects(), 0u);
    // Without the remover the marked client stays counted.
    EXPECT_EQ(m_Server->getClientNumber(PEER_IP), 1u);
}

TEST_F(TcpServerTest, NetnsSendingToAPeerThatHasGoneFailsWithoutKillingTheProcess)
{
    Start(false);
    // The peer runs "true", so it closes as soon as it connects.
    const pid_t peer = ConnectPeer("closed", "true");
    ASSERT_EQ(Accept(), PEER_IP);
    ASSERT_EQ(m_Net->WaitForPeer(peer, 5000), 0);
    // Without the remover the dead client stays listed; the second send meets the reset.
    pipe_ret_t sent;
    // An early send can still succeed into the socket buffer, so the loop keeps sending until the
    // peer's reset turns one into a failure.
    ASSERT_TRUE(WaitFor([&] {
        sent = m_Server->sendToAllClients("ping", 4);
        return !sent.isSuccessful();
    }));
    // rfind at position 0 tests that the message starts with this text.
    EXPECT_EQ(sent.message().rfind("Only 0 bytes out of 4", 0), 0u) << sent.message();
}

TEST_F(TcpServerTest, NetnsAPeerThatHasGoneDoesNotKeepASendToAllFromTheOthers)
{
    Start(false);
    const pid_t gone = ConnectPeer("closed", "true");
    ASSERT_EQ(Accept(), PEER_IP);
    ASSERT_EQ(m_Net->WaitForPeer(gone, 5000), 0);
    (void)ConnectPeer("live");
    ASSERT_EQ(Accept(), PEER_IP);
    // The gone peer was accepted first, so every send meets it first.
    std::string expected;
    pipe_ret_t sent;
    ASSERT_TRUE(WaitFor([&] {
        sent = m_Server->sendToAllClients("ping", 4);
        // Every attempt is recorded, the failing one included, because the live peer should
        // receive each one.
        expected += "ping";
        return !sent.isSuccessful();
    }));
    EXPECT_EQ(sent.message().rfind("Only 0 bytes out of 4", 0), 0u) << sent.message();
    // The gone peer still fails the result, but the live peer must still get "pong".
    EXPECT_FALSE(m_Server->sendToAllClients("pong", 4).isSuccessful());
    expected += "pong";
    EXPECT_TRUE(WaitFor([&] { return ReadAll(m_Dir + "/live.out") == expected; })) << ReadAll(m_Dir + "/live.out");
}

TEST_F(TcpServerTest, NetnsPeerThatNeverReadsMakesASendFailInsteadOfBlockingForEver)
{
    Start(false);
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    // A small receive buffer on a socket that never reads fills the path quickly.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(Accept(), "127.0.0.1");
    const std::string chunk(64 * 1024, 'z');
    pipe_ret_t sent = pipe_ret_t::success();
    std::chrono::steady_clock::duration longest{};
    // Up to 1000 chunks of 64 KiB each; the loop stops at the first failed send.
    for (int i = 0; i < 1000 && sent.isSuccessful(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        sent = m_Server->sendToAllClients(chunk.data(), chunk.size());
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_FALSE(sent.isSuccessful());
    EXPECT_NE(sent.message().find("bytes out of 65536 was sent to client"), std::string::npos) << sent.message();
    // longest is the slowest single send, so a send that blocks for a long time shows up here even
    // if it fails at last.
    EXPECT_LT(longest, std::chrono::seconds(4));
    ::close(peer);
}

TEST(TcpServerUnstartedTest, ServerThatNeverStartedOrFailedToStartClosesNothingItDoesNotOwn)
{
    ASSERT_NE(::fcntl(0, F_GETFD), -1) << "the test needs an open standard input";
    {
        TcpServer never;
        // Closing a server that never started must succeed and leave descriptor 0 open.
        EXPECT_TRUE(never.close().isSuccessful());
    }
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
    // A port held by another listening socket: the start fails with the system's text.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Port 0 lets the kernel pick; getsockname then tells which port the holder took.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    {
        TcpServer failed;
        const pipe_ret_t ret = failed.start(ntohs(address.sin_port), 1, true);
        EXPECT_FALSE(ret.isSuccessful());
        EXPECT_EQ(ret.message(), "Address already in use");
        // Closing after a failed start succeeds as well, and the checks after it show descriptor 0
        // survived.
        EXPECT_TRUE(failed.close().isSuccessful());
    }
    ::close(holder);
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
}

} // namespace

} // namespace TcpServerTestFile
