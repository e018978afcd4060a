/*
 * Implements the link with Linux sockets. Open resolves the interface and keeps one AF_PACKET
 * descriptor with its index and name. Send and Neighbour read these under m_Lock. SendDatagram
 * instead opens a UDP socket for each call and touches none of that state.
 */
#include "network/PtpControlKernelLink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int RAW_PROTOCOL = 255;
constexpr size_t NAME_MAX_LENGTH = IFNAMSIZ - 1;

// Both the port and the address are put in network byte order, as sockaddr_in requires.
sockaddr_in Inet(const XP::CIpAddress& address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address.ToUInt32());
    return a;
}

} // namespace

PtpControlKernelLink::~PtpControlKernelLink()
{
    Close();
}

void PtpControlKernelLink::Close()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    CloseLocked();
}

void PtpControlKernelLink::CloseLocked()
{
    // The exchange takes the descriptor and marks the link closed in one step, so a second Close
    // finds -1 and closes nothing.
    const int fd = m_Fd.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
    m_Index = 0;
}

int PtpControlKernelLink::Open(const std::string& interfaceName)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The old socket is closed before a new one is made, so a failed Open leaves the link closed.
    CloseLocked();
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, RAW_PROTOCOL);
    if (fd < 0) {
        return OPEN_NO_SOCKET;
    }
    ifreq request{};
    // An empty name, or one over IFNAMSIZ - 1 characters, skips the copy and fails. The
    // zero-filled request keeps a fitting name terminated.
    const bool nameFits = !interfaceName.empty() && interfaceName.size() <= NAME_MAX_LENGTH;
    if (nameFits) {
        std::memcpy(request.ifr_name, interfaceName.data(), interfaceName.size());
    }
    if (!nameFits || ::ioctl(fd, SIOCGIFINDEX, &request) != 0) {
        ::close(fd);
        return OPEN_NO_INTERFACE;
    }
    m_Name = interfaceName;
    m_Index = request.ifr_ifindex;
    m_Fd = fd;
    return fd;
}

ssize_t PtpControlKernelLink::Send(const uint8_t* frame, size_t length)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const int fd = m_Fd.load();
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = m_Index.load();
    // Only the family, index and address length are filled. The destination MAC travels in the
    // frame's own header, which the raw socket sends as given.
    to.sll_halen = 6;
    return ::sendto(fd, frame, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

bool PtpControlKernelLink::Neighbour(const XP::CIpAddress& address, uint8_t mac[6])
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const int fd = m_Fd.load();
    if (fd < 0) {
        return false;
    }
    arpreq request{};
    const sockaddr_in peer = Inet(address, 0);
    std::memcpy(&request.arp_pa, &peer, sizeof(peer));
    request.arp_ha.sa_family = ARPHRD_ETHER;
    std::memcpy(request.arp_dev, m_Name.data(), std::min(m_Name.size(), sizeof(request.arp_dev) - 1));
    // Only an entry marked complete counts. An incomplete one returns false, and PtpControl then
    // sends through SendDatagram.
    if (::ioctl(fd, SIOCGARP, &request) != 0 || !(request.arp_flags & ATF_COM)) {
        return false;
    }
    std::memcpy(mac, request.arp_ha.sa_data, 6);
    return true;
}

ssize_t PtpControlKernelLink::SendDatagram(const XP::CIpAddress& from, uint16_t fromPort, const XP::CIpAddress& to,
                                           uint16_t toPort, const uint8_t* payload, size_t length)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    const sockaddr_in local = Inet(from, fromPort);
    const sockaddr_in peer = Inet(to, toPort);
    ssize_t sent = -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0) {
        sent = ::sendto(fd, payload, length, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
    }
    // errno is saved across close, so the caller sees the socket, bind or send failure and not
    // close's.
    const int error = errno;
    ::close(fd);
    errno = error;
    return sent;
}
