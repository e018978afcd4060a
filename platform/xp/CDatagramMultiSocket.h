#pragma once
// A UDP socket joined to one multicast group on a local interface address.
#include "xp/CIpAddress.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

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

private:
    int m_Fd = -1;
};

} // namespace XP
