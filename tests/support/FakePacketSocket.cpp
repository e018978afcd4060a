/*
 * Stands in for the packet-socket seam. The constructor installs the object and the destructor
 * puts back the one it replaced. Open hands out handles for the interfaces it knows. Send records
 * every frame it accepts and, for each ARP request, queues a reply from the neighbour table on the
 * sending handle. Receive returns the test's queued frames first and then those replies. All state
 * sits under one mutex, which Send drops before Answer takes it again.
 */
#include "support/FakePacketSocket.h"

#include "xp/CClock.h"

namespace TestSupport {

FakePacketSocket::FakePacketSocket() : m_Previous(Cmf::PacketSocket::Install(this))
{
}

FakePacketSocket::~FakePacketSocket()
{
    Cmf::PacketSocket::Install(m_Previous);
}

void FakePacketSocket::AddInterface(const std::string& name, const std::string& mac, const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Interface_t iface;
    // Indexes count from 2 in the order interfaces are added, so eth0 then eth1 get 2 and 3.
    // Adding a name again replaces it with the index the current count gives, so re-adding eth0
    // then yields 4.
    iface.index = static_cast<int>(m_Interfaces.size()) + 2;
    iface.mac = XP::CMacAddress(mac);
    iface.address = address.empty() ? XP::CIpAddress() : XP::CIpAddress(address);
    m_Interfaces[name] = iface;
}

void FakePacketSocket::SetNeighbour(const std::string& interfaceName, const std::string& address,
                                    const std::string& mac)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Neighbours[{interfaceName, address}] = mac;
}

void FakePacketSocket::RemoveNeighbour(const std::string& interfaceName, const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Neighbours.erase({interfaceName, address});
}

void FakePacketSocket::QueueFrame(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Queued.push_back(bytes);
}

void FakePacketSocket::FailSends(bool fail)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_FailSends = fail;
}

std::vector<FakePacketSocket::Sent_t> FakePacketSocket::Sent() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sent;
}

std::vector<uint64_t> FakePacketSocket::RequestTimes(const std::string& address) const
{
    std::vector<uint64_t> times;
    for (const Sent_t& sent : Sent()) {
        Cmf::ArpFrame frame;
        // Only ARP requests for the address count, and a request whose sender and target addresses
        // are equal is left out.
        if (Cmf::ArpFrame::Decode(sent.bytes, frame) && frame.operation == Cmf::ArpFrame::OPERATION_REQUEST &&
            frame.targetAddress.ToString() == address && frame.senderAddress != frame.targetAddress) {
            times.push_back(sent.atMs);
        }
    }
    return times;
}

int FakePacketSocket::Held() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<int>(m_Open.size());
}

int FakePacketSocket::Open(const std::string& interfaceName, Interface_t& info)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Interfaces.find(interfaceName);
    // Unknown names fail with -1 and leave info untouched.
    if (it == m_Interfaces.end()) {
        return -1;
    }
    info = it->second;
    // Handles start at 100 and are never reused, so a closed handle stays invalid.
    const int handle = m_NextHandle++;
    m_Open[handle] = interfaceName;
    return handle;
}

bool FakePacketSocket::Send(int handle, const std::vector<uint8_t>& frame)
{
    std::string interfaceName;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_Open.find(handle);
        // Unknown or closed handles and failing sends return false before recording, so Sent holds
        // only frames that were accepted.
        if (it == m_Open.end() || m_FailSends) {
            return false;
        }
        interfaceName = it->second;
        m_Sent.push_back({interfaceName, frame, XP::CClock::NowMs()});
    }
    // The lock is released first because Answer takes it again, and std::mutex is not recursive.
    Cmf::ArpFrame request;
    if (Cmf::ArpFrame::Decode(frame, request) && request.operation == Cmf::ArpFrame::OPERATION_REQUEST) {
        Answer(handle, interfaceName, request);
    }
    return true;
}

void FakePacketSocket::Answer(int handle, const std::string& interfaceName, const Cmf::ArpFrame& request)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Without a neighbour for the target address on this interface no reply is queued, so the
    // caller's next Receive finds nothing.
    auto it = m_Neighbours.find({interfaceName, request.targetAddress.ToString()});
    if (it == m_Neighbours.end()) {
        return;
    }
    Cmf::ArpFrame reply;
    // The reply goes back to the requester and names the neighbour's MAC as owner of the address
    // asked for.
    reply.ethernetDestination = request.senderMac;
    reply.ethernetSource = XP::CMacAddress(it->second);
    reply.operation = Cmf::ArpFrame::OPERATION_REPLY;
    reply.senderMac = XP::CMacAddress(it->second);
    reply.senderAddress = request.targetAddress;
    reply.targetMac = request.senderMac;
    reply.targetAddress = request.senderAddress;
    // Replies queue per handle, so only the handle that sent the request receives them.
    m_Answers[handle].push_back(reply.Encode());
}

bool FakePacketSocket::Receive(int handle, std::vector<uint8_t>& frame, uint32_t timeoutMs)
{
    (void)timeoutMs;
    std::lock_guard<std::mutex> lock(m_Lock);
    frame.clear();
    if (!m_Open.count(handle)) {
        return false;
    }
    // Queued test frames are shared by all handles and come before any reply.
    if (!m_Queued.empty()) {
        frame = m_Queued.front();
        m_Queued.pop_front();
        return true;
    }
    auto& answers = m_Answers[handle];
    if (answers.empty()) {
        return false;
    }
    frame = answers.front();
    answers.pop_front();
    return true;
}

void FakePacketSocket::Close(int handle)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Replies not yet received are dropped with the handle.
    m_Open.erase(handle);
    m_Answers.erase(handle);
}

std::ostream& operator<<(std::ostream& os, const FakePacketSocket::Sent_t& sent)
{
    Cmf::ArpFrame frame;
    // Frames that do not decode as ARP print as their length, so mixed traffic still formats.
    if (!Cmf::ArpFrame::Decode(sent.bytes, frame)) {
        return os << sent.interfaceName << " non-ARP frame of " << sent.bytes.size() << " bytes";
    }
    os << sent.interfaceName << (frame.operation == Cmf::ArpFrame::OPERATION_REPLY ? " reply " : " request ")
       << frame.senderAddress.ToString() << " " << frame.senderMac.ToString() << " -> "
       << frame.targetAddress.ToString();
    return os;
}

} // namespace TestSupport
