#include "xp/CDatagramMultiSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace XP {

CDatagramMultiSocket::~CDatagramMultiSocket()
{
    Close();
}

void CDatagramMultiSocket::Close()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

bool CDatagramMultiSocket::Open(const CIpAddress& group, const CIpAddress& localAddress, uint16_t port)
{
    Close();
    if (!group.IsValid() || !group.IsMulticast()) {
        return false;
    }
    m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Fd < 0) {
        return false;
    }
    int one = 1;
    ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(group.ToUInt32());
    if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        Close();
        return false;
    }
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = htonl(group.ToUInt32());
    mreq.imr_interface.s_addr = htonl(localAddress.IsValid() ? localAddress.ToUInt32() : 0);
    if (::setsockopt(m_Fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
        Close();
        return false;
    }
    return true;
}

CDatagramMultiSocket::WaitResult_e CDatagramMultiSocket::WaitReadable(uint32_t ms) const
{
    if (m_Fd < 0) {
        return WAIT_ERROR;
    }
    pollfd pfd{m_Fd, POLLIN, 0};
    int rc = 0;
    do {
        rc = ::poll(&pfd, 1, static_cast<int>(ms));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || (rc > 0 && (pfd.revents & (POLLERR | POLLNVAL)))) {
        return WAIT_ERROR;
    }
    return rc == 0 ? WAIT_TIMEOUT : WAIT_READABLE;
}

ssize_t CDatagramMultiSocket::Receive(void* buffer, size_t length, CIpAddress& sender)
{
    if (m_Fd < 0) {
        return -1;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t n = ::recvfrom(m_Fd, buffer, length, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n >= 0) {
        sender = CIpAddress(ntohl(from.sin_addr.s_addr));
    }
    return n;
}

} // namespace XP
