#include "xp/CDatagramMultiSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

TEST(DatagramMultiSocketTest, ReceivesAGroupDatagramWithItsSender)
{
    const XP::CIpAddress group("239.10.20.31");
    const uint16_t port = 47125;
    XP::CDatagramMultiSocket socket;
    if (!socket.Open(group, XP::CIpAddress("0.0.0.0"), port)) {
        GTEST_SKIP() << "this machine cannot join a multicast group";
    }
    EXPECT_EQ(socket.WaitReadable(10), XP::CDatagramMultiSocket::WAIT_TIMEOUT);

    const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(out, 0);
    const int loop = 1;
    ::setsockopt(out, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(group.ToUInt32());
    const bool sent = ::sendto(out, "ptp", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 3;
    ::close(out);
    if (!sent) {
        GTEST_SKIP() << "this machine has no multicast route";
    }
    ASSERT_EQ(socket.WaitReadable(2000), XP::CDatagramMultiSocket::WAIT_READABLE);
    char buffer[16] = {};
    XP::CIpAddress sender;
    EXPECT_EQ(socket.Receive(buffer, sizeof(buffer), sender), 3);
    EXPECT_EQ(std::string(buffer, 3), "ptp");
    EXPECT_TRUE(sender.IsValid());
    EXPECT_TRUE(sender.IsUnicast());
}

} // namespace
