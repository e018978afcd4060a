/*
 * Opens IPv4 multicast sockets bound to a group and port, either as one socket or as a set of
 * identified connections polled together with an eventfd. The set, its parked descriptors and the
 * count of polls in flight share m_SetLock; the lock is dropped only around the poll itself. A
 * removal during a poll parks the descriptor and writes the eventfd, and the last poll to finish
 * drains it and closes what was parked.
 */
#include "xp/CDatagramMultiSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace XP {

CDatagramMultiSocket::~CDatagramMultiSocket()
{
    // The connections go first: with no poll in flight they close at once, and anything still
    // parked is closed before the eventfd itself.
    Close();
    RemoveAllConnections();
    std::lock_guard<std::mutex> lock(m_SetLock);
    CloseRetiredLocked();
    if (m_WakeFd >= 0) {
        ::close(m_WakeFd);
        m_WakeFd = -1;
    }
}

void CDatagramMultiSocket::Close()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

int CDatagramMultiSocket::OpenSocket(const CIpAddress& group, const CIpAddress& localAddress, uint16_t port, bool reuse)
{
    if (!group.IsValid() || !group.IsMulticast()) {
        return -EINVAL;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    const int one = 1;
    if (reuse) {
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Binding to the group address rather than any address keeps datagrams sent to other groups on
    // the same port out of this socket.
    addr.sin_addr.s_addr = htonl(group.ToUInt32());
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = htonl(group.ToUInt32());
    mreq.imr_interface.s_addr = htonl(localAddress.IsValid() ? localAddress.ToUInt32() : 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
        // errno is taken before close, which may change it.
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

bool CDatagramMultiSocket::Open(const CIpAddress& group, const CIpAddress& localAddress, uint16_t port)
{
    Close();
    const int fd = OpenSocket(group, localAddress, port, true);
    if (fd < 0) {
        return false;
    }
    m_Fd = fd;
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
    // A descriptor error reported through revents counts as a failure even though poll returned a
    // count.
    if (rc < 0 || (rc > 0 && (pfd.revents & (POLLERR | POLLNVAL)))) {
        return WAIT_ERROR;
    }
    return rc == 0 ? WAIT_TIMEOUT : WAIT_READABLE;
}

ssize_t CDatagramMultiSocket::ReceiveFrom(int fd, void* buffer, size_t length, int flags, CIpAddress& sender)
{
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t n = ::recvfrom(fd, buffer, length, flags, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n >= 0) {
        sender = CIpAddress(ntohl(from.sin_addr.s_addr));
    }
    return n;
}

ssize_t CDatagramMultiSocket::Receive(void* buffer, size_t length, CIpAddress& sender)
{
    if (m_Fd < 0) {
        return -1;
    }
    return ReceiveFrom(m_Fd, buffer, length, 0, sender);
}

bool CDatagramMultiSocket::EnsureWakeFd()
{
    if (m_WakeFd < 0) {
        // Non-blocking, so the drain read in Wait returns at once when nothing was written.
        m_WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    return m_WakeFd >= 0;
}

int CDatagramMultiSocket::AddConnection(const CIpAddress& group, const CIpAddress& localAddress, uint16_t port,
                                        bool reuse)
{
    const int fd = OpenSocket(group, localAddress, port, reuse);
    if (fd < 0) {
        return fd;
    }
    std::lock_guard<std::mutex> lock(m_SetLock);
    if (!EnsureWakeFd()) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    const int id = m_NextId++;
    m_Connections[id] = fd;
    return id;
}

void CDatagramMultiSocket::RetireLocked(int fd)
{
    // With no poll in flight nobody can see the descriptor, so it closes now; otherwise it stays
    // open until the polls end, and the eventfd write makes each of them return.
    if (m_Waiters == 0) {
        ::close(fd);
        return;
    }
    m_Retired.push_back(fd);
    const uint64_t one = 1;
    (void)!::write(m_WakeFd, &one, sizeof(one));
}

void CDatagramMultiSocket::CloseRetiredLocked()
{
    for (const int fd : m_Retired) {
        ::close(fd);
    }
    m_Retired.clear();
}

bool CDatagramMultiSocket::RemoveConnection(int id)
{
    std::lock_guard<std::mutex> lock(m_SetLock);
    const auto it = m_Connections.find(id);
    if (it == m_Connections.end()) {
        return false;
    }
    RetireLocked(it->second);
    m_Connections.erase(it);
    return true;
}

void CDatagramMultiSocket::RemoveAllConnections()
{
    std::lock_guard<std::mutex> lock(m_SetLock);
    for (const auto& [id, fd] : m_Connections) {
        RetireLocked(fd);
    }
    m_Connections.clear();
}

size_t CDatagramMultiSocket::GetConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_SetLock);
    return m_Connections.size();
}

CDatagramMultiSocket::WaitResult_e CDatagramMultiSocket::Wait(uint32_t ms, std::vector<int>& readable)
{
    readable.clear();
    std::vector<pollfd> fds;
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(m_SetLock);
        if (!EnsureWakeFd()) {
            return WAIT_ERROR;
        }
        fds.push_back({m_WakeFd, POLLIN, 0});
        for (const auto& [id, fd] : m_Connections) {
            fds.push_back({fd, POLLIN, 0});
            ids.push_back(id);
        }
        // m_Waiters counts polls in flight; it must be raised before the lock is dropped so a
        // removal during the poll parks its descriptor instead of closing it.
        ++m_Waiters;
    }
    const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(ms));
    const int error = errno;
    std::lock_guard<std::mutex> lock(m_SetLock);
    // Only the last poll to leave drains the eventfd counter and closes parked descriptors; an
    // earlier one keeps them open for the polls still using them.
    if (--m_Waiters == 0) {
        uint64_t count = 0;
        (void)!::read(m_WakeFd, &count, sizeof(count));
        CloseRetiredLocked();
    }
    if (rc < 0) {
        errno = error;
        // An interrupted poll is reported as a timeout, with errno still EINTR.
        return error == EINTR ? WAIT_TIMEOUT : WAIT_ERROR;
    }
    if (rc == 0) {
        return WAIT_TIMEOUT;
    }
    // Index 0 is the eventfd, so fds[i] belongs to ids[i - 1]; a connection removed during the
    // poll is left out, and a wake alone gives WAIT_READABLE with an empty list.
    for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) && m_Connections.count(ids[i - 1])) {
            readable.push_back(ids[i - 1]);
        }
    }
    return WAIT_READABLE;
}

ssize_t CDatagramMultiSocket::Receive(int id, void* buffer, size_t length, CIpAddress& sender)
{
    std::lock_guard<std::mutex> lock(m_SetLock);
    const auto it = m_Connections.find(id);
    if (it == m_Connections.end()) {
        return -1;
    }
    // MSG_DONTWAIT keeps the lock from being held on an empty socket; MSG_TRUNC makes the result
    // the datagram's full length, e.g. 1500 for a 1500-byte datagram read into 1024 bytes.
    return ReceiveFrom(it->second, buffer, length, MSG_DONTWAIT | MSG_TRUNC, sender);
}

void CDatagramMultiSocket::WakeWaiters()
{
    std::lock_guard<std::mutex> lock(m_SetLock);
    if (!EnsureWakeFd()) {
        return;
    }
    const uint64_t one = 1;
    (void)!::write(m_WakeFd, &one, sizeof(one));
}

} // namespace XP
