// TcpClient against socat peers in a namespace pair: the ways a connect can fail (refused,
// silent address, unknown name, bad interface) each leave a closed client that connects
// afterwards; an interface name is cut to 15 characters; bytes go both ways; a peer that
// closes is reported once; sends after that fail without a signal and touch no descriptor.
#include "tcp/TcpClient.h"

#include "support/NetnsPair.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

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

} // namespace
