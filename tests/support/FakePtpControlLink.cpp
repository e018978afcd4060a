/*
 * Stands in for the PTP link-layer seam. Open accepts only names given to AddInterface and returns
 * one fixed descriptor. Send records raw frames only while an interface is open. SendDatagram
 * records UDP payloads with "address:port" endpoints whether or not an interface is open.
 * Neighbour answers from the table SetNeighbour fills. One mutex guards everything, so tests may
 * read the records while other threads send.
 */
#include "support/FakePtpControlLink.h"

#include <cerrno>
#include <cstring>

namespace TestSupport {

namespace {
// Every successful Open returns this value; only one interface is open at a time, so one value
// serves.
constexpr int FAKE_DESCRIPTOR = 1000;

std::string Endpoint(const XP::CIpAddress& address, uint16_t port)
{
    return address.ToString() + ":" + std::to_string(port);
}
} // namespace

void FakePtpControlLink::AddInterface(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Interfaces.insert(name);
}

void FakePtpControlLink::SetNeighbour(const std::string& address, const std::array<uint8_t, 6>& mac)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The table is keyed by the numeric address, so lookups match by value rather than by how the
    // string was spelled.
    m_Neighbours[XP::CIpAddress(address).ToUInt32()] = mac;
}

void FakePtpControlLink::FailSends(bool fail)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_FailSends = fail;
}

int FakePtpControlLink::Open(const std::string& interfaceName)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The open name is cleared first, so a failed open leaves the link closed even if another
    // interface was open before.
    m_Open.clear();
    if (!m_Interfaces.count(interfaceName)) {
        return OPEN_NO_INTERFACE;
    }
    m_Open = interfaceName;
    return FAKE_DESCRIPTOR;
}

void FakePtpControlLink::Close()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Open.clear();
}

bool FakePtpControlLink::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return !m_Open.empty();
}

ssize_t FakePtpControlLink::Send(const uint8_t* frame, size_t length)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Raw frames need an open interface; either condition fails with EIO and records nothing.
    if (m_FailSends || m_Open.empty()) {
        errno = EIO;
        return -1;
    }
    m_Frames.emplace_back(frame, frame + length);
    return static_cast<ssize_t>(length);
}

bool FakePtpControlLink::Neighbour(const XP::CIpAddress& address, uint8_t mac[6])
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = m_Neighbours.find(address.ToUInt32());
    if (it == m_Neighbours.end()) {
        return false;
    }
    // Exactly six bytes are copied, so the caller's buffer must hold six.
    std::memcpy(mac, it->second.data(), 6);
    return true;
}

ssize_t FakePtpControlLink::SendDatagram(const XP::CIpAddress& from, uint16_t fromPort, const XP::CIpAddress& to,
                                         uint16_t toPort, const uint8_t* payload, size_t length)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Unlike Send, datagrams do not need an open interface; only FailSends stops them.
    if (m_FailSends) {
        errno = EIO;
        return -1;
    }
    m_Datagrams.push_back({Endpoint(from, fromPort), Endpoint(to, toPort), {payload, payload + length}});
    return static_cast<ssize_t>(length);
}

std::string FakePtpControlLink::OpenInterface() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Open;
}

std::vector<std::vector<uint8_t>> FakePtpControlLink::Frames() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Frames;
}

std::vector<FakePtpControlLink::Datagram_t> FakePtpControlLink::Datagrams() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Datagrams;
}

} // namespace TestSupport
