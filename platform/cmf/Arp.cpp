/*
 * Resolves a neighbour's MAC for an IPv4 address and broadcasts gratuitous ARP announcements on a
 * named interface. Each frame is built as an ArpFrame and its encoded bytes go through the
 * PacketSocket singleton. Each public function checks its arguments, opens a handle on the
 * interface and sends one frame; once the open has succeeded, the handle is closed on every path.
 * The lookup also reads frames on the same handle until a matching reply arrives or its deadline
 * passes. Open and send failures are logged through a rate-limited warning.
 */
#include "cmf/Arp.h"

#include "cmf/ArpFrame.h"
#include "cmf/PacketSocket.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <chrono>

namespace Cmf {

namespace {

// All-ones Ethernet destination, so every host on the segment receives the frame.
const XP::CMacAddress BROADCAST_MAC(0xFFFFFFFFFFFFull);
const XP::CMacAddress NO_MAC(0ull);

// Function-local static: the category is looked up once, on first use.
log4cpp::Category& ArpLog()
{
    static log4cpp::Category& s_Log = log4cpp::Category::getInstance("sw.cmf.Arp");
    return s_Log;
}

ArpFrame RequestFor(const XP::CIpAddress& address, const PacketSocket::Interface_t& iface)
{
    ArpFrame request;
    request.ethernetDestination = BROADCAST_MAC;
    request.ethernetSource = iface.mac;
    request.operation = ArpFrame::OPERATION_REQUEST;
    request.senderMac = iface.mac;
    // An interface without an address asks as a probe does, from 0.0.0.0.
    request.senderAddress = iface.address.IsValid() ? iface.address : XP::CIpAddress(0u);
    request.targetMac = NO_MAC;
    request.targetAddress = address;
    return request;
}

// The sender MAC of the first reply from the address; other frames on the wire (requests,
// replies for other addresses, anything not ARP) are passed over until the time is up.
XP::CMacAddress AwaitReply(PacketSocket& socket, int handle, const XP::CIpAddress& address)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so frames that do not match never extend the wait: if 120 ms of
    // a 500 ms timeout have passed, the next Receive is given 380 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ARP_REPLY_TIMEOUT_MS);
    std::vector<uint8_t> bytes;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !socket.Receive(handle, bytes, static_cast<uint32_t>(left))) {
            return XP::CMacAddress();
        }
        ArpFrame reply;
        // Decode rejects anything that is not IPv4-over-Ethernet ARP. The operation and sender
        // checks then skip requests and replies about other addresses.
        if (ArpFrame::Decode(bytes, reply) && reply.operation == ArpFrame::OPERATION_REPLY &&
            reply.senderAddress == address) {
            return reply.senderMac;
        }
    }
}

} // namespace

XP::CMacAddress ArpMacAddressFromIpAddress(const XP::CIpAddress& address, const std::string& interfaceName)
{
    if (!address.IsValid()) {
        return XP::CMacAddress();
    }
    PacketSocket& socket = PacketSocket::Get();
    PacketSocket::Interface_t iface;
    const int handle = socket.Open(interfaceName, iface);
    if (handle < 0) {
        SW_LOG_WARN_EVERY(ArpLog(), 60, "cannot open a packet socket on \"%s\"", interfaceName.c_str());
        return XP::CMacAddress();
    }
    XP::CMacAddress mac;
    // The wait happens only after a successful send; otherwise mac keeps its default, invalid
    // value.
    if (socket.Send(handle, RequestFor(address, iface).Encode())) {
        mac = AwaitReply(socket, handle, address);
    } else {
        SW_LOG_WARN_EVERY(ArpLog(), 60, "cannot send an ARP request on \"%s\"", interfaceName.c_str());
    }
    socket.Close(handle);
    return mac;
}

bool SendGratuitousArp(const XP::CIpAddress& address, const std::string& interfaceName, const XP::CMacAddress& mac)
{
    if (!address.IsValid() || !mac.IsValid()) {
        return false;
    }
    PacketSocket& socket = PacketSocket::Get();
    PacketSocket::Interface_t iface;
    const int handle = socket.Open(interfaceName, iface);
    if (handle < 0) {
        SW_LOG_WARN_EVERY(ArpLog(), 60, "cannot open a packet socket on \"%s\"", interfaceName.c_str());
        return false;
    }
    ArpFrame announcement;
    announcement.ethernetDestination = BROADCAST_MAC;
    // Source and sender MAC are the given MAC rather than the interface's, so a caller can
    // announce any valid MAC.
    announcement.ethernetSource = mac;
    announcement.operation = ArpFrame::OPERATION_REQUEST;
    announcement.senderMac = mac;
    announcement.senderAddress = address;
    announcement.targetMac = NO_MAC;
    announcement.targetAddress = address;
    const bool sent = socket.Send(handle, announcement.Encode());
    socket.Close(handle);
    return sent;
}

} // namespace Cmf
