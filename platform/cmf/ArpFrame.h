#pragma once
// One ARP frame for IPv4 over Ethernet, as it travels: the Ethernet header (destination,
// source, type 0x0806) followed by the 28-byte ARP packet, all in network byte order. Plain
// data: encoding and decoding touch nothing else.
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"

#include <cstdint>
#include <vector>

namespace Cmf {

struct ArpFrame {
    enum Operation_e : uint16_t {
        OPERATION_REQUEST = 1,
        OPERATION_REPLY = 2,
    };

    static constexpr size_t SIZE = 42;
    static constexpr uint16_t ETHER_TYPE = 0x0806;

    XP::CMacAddress ethernetDestination;
    XP::CMacAddress ethernetSource;
    Operation_e operation = OPERATION_REQUEST;
    XP::CMacAddress senderMac;
    XP::CIpAddress senderAddress;
    XP::CMacAddress targetMac;
    XP::CIpAddress targetAddress;

    // SIZE bytes; an invalid MAC or address is sent as zeros.
    std::vector<uint8_t> Encode() const;
    // False (frame untouched) unless the bytes hold an Ethernet ARP packet for IPv4; bytes
    // after the packet (padding) are ignored.
    static bool Decode(const std::vector<uint8_t>& bytes, ArpFrame& frame);
};

} // namespace Cmf
