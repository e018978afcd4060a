#pragma once
// The shared fake for the packet-socket seam (cmf/PacketSocket.h): installs itself for its
// lifetime, knows a few interfaces by name, records every frame sent (with the interface and
// the virtual-clock time) and answers ARP requests from a table of neighbours, so ARP users
// run without a real interface. Frames queued with QueueFrame come before any answer, for
// tests of what a reader must pass over.
//
//   TestSupport::FakePacketSocket net;
//   net.AddInterface("eth0", "02:00:00:00:00:01", "192.168.1.100");
//   net.SetNeighbour("eth0", "192.168.1.50", "02:00:00:00:00:50");
//
// Safe to use from several threads; the table may change while a lookup runs.
#include "cmf/ArpFrame.h"
#include "cmf/PacketSocket.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

class FakePacketSocket : public Cmf::PacketSocket {
public:
    struct Sent_t {
        std::string interfaceName;
        std::vector<uint8_t> bytes;
        uint64_t atMs = 0; // XP::CClock::NowMs() when sent
    };

    FakePacketSocket();
    ~FakePacketSocket() override;
    FakePacketSocket(const FakePacketSocket&) = delete;
    FakePacketSocket& operator=(const FakePacketSocket&) = delete;

    // address "" gives an interface without an IPv4 address.
    void AddInterface(const std::string& name, const std::string& mac, const std::string& address);
    // The neighbour answers requests for its address on that interface from now on.
    void SetNeighbour(const std::string& interfaceName, const std::string& address, const std::string& mac);
    void RemoveNeighbour(const std::string& interfaceName, const std::string& address);
    // Delivered to the next Receive calls of any handle, before any answer.
    void QueueFrame(const std::vector<uint8_t>& bytes);
    void FailSends(bool fail);

    std::vector<Sent_t> Sent() const;
    // Requests sent for the address, in order, as the times they were sent at.
    std::vector<uint64_t> RequestTimes(const std::string& address) const;
    size_t RequestCount(const std::string& address) const { return RequestTimes(address).size(); }
    // Handles opened and not closed yet.
    int Held() const;

    int Open(const std::string& interfaceName, Interface_t& info) override;
    bool Send(int handle, const std::vector<uint8_t>& frame) override;
    bool Receive(int handle, std::vector<uint8_t>& frame, uint32_t timeoutMs) override;
    void Close(int handle) override;

private:
    void Answer(int handle, const std::string& interfaceName, const Cmf::ArpFrame& request);

    mutable std::mutex m_Lock;
    Cmf::PacketSocket* m_Previous;
    std::map<std::string, Interface_t> m_Interfaces;
    std::map<std::pair<std::string, std::string>, std::string> m_Neighbours; // (iface, address) -> mac
    std::map<int, std::string> m_Open;
    std::map<int, std::deque<std::vector<uint8_t>>> m_Answers;
    std::deque<std::vector<uint8_t>> m_Queued;
    std::vector<Sent_t> m_Sent;
    int m_NextHandle = 100;
    bool m_FailSends = false;
};

// "eth0 request 192.168.1.100 02:00:00:00:00:01 -> 192.168.1.50", for failure messages.
std::ostream& operator<<(std::ostream& os, const FakePacketSocket::Sent_t& sent);

} // namespace TestSupport
