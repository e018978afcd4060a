// One socket joined to a group, and the set of connections the PTP bridge waits on: identifiers
// in the set's order, senders, failures that leave the set alone, time-out told apart from a
// removal that wakes a waiting thread. All traffic stays inside a namespace pair.
#include "xp/CDatagramMultiSocket.h"

#include "support/NetnsPair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace CDatagramMultiSocketTestFile {

namespace {

TEST(DatagramMultiSocketTest, RefusesNonMulticastGroupsAndReportsErrorWhenClosed)
{
    XP::CDatagramMultiSocket socket;
    EXPECT_FALSE(socket.Open(XP::CIpAddress("10.0.0.61"), XP::CIpAddress("0.0.0.0"), 47000));
    EXPECT_FALSE(socket.Open(XP::CIpAddress("not an address"), XP::CIpAddress("0.0.0.0"), 47000));
    EXPECT_EQ(socket.WaitReadable(0), XP::CDatagramMultiSocket::WAIT_ERROR);
    char buffer[4];
    XP::CIpAddress sender;
    EXPECT_EQ(socket.Receive(buffer, sizeof(buffer), sender), -1);
}

const XP::CIpAddress UNIT("10.77.0.1");
const XP::CIpAddress PTP_GROUP("224.0.1.129");
const XP::CIpAddress OTHER_GROUP("224.0.1.130");

// Sends from the unit's own address to the group with loopback on, so the datagram never
// leaves the unit's namespace.
bool SendToGroup(const XP::CIpAddress& group, uint16_t port, const char* text)
{
    const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (out < 0) {
        return false;
    }
    const int loop = 1;
    in_addr interface {
        htonl(UNIT.ToUInt32())
    };
    ::setsockopt(out, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    ::setsockopt(out, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(group.ToUInt32());
    const bool sent = ::sendto(out, text, strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
                      static_cast<ssize_t>(strlen(text));
    ::close(out);
    return sent;
}

class DatagramMultiSocketSetNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_Net.IsUp()) {
            GTEST_SKIP() << m_Net.SkipReason();
        }
    }

    TestSupport::NetnsPair m_Net;
    XP::CDatagramMultiSocket m_Set;
};

TEST_F(DatagramMultiSocketSetNetns, OneSocketReceivesAGroupDatagramWithItsSender)
{
    XP::CDatagramMultiSocket socket;
    ASSERT_TRUE(socket.Open(OTHER_GROUP, UNIT, 47125));
    EXPECT_EQ(socket.WaitReadable(10), XP::CDatagramMultiSocket::WAIT_TIMEOUT);
    ASSERT_TRUE(SendToGroup(OTHER_GROUP, 47125, "ptp"));
    ASSERT_EQ(socket.WaitReadable(2000), XP::CDatagramMultiSocket::WAIT_READABLE);
    char buffer[16] = {};
    XP::CIpAddress sender;
    EXPECT_EQ(socket.Receive(buffer, sizeof(buffer), sender), 3);
    EXPECT_EQ(std::string(buffer, 3), "ptp");
    EXPECT_EQ(sender, UNIT);
}

TEST_F(DatagramMultiSocketSetNetns, ReadableConnectionsComeInTheSetsOrderWithTheirSenders)
{
    const int event = m_Set.AddConnection(PTP_GROUP, UNIT, 319, true);
    const int general = m_Set.AddConnection(PTP_GROUP, UNIT, 320, true);
    const int other = m_Set.AddConnection(OTHER_GROUP, UNIT, 319, true);
    ASSERT_GE(event, 1);
    ASSERT_GT(general, event);
    ASSERT_GT(other, general);
    std::vector<int> readable;
    EXPECT_EQ(m_Set.Wait(10, readable), XP::CDatagramMultiSocket::WAIT_TIMEOUT);
    EXPECT_TRUE(readable.empty());

    ASSERT_TRUE(SendToGroup(PTP_GROUP, 320, "general"));
    ASSERT_TRUE(SendToGroup(PTP_GROUP, 319, "event"));
    // Both datagrams are in before the set is asked, so one wait reports both.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(m_Set.Wait(2000, readable), XP::CDatagramMultiSocket::WAIT_READABLE);
    EXPECT_EQ(readable, (std::vector<int>{event, general})); // the other group heard nothing

    char buffer[16] = {};
    XP::CIpAddress sender;
    ASSERT_EQ(m_Set.Receive(general, buffer, sizeof(buffer), sender), 7);
    EXPECT_EQ(std::string(buffer, 7), "general");
    EXPECT_EQ(sender, UNIT);
    EXPECT_EQ(m_Set.Receive(event, buffer, 3, sender), 5);               // its whole length, cut to the buffer
    EXPECT_EQ(std::string(buffer, 4), "evee");                           // three bytes written over "general"
    EXPECT_EQ(m_Set.Receive(event, buffer, sizeof(buffer), sender), -1); // nothing more, no block
    EXPECT_EQ(m_Set.Receive(99, buffer, sizeof(buffer), sender), -1);
}

TEST_F(DatagramMultiSocketSetNetns, FailedConnectionsGiveNoIdentifierAndLeaveTheSetAlone)
{
    ASSERT_GE(m_Set.AddConnection(PTP_GROUP, UNIT, 319, true), 1);
    EXPECT_EQ(m_Set.AddConnection(XP::CIpAddress("10.77.0.2"), UNIT, 319, true), -EINVAL);
    EXPECT_LT(m_Set.AddConnection(PTP_GROUP, XP::CIpAddress("10.99.0.1"), 320, true), 1); // not ours
    EXPECT_LT(m_Set.AddConnection(PTP_GROUP, UNIT, 319, false), 1);                       // port taken
    EXPECT_EQ(m_Set.GetConnectionCount(), 1u);
    EXPECT_FALSE(m_Set.RemoveConnection(42));
}

TEST_F(DatagramMultiSocketSetNetns, ARemovalWakesAWaitingThreadAtOnce)
{
    const int event = m_Set.AddConnection(PTP_GROUP, UNIT, 319, true);
    const int general = m_Set.AddConnection(PTP_GROUP, UNIT, 320, true);
    ASSERT_GE(event, 1);
    ASSERT_GE(general, 1);
    std::atomic<int> result{99};
    std::vector<int> readable{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { result = m_Set.Wait(5000, readable); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_Set.RemoveAllConnections();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(result.load(), XP::CDatagramMultiSocket::WAIT_READABLE);
    EXPECT_TRUE(readable.empty());
    EXPECT_EQ(m_Set.GetConnectionCount(), 0u);
    // The wake is spent: an empty set now times out.
    EXPECT_EQ(m_Set.Wait(10, readable), XP::CDatagramMultiSocket::WAIT_TIMEOUT);
    // The ports are free again.
    EXPECT_GE(m_Set.AddConnection(PTP_GROUP, UNIT, 319, false), 1);
}

} // namespace

} // namespace CDatagramMultiSocketTestFile
