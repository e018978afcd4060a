// The node's HTTP side against many hosts at once: while slow clients from several addresses hold
// all the connections each address may have, and come back whenever they are cut off, a good
// client from another address is answered within a second or two, every time, and soon after the
// attack; one address holds at most 16 connections, and a connection it closes stops counting at
// once, so that a controller opening a new connection for each request is never refused.
#include "nmos/NmosConfigurator.h"

#include "support/NmosStreamCompatRig.h"
#include "support/SlowClientCrowd.h"
#include "support/TcpTestPeer.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace NmosServerCrowdTestFile {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string SELF = "GET /x-nmos/node/v1.3/self HTTP/1.1\r\nHost: node\r\nConnection: close\r\n\r\n";

// Waits for one event on the socket until the deadline; false at the deadline.
bool WaitUntil(int fd, short events, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    return left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1;
}

// One request on a fresh connection from a chosen loopback address: the answer's status, 0 when
// the connection was refused, reset or closed, or no status line came within the time-out.
// Connecting counts against the time-out too: a server that does not accept is not answering.
int Ask(const char* from, uint16_t port, milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    (void)inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 &&
        (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0 || errno == EINPROGRESS) &&
        WaitUntil(fd, POLLOUT, deadline) &&
        ::send(fd, SELF.data(), SELF.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(SELF.size())) {
        while (got.find("\r\n") == std::string::npos && WaitUntil(fd, POLLIN, deadline)) {
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return got.rfind("HTTP/1.1 ", 0) == 0 && got.size() > 12 ? std::atoi(got.c_str() + 9) : 0;
}

class NmosServerCrowdTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Rig.Started()); }
    uint16_t Port() const { return m_Rig.node.GetPort(); }

    TestSupport::NmosStreamCompatRig m_Rig;
};

TEST_F(NmosServerCrowdTest, AGoodClientIsAnsweredEachSecondWhileManyAddressesHoldSlowConnections)
{
    // Eight addresses of 16 connections each (the most one address may hold) and eight more each
    // that the server refuses and that keep coming back: more than a server of 64 connections has.
    const unsigned ADDRESSES = 8;
    const unsigned PER_ADDRESS = 24;
    TestSupport::SlowClientCrowd crowd(Port(), ADDRESSES, PER_ADDRESS);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return crowd.Connects() >= ADDRESSES * PER_ADDRESS; }));
    // A server that has let the attack take every connection answers nobody until the deadline
    // cuts some off (5 s); one that has not answers at once, a second at most on a quiet machine,
    // and twice that is left for a loaded one.
    const milliseconds answerWithin(2000);
    // Past the 5 s deadline, so that the attackers cut off come back while the client asks.
    const auto attackEnd = Clock::now() + std::chrono::seconds(7);
    int asked = 0;
    std::vector<int> missed;
    while (Clock::now() < attackEnd) {
        const auto start = Clock::now();
        if (Ask("127.0.201.1", Port(), answerWithin) != 200) {
            missed.push_back(asked);
        }
        ++asked;
        std::this_thread::sleep_until(start + milliseconds(1000));
    }
    // One miss is left to a machine so loaded that it drops the client's connect.
    EXPECT_LE(missed.size(), 1u) << "of " << asked
                                 << " requests during the attack, missed: " << ::testing::PrintToString(missed);
    EXPECT_GT(crowd.Connects(), ADDRESSES * PER_ADDRESS);
    crowd.Stop();
    EXPECT_TRUE(
        TestSupport::WaitFor([&] { return Ask("127.0.201.1", Port(), answerWithin) == 200; }, std::chrono::seconds(5)))
        << "after the attack";
}

TEST_F(NmosServerCrowdTest, OneAddressHoldsSixteenConnectionsAndGetsTheNextOnceItClosesOne)
{
    const std::string keepAlive = "GET /x-nmos/node/v1.3/self HTTP/1.1\r\nHost: node\r\n\r\n";
    std::vector<std::unique_ptr<TestSupport::TcpTestPeer>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<TestSupport::TcpTestPeer>("127.0.203.1", "127.0.0.1", Port()));
        ASSERT_TRUE(held.back()->Send(keepAlive)) << i;
        ASSERT_TRUE(held.back()->WaitForText("\r\n\r\n", std::chrono::seconds(2))) << i;
        ASSERT_EQ(held.back()->Received().rfind("HTTP/1.1 200", 0), 0u) << i;
    }
    TestSupport::TcpTestPeer refused("127.0.203.1", "127.0.0.1", Port());
    (void)refused.Send(keepAlive);
    EXPECT_TRUE(refused.WaitForClose(std::chrono::seconds(2)));
    EXPECT_EQ(refused.Received(), "");
    // Another address is not held to the first one's count.
    EXPECT_EQ(Ask("127.0.203.2", Port(), milliseconds(2000)), 200);
    held.front()->Close();
    EXPECT_EQ(Ask("127.0.203.1", Port(), milliseconds(2000)), 200) << "a closed connection no longer counts";
}

TEST_F(NmosServerCrowdTest, OneAddressOpeningAConnectionForEachRequestIsNeverRefused)
{
    // Twelve at once from one address, below its limit of 16; each closes before it asks again.
    const int THREADS = 12;
    const int REQUESTS = 60;
    std::atomic<int> failed{0};
    std::vector<std::thread> controllers;
    for (int t = 0; t < THREADS; ++t) {
        controllers.emplace_back([&] {
            for (int i = 0; i < REQUESTS; ++i) {
                if (Ask("127.0.202.1", Port(), milliseconds(3000)) != 200) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& controller : controllers) {
        controller.join();
    }
    EXPECT_EQ(failed.load(), 0) << "of " << THREADS * REQUESTS << " requests";
}

} // namespace NmosServerCrowdTestFile
