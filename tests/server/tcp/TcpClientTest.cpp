// TcpClient against socat peers in a namespace pair: the ways a connect can fail (refused,
// silent address, unknown name, bad interface) each leave a closed client that connects
// afterwards; an interface name is cut to 15 characters; bytes go both ways; a peer that
// closes is reported once; sends after that fail without a signal and touch no descriptor; a
// close the system refuses still leaves a closed client that never closes the number again.
#include "tcp/TcpClient.h"

#include "support/NetnsPair.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace TcpClientTestFile {

namespace {

using TestSupport::NetnsPair;
using TestSupport::WaitFor;

constexpr int PORT = 65129;
// 15 characters: the longest name the kernel keeps, so a longer one must be cut to it.
constexpr char LONG_INTERFACE[] = "unitport0123456";

class TcpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetnsPair::Options_t options;
        options.tag = "tcpcli";
        options.unitInterface = LONG_INTERFACE;
        options.silentNeighbours = {{"10.77.0.9", "02:00:00:00:00:99"}};
        m_Net = std::make_unique<NetnsPair>(options);
        if (!m_Net->IsUp()) {
            GTEST_SKIP() << m_Net->SkipReason();
        }
    }
    void TearDown() override { m_Net.reset(); }

    // A peer that echoes every byte back, listening on the peer's side.
    pid_t StartEchoPeer()
    {
        const pid_t pid = m_Net->StartInPeer({"socat", "TCP-LISTEN:" + std::to_string(PORT) + ",reuseaddr", "EXEC:cat"},
                                             m_Dir + "/echo.out");
        EXPECT_TRUE(m_Net->WaitForPeerListening(PORT));
        return pid;
    }

    std::unique_ptr<NetnsPair> m_Net;
    // The peers' output files; removed with everything in it after the peers have stopped.
    TestSupport::TempRoot m_Root;
    const std::string m_Dir = m_Root.Path();
};

TEST_F(TcpClientTest, NetnsFailedConnectsLeaveAClosedClientThatConnectsAfterwards)
{
    struct Case_t {
        const char* what;
        std::string address;
        uint32_t timeout;
        std::string interface;
        std::string message;
        std::chrono::seconds atLeast;
        std::chrono::seconds atMost;
    };
    const std::vector<Case_t> cases = {
        {"nothing listens", "10.77.0.2", 5, "", "Connection refused", std::chrono::seconds(0), std::chrono::seconds(2)},
        {"silent address", "10.77.0.9", 5, "", "Operation now in progress", std::chrono::seconds(4),
         std::chrono::seconds(7)},
        {"unknown name", "no-such-host.invalid", 5, "", "Failed to resolve hostname", std::chrono::seconds(0),
         std::chrono::seconds(10)},
        {"no such interface", "10.77.0.2", 5, "eth9", "No such device", std::chrono::seconds(0),
         std::chrono::seconds(2)},
    };
    TcpClient client;
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const pipe_ret_t ret = client.connectTo(c.address, PORT, c.timeout, c.interface);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(ret.isSuccessful()) << c.what;
        EXPECT_EQ(ret.message(), c.message) << c.what;
        EXPECT_GE(took, c.atLeast) << c.what;
        EXPECT_LE(took, c.atMost) << c.what;
        EXPECT_EQ(client.close().message(), "client is already closed") << c.what;
    }
    StartEchoPeer();
    const pipe_ret_t ret = client.connectTo("10.77.0.2", PORT, 5, "");
    EXPECT_TRUE(ret.isSuccessful()) << ret.message();
    EXPECT_TRUE(ret.message().empty());
}

TEST_F(TcpClientTest, NetnsInterfaceNameIsCutTo15CharactersAndBytesComeBackFromTheEchoPeer)
{
    StartEchoPeer();
    std::mutex lock;
    std::string received;
    TcpClient client;
    client.subscribe({"",
                      [&](const char* msg, size_t size) {
                          std::lock_guard<std::mutex> guard(lock);
                          received.append(msg, size);
                      },
                      nullptr});
    const pipe_ret_t ret = client.connectTo("10.77.0.2", PORT, 5, std::string(LONG_INTERFACE).append("XYZ"));
    ASSERT_TRUE(ret.isSuccessful()) << ret.message();
    EXPECT_EQ(client.connectTo("10.77.0.2", PORT, 5, "").message(), "client is already connected");
    const std::string payload("hello\0world", 11);
    EXPECT_TRUE(client.sendMsg(payload.data(), payload.size()).isSuccessful());
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return received == payload;
    }));
    EXPECT_TRUE(client.close().isSuccessful());
    EXPECT_EQ(client.close().message(), "client is already closed");
}

TEST_F(TcpClientTest, NetnsPeerThatClosesIsReportedOnceAndLaterSendsFail)
{
    // The peer takes the connection and ends it at once.
    m_Net->StartInPeer({"socat", "TCP-LISTEN:" + std::to_string(PORT) + ",reuseaddr", "EXEC:true"}, m_Dir + "/p.out");
    ASSERT_TRUE(m_Net->WaitForPeerListening(PORT));
    std::mutex lock;
    std::vector<pipe_ret_t> reasons;
    TcpClient client;
    client.subscribe({"", nullptr, [&](const pipe_ret_t& reason) {
                          std::lock_guard<std::mutex> guard(lock);
                          reasons.push_back(reason);
                      }});
    ASSERT_TRUE(client.connectTo("10.77.0.2", PORT, 5, "").isSuccessful());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !reasons.empty();
    }));
    for (int i = 0; i < 3; ++i) {
        const pipe_ret_t sent = client.sendMsg("x", 1);
        EXPECT_FALSE(sent.isSuccessful());
        EXPECT_FALSE(sent.message().empty());
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_FALSE(reasons[0].isSuccessful());
        EXPECT_EQ(reasons[0].message(), "Server closed connection");
    }
    EXPECT_TRUE(client.close().isSuccessful());
}

TEST(TcpClientUnconnectedTest, SendOnAClientThatNeverConnectedFailsAndLeavesDescriptorZeroAlone)
{
    ASSERT_NE(::fcntl(0, F_GETFD), -1) << "the test needs an open standard input";
    TcpClient client;
    const pipe_ret_t sent = client.sendMsg("x", 1);
    EXPECT_FALSE(sent.isSuccessful());
    EXPECT_EQ(sent.message(), "client is not connected");
    EXPECT_EQ(client.close().message(), "client is already closed");
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
}

// A listener on the loopback at a port the kernel picks, which takes one connection and ends it.
class LoopbackListener {
public:
    LoopbackListener()
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_Fd < 0 || ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_Fd, 1) != 0 || ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_Port = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Port() const { return m_Port; }
    bool AcceptAndEnd() const
    {
        const int peer = ::accept(m_Fd, nullptr, nullptr);
        return peer >= 0 && ::close(peer) == 0;
    }
    // The process's descriptor connected to this listener, or -1.
    int FindConnected() const
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::stoi(entry.path().filename().string());
            sockaddr_in peer{};
            socklen_t length = sizeof(peer);
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
                ntohs(peer.sin_port) == m_Port) {
                return fd;
            }
        }
        return -1;
    }

private:
    int m_Fd = -1;
    int m_Port = 0;
};

TEST(TcpClientLoopbackTest, AFailedCloseLeavesAClosedClientThatNeverTouchesTheReleasedNumberAgain)
{
    LoopbackListener listener;
    ASSERT_NE(listener.Port(), 0) << std::strerror(errno);
    TcpClient client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", listener.Port(), 5).isSuccessful());
    const int fd = listener.FindConnected();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(listener.AcceptAndEnd());
    ASSERT_TRUE(WaitFor([&] { return !client.isConnected(); }));

    // The descriptor goes behind the client's back, so the system refuses the client's close.
    ASSERT_EQ(::close(fd), 0);
    const pipe_ret_t closed = client.close();
    EXPECT_FALSE(closed.isSuccessful());
    EXPECT_EQ(closed.message(), std::strerror(EBADF));
    EXPECT_FALSE(client.isConnected());

    // The released number goes to the next file opened; the client must leave that file alone.
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    if (pipeFds[0] != fd) {
        ASSERT_EQ(::dup2(pipeFds[0], fd), fd);
        ::close(pipeFds[0]);
    }
    EXPECT_EQ(client.setKeepAlive(1, 1, 1).message(), std::strerror(EBADF));
    EXPECT_FALSE(client.sendMsg("x", 1).isSuccessful());
    EXPECT_EQ(client.close().message(), "client is already closed");
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the client closed a file it does not own";

    // And it is closed for good: it connects again.
    LoopbackListener second;
    ASSERT_NE(second.Port(), 0);
    const pipe_ret_t again = client.connectTo("127.0.0.1", second.Port(), 5);
    EXPECT_TRUE(again.isSuccessful()) << again.message();
    EXPECT_TRUE(client.close().isSuccessful());
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the client closed a file it does not own";
    ::close(fd);
    ::close(pipeFds[1]);
}

} // namespace

} // namespace TcpClientTestFile
