#pragma once
// Address resolution on one network interface, through the packet-socket seam
// (cmf/PacketSocket.h): asking a neighbour for its MAC, and announcing our own. Both open a
// socket for the one call and close it again, so any thread may call them at any time; they
// need the privilege to open packet sockets (root on the unit).
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"

#include <cstdint>
#include <string>

namespace Cmf {

// How long one lookup waits for the answer: well inside the 2 s between the probes of a
// receiver whose MAC is not known yet.
constexpr uint32_t ARP_REPLY_TIMEOUT_MS = 500;

// Sends one ARP request for the address on the interface and waits up to
// ARP_REPLY_TIMEOUT_MS for the neighbour's reply. The MAC it gives, or an invalid MAC when no
// reply came, the interface is unknown or the address is not a valid IPv4 address.
XP::CMacAddress ArpMacAddressFromIpAddress(const XP::CIpAddress& address, const std::string& interfaceName);

// Sends one gratuitous ARP announcement (a broadcast request from and for the address, with
// the MAC as sender) on the interface; false when it could not be sent or an argument is
// invalid.
bool SendGratuitousArp(const XP::CIpAddress& address, const std::string& interfaceName, const XP::CMacAddress& mac);

} // namespace Cmf
