#pragma once
// The one seam through which the media framework reaches the network below IP: a raw packet
// socket on one interface that sends and receives whole Ethernet frames of the ARP protocol.
// Without an installed implementation the calls go to the kernel (AF_PACKET, which needs the
// CAP_NET_RAW privilege); a test installs its own (tests/support/FakePacketSocket) so that
// nothing touches a real interface. Any thread may use it; each handle belongs to one caller
// at a time.
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Cmf {

class PacketSocket {
public:
    // What the kernel knows of the interface a socket was opened on.
    struct Interface_t {
        int index = 0;
        XP::CMacAddress mac;
        // Invalid when the interface holds no IPv4 address.
        XP::CIpAddress address;
    };

    virtual ~PacketSocket() = default;

    // A handle for ARP frames on the named interface, and the interface's data; -1 (info
    // untouched) when the name is not an Ethernet interface or the socket cannot be opened.
    virtual int Open(const std::string& interfaceName, Interface_t& info) = 0;
    // Sends one whole frame (Ethernet header included); false when it did not go out.
    virtual bool Send(int handle, const std::vector<uint8_t>& frame) = 0;
    // Waits up to timeoutMs for the next frame; false (frame emptied) on time-out or error.
    virtual bool Receive(int handle, std::vector<uint8_t>& frame, uint32_t timeoutMs) = 0;
    virtual void Close(int handle) = 0;

    // The implementation in use: the installed one, else the kernel's.
    static PacketSocket& Get();
    // Test use only: installs an implementation (nullptr restores the kernel's) and returns
    // the one installed before. The caller keeps ownership.
    static PacketSocket* Install(PacketSocket* socket);
};

} // namespace Cmf
