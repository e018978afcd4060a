#pragma once
// The recording fake of the PTP bridge's link-layer seam (network/PtpControlLink.h): knows a
// few interface names, records every frame and every UDP datagram sent, and answers neighbour
// lookups from a table. Safe to use from several threads.
//
//   TestSupport::FakePtpControlLink link;
//   link.AddInterface("eth0");
//   link.SetNeighbour("10.77.0.2", {0x02, 0, 0, 0, 0, 0x02});
#include "network/PtpControlLink.h"

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

class FakePtpControlLink : public PtpControlLink {
public:
    struct Datagram_t {
        std::string from; // "10.77.0.1:319"
        std::string to;
        std::vector<uint8_t> payload;
    };

    void AddInterface(const std::string& name);
    void SetNeighbour(const std::string& address, const std::array<uint8_t, 6>& mac);
    // Sends and datagrams fail (-1, EIO) from now on.
    void FailSends(bool fail);

    int Open(const std::string& interfaceName) override;
    void Close() override;
    bool IsOpen() const override;
    ssize_t Send(const uint8_t* frame, size_t length) override;
    bool Neighbour(const XP::CIpAddress& address, uint8_t mac[6]) override;
    ssize_t SendDatagram(const XP::CIpAddress& from, uint16_t fromPort, const XP::CIpAddress& to, uint16_t toPort,
                         const uint8_t* payload, size_t length) override;

    std::string OpenInterface() const;
    std::vector<std::vector<uint8_t>> Frames() const;
    std::vector<Datagram_t> Datagrams() const;

private:
    mutable std::mutex m_Lock;
    std::set<std::string> m_Interfaces;
    std::map<uint32_t, std::array<uint8_t, 6>> m_Neighbours;
    std::string m_Open;
    bool m_FailSends = false;
    std::vector<std::vector<uint8_t>> m_Frames;
    std::vector<Datagram_t> m_Datagrams;
};

} // namespace TestSupport
