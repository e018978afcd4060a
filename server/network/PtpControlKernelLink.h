#pragma once
// The kernel's PtpControlLink: an AF_PACKET raw socket (protocol 255, frames sent as they are)
// on the interface found by SIOCGIFINDEX, neighbours by SIOCGARP on that interface, and a UDP
// socket bound to the own address and port per datagram. Names of more than 15 characters are
// refused rather than cut, so no other interface is ever opened by a shortened name.
//
// Threads: see PtpControlLink. The control thread may reopen the socket while the send thread
// is in a pass (pausing a thread does not wait for its pass), so the descriptor, the index and
// the name are guarded by one lock: a send never goes out on a descriptor being closed or
// reused, and a neighbour lookup never reads a name being written.
#include "network/PtpControlLink.h"

#include <atomic>
#include <mutex>
#include <string>

class PtpControlKernelLink : public PtpControlLink {
public:
    PtpControlKernelLink() = default;
    ~PtpControlKernelLink() override;
    PtpControlKernelLink(const PtpControlKernelLink&) = delete;
    PtpControlKernelLink& operator=(const PtpControlKernelLink&) = delete;

    int Open(const std::string& interfaceName) override;
    void Close() override;
    bool IsOpen() const override { return m_Fd.load() >= 0; }
    ssize_t Send(const uint8_t* frame, size_t length) override;
    bool Neighbour(const XP::CIpAddress& address, uint8_t mac[6]) override;
    ssize_t SendDatagram(const XP::CIpAddress& from, uint16_t fromPort, const XP::CIpAddress& to, uint16_t toPort,
                         const uint8_t* payload, size_t length) override;

private:
    void CloseLocked();

    mutable std::mutex m_Lock;
    std::atomic<int> m_Fd{-1};
    std::atomic<int> m_Index{0};
    std::string m_Name;
};
