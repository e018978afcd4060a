#pragma once
// UDP sockets joined to multicast groups on a local interface address. Two uses: one socket
// (Open .. Receive), or a set of connections, each a socket of its own known by an identifier,
// waited on together (AddConnection .. Wait .. Receive by identifier).
//
// Threads: the single-socket calls are for one thread. The set may be changed from one thread
// while another waits on it or receives from it: the set is guarded by its own lock, a removal
// wakes a wait at once, and a removed socket is closed only once no wait still polls it, so its
// descriptor cannot be reused under a waiter. A failed AddConnection leaves the set as it was.
#include "xp/CIpAddress.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace XP {

class CDatagramMultiSocket {
public:
    enum WaitResult_e { WAIT_ERROR = -1, WAIT_TIMEOUT = 0, WAIT_READABLE = 1 };

    CDatagramMultiSocket() = default;
    ~CDatagramMultiSocket();
    CDatagramMultiSocket(const CDatagramMultiSocket&) = delete;
    CDatagramMultiSocket& operator=(const CDatagramMultiSocket&) = delete;

    // Binds the port and joins the group on the interface that holds localAddress
    // (0.0.0.0: the kernel's choice).
    bool Open(const CIpAddress& group, const CIpAddress& localAddress, uint16_t port);
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }
    int GetFd() const { return m_Fd; }
    WaitResult_e WaitReadable(uint32_t ms) const;
    // One datagram; -1 on error. sender receives the source IPv4 address.
    ssize_t Receive(void* buffer, size_t length, CIpAddress& sender);

    // A new connection bound to the group and port (reuse: other sockets may bind the same
    // port), joined on the interface of localAddress. Its identifier (1 or more), or the
    // negative errno of the step that failed (-EINVAL for a group that is not multicast).
    int AddConnection(const CIpAddress& group, const CIpAddress& localAddress, uint16_t port, bool reuse);
    // False for an unknown identifier.
    bool RemoveConnection(int id);
    void RemoveAllConnections();
    size_t GetConnectionCount() const;
    // Waits up to ms for datagrams on the set. WAIT_READABLE with the readable identifiers in
    // the set's order, or with none when a removal woke the wait; WAIT_TIMEOUT; WAIT_ERROR when
    // the poll itself failed (errno kept).
    WaitResult_e Wait(uint32_t ms, std::vector<int>& readable);
    // One datagram of the connection without blocking: its whole length, which exceeds length
    // when it was cut to the buffer; -1 for an unknown identifier, nothing waiting, or a failure.
    ssize_t Receive(int id, void* buffer, size_t length, CIpAddress& sender);
    // Ends a wait under way at once (WAIT_READABLE with none), or the next one when none is.
    void WakeWaiters();

private:
    static int OpenSocket(const CIpAddress& group, const CIpAddress& localAddress, uint16_t port, bool reuse);
    static ssize_t ReceiveFrom(int fd, void* buffer, size_t length, int flags, CIpAddress& sender);
    bool EnsureWakeFd();
    void RetireLocked(int fd);
    void CloseRetiredLocked();

    int m_Fd = -1;

    mutable std::mutex m_SetLock;
    std::map<int, int> m_Connections; // identifier -> descriptor, under m_SetLock
    std::vector<int> m_Retired;       // removed while a wait polled them, under m_SetLock
    int m_NextId = 1;                 // under m_SetLock
    int m_Waiters = 0;                // under m_SetLock
    int m_WakeFd = -1;                // eventfd, made at the first AddConnection
};

} // namespace XP
