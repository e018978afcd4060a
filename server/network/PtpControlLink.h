#pragma once
// The seam through which the PTP bridge reaches the network below its multicast sockets: a raw
// link-layer socket on one interface for the stack's finished frames, the interface's
// neighbour table, and a kernel UDP send for frames whose peer MAC is not known. The kernel's
// implementation is PtpControlKernelLink; tests give a recording one.
//
// Threads: the bridge's control thread opens and closes, its send thread sends; one
// implementation object per bridge.
#include "xp/CIpAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

class PtpControlLink {
public:
    virtual ~PtpControlLink() = default;

    static constexpr int OPEN_NO_SOCKET = -1;
    static constexpr int OPEN_NO_INTERFACE = -2;

    // Opens the raw socket on the interface (closing one held before): its descriptor, or
    // OPEN_NO_SOCKET / OPEN_NO_INTERFACE with nothing open.
    virtual int Open(const std::string& interfaceName) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // One whole frame, headers included: the bytes sent, or -1 (errno kept).
    virtual ssize_t Send(const uint8_t* frame, size_t length) = 0;
    // The MAC the open interface's neighbour table holds for the address; false when none.
    virtual bool Neighbour(const XP::CIpAddress& address, uint8_t mac[6]) = 0;
    // The payload as one UDP datagram from the own address and port to the peer: the bytes
    // sent, or -1 (errno kept).
    virtual ssize_t SendDatagram(const XP::CIpAddress& from, uint16_t fromPort, const XP::CIpAddress& to,
                                 uint16_t toPort, const uint8_t* payload, size_t length) = 0;
};
