#pragma once
// The kernel's PtpControlLink: an AF_PACKET raw socket (protocol 255, frames sent as they are)
// on the interface found by SIOCGIFINDEX, neighbours by SIOCGARP on that interface, and a UDP
// socket bound to the own address and port per datagram. Names of more than 15 characters are
// refused rather than cut, so no other interface is ever opened by a shortened name.
//
// Threads: see PtpControlLink; the descriptor and the interface are changed only by the
// control thread, while the send thread is paused or not yet sending.
#include "network/PtpControlLink.h"

#include <atomic>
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
    std::atomic<int> m_Fd{-1};
    std::atomic<int> m_Index{0};
    std::string m_Name;
};
