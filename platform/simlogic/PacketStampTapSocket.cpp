/*
 * Reads frames from a raw packet socket bound to one interface. The constructor opens, sets up and
 * binds the socket, or leaves m_Fd at -1. Next takes one waiting frame with its direction and the
 * kernel's receive time stamp.
 */
#include "simlogic/PacketStampTapSocket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace SimLogic {

namespace {
// IFNAMSIZ includes the terminating NUL.
constexpr size_t NAME_MAX_LENGTH = IFNAMSIZ - 1;
constexpr uint64_t NS_PER_S = 1000000000ULL;

uint64_t RealtimeNs()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * NS_PER_S + static_cast<uint64_t>(now.tv_nsec);
}
} // namespace

PacketStampTapSocket::PacketStampTapSocket(const std::string& interfaceName)
{
    if (interfaceName.empty() || interfaceName.size() > NAME_MAX_LENGTH) {
        return;
    }
    const unsigned index = ::if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        return;
    }
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (fd < 0) {
        return;
    }
    const int on = 1;
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = static_cast<int>(index);
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd);
        // Any failed step closes the descriptor, so m_Fd stays -1 and IsOpen reports false.
        return;
    }
    m_Fd = fd;
}

PacketStampTapSocket::~PacketStampTapSocket()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
}

bool PacketStampTapSocket::Next(Frame_t& frame)
{
    if (m_Fd < 0) {
        return false;
    }
    frame.bytes.resize(FRAME_MAX);
    sockaddr_ll from{};
    iovec data{frame.bytes.data(), frame.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))] = {};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // The socket is nonblocking: with no frame waiting, recvmsg fails with EAGAIN, so Next returns
    // false and the drain loop ends. A frame longer than FRAME_MAX comes back cut to that length.
    const ssize_t length = ::recvmsg(m_Fd, &message, MSG_DONTWAIT);
    if (length < 0) {
        return false;
    }
    frame.bytes.resize(static_cast<size_t>(length));
    // PACKET_OUTGOING marks frames this host sent; every other packet type counts as incoming.
    frame.outgoing = from.sll_pkttype == PACKET_OUTGOING;
    // The time of reading is kept only when the frame carries no SCM_TIMESTAMPNS message; the loop
    // below overwrites it with the kernel's stamp.
    frame.realtimeNs = RealtimeNs();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            // memcpy is used because the control data need not be aligned for timespec.
            std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
            frame.realtimeNs = static_cast<uint64_t>(stamp.tv_sec) * NS_PER_S + static_cast<uint64_t>(stamp.tv_nsec);
        }
    }
    return true;
}

} // namespace SimLogic
