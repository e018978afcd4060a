/*
 * Serialises and parses the fixed 42-byte Ethernet-plus-ARP frame at the byte offsets below. Small
 * helpers write and read each field most significant byte first. Encode fills a zeroed buffer
 * field by field. Decode checks the length and the fixed header words before reading any field, so
 * a rejected buffer leaves the frame unchanged.
 */
#include "cmf/ArpFrame.h"

namespace Cmf {

namespace {

// Offsets in the frame; the ARP packet starts after the 14-byte Ethernet header.
constexpr size_t ETH_DESTINATION = 0;
constexpr size_t ETH_SOURCE = 6;
constexpr size_t ETH_TYPE = 12;
constexpr size_t ARP_HARDWARE_TYPE = 14;
constexpr size_t ARP_PROTOCOL_TYPE = 16;
constexpr size_t ARP_HARDWARE_SIZE = 18;
constexpr size_t ARP_PROTOCOL_SIZE = 19;
constexpr size_t ARP_OPERATION = 20;
constexpr size_t ARP_SENDER_MAC = 22;
constexpr size_t ARP_SENDER_ADDRESS = 28;
constexpr size_t ARP_TARGET_MAC = 32;
// Each field runs up to the next offset; the target address ends at byte 42, which is SIZE.
constexpr size_t ARP_TARGET_ADDRESS = 38;

constexpr uint16_t HARDWARE_ETHERNET = 1;
constexpr uint16_t PROTOCOL_IPV4 = 0x0800;
constexpr uint8_t MAC_SIZE = 6;
constexpr uint8_t IPV4_SIZE = 4;

// Big-endian: 0x0806 is written as 0x08 then 0x06.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

uint16_t Get16(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutMac(std::vector<uint8_t>& bytes, size_t at, const XP::CMacAddress& mac)
{
    for (int i = 0; i < MAC_SIZE; ++i) {
        // An invalid MAC goes out as six zero bytes; octet 0 is written first.
        bytes[at + i] = mac.IsValid() ? mac.GetOctet(i) : 0;
    }
}

XP::CMacAddress GetMac(const std::vector<uint8_t>& bytes, size_t at)
{
    uint64_t value = 0;
    for (int i = 0; i < MAC_SIZE; ++i) {
        // The first byte ends up most significant, so six 0xFF bytes give 0xFFFFFFFFFFFF, the
        // value BROADCAST_MAC is built from.
        value = value << 8 | bytes[at + i];
    }
    return XP::CMacAddress(value);
}

void PutAddress(std::vector<uint8_t>& bytes, size_t at, const XP::CIpAddress& address)
{
    const uint32_t value = address.IsValid() ? address.ToUInt32() : 0;
    for (int i = 0; i < IPV4_SIZE; ++i) {
        // Shifts of 24, 16, 8 and 0 give the address high byte first: 0xC0A80001 becomes C0 A8 00
        // 01.
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

XP::CIpAddress GetAddress(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < IPV4_SIZE; ++i) {
        value = value << 8 | bytes[at + i];
    }
    return XP::CIpAddress(value);
}

} // namespace

std::vector<uint8_t> ArpFrame::Encode() const
{
    std::vector<uint8_t> bytes(SIZE, 0);
    PutMac(bytes, ETH_DESTINATION, ethernetDestination);
    PutMac(bytes, ETH_SOURCE, ethernetSource);
    Put16(bytes, ETH_TYPE, ETHER_TYPE);
    Put16(bytes, ARP_HARDWARE_TYPE, HARDWARE_ETHERNET);
    Put16(bytes, ARP_PROTOCOL_TYPE, PROTOCOL_IPV4);
    bytes[ARP_HARDWARE_SIZE] = MAC_SIZE;
    bytes[ARP_PROTOCOL_SIZE] = IPV4_SIZE;
    Put16(bytes, ARP_OPERATION, operation);
    PutMac(bytes, ARP_SENDER_MAC, senderMac);
    PutAddress(bytes, ARP_SENDER_ADDRESS, senderAddress);
    PutMac(bytes, ARP_TARGET_MAC, targetMac);
    PutAddress(bytes, ARP_TARGET_ADDRESS, targetAddress);
    return bytes;
}

bool ArpFrame::Decode(const std::vector<uint8_t>& bytes, ArpFrame& frame)
{
    // The size test comes first so the header reads stay in range; padding beyond 42 bytes is
    // never looked at.
    if (bytes.size() < SIZE || Get16(bytes, ETH_TYPE) != ETHER_TYPE ||
        Get16(bytes, ARP_HARDWARE_TYPE) != HARDWARE_ETHERNET || Get16(bytes, ARP_PROTOCOL_TYPE) != PROTOCOL_IPV4 ||
        bytes[ARP_HARDWARE_SIZE] != MAC_SIZE || bytes[ARP_PROTOCOL_SIZE] != IPV4_SIZE) {
        return false;
    }
    frame.ethernetDestination = GetMac(bytes, ETH_DESTINATION);
    frame.ethernetSource = GetMac(bytes, ETH_SOURCE);
    // Any 16-bit operation is kept, so callers compare it against OPERATION_REPLY or
    // OPERATION_REQUEST themselves.
    frame.operation = static_cast<Operation_e>(Get16(bytes, ARP_OPERATION));
    frame.senderMac = GetMac(bytes, ARP_SENDER_MAC);
    frame.senderAddress = GetAddress(bytes, ARP_SENDER_ADDRESS);
    frame.targetMac = GetMac(bytes, ARP_TARGET_MAC);
    frame.targetAddress = GetAddress(bytes, ARP_TARGET_ADDRESS);
    return true;
}

} // namespace Cmf
