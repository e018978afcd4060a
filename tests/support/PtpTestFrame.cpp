/*
 * Builds a zero-filled Ethernet/IPv4/UDP frame carrying a 44-byte PTP message, writing only chosen
 * header fields, big-endian, at fixed offsets.
 */
#include "support/PtpTestFrame.h"

#include <cstddef>

namespace TestSupport {

namespace {
// Writes the low `bytes` bytes of value most significant first; 0x8100 with 2 bytes gives 81 00.
void PutBe(std::vector<uint8_t>& f, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        f[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
}
} // namespace

std::vector<uint8_t> PtpTestFrame(const PtpTestFrame_t& fields)
{
    // A VLAN tag moves the IPv4 header from byte 14 to byte 18.
    const size_t ip = fields.vlanTag ? 18 : 14;
    // 14 + 20 + 8 + 44 = 86 bytes, or 90 with the tag.
    std::vector<uint8_t> f(ip + 20 + 8 + 44, 0);
    if (fields.vlanTag) {
        PutBe(f, 12, 0x8100, 2);
        PutBe(f, 16, fields.ethertype, 2);
    } else {
        PutBe(f, 12, fields.ethertype, 2);
    }
    // IPv4 version 4 with a header of five 32-bit words, 20 bytes.
    f[ip] = 0x45;
    PutBe(f, ip + 2, 20 + 8 + 44, 2);
    // Flags and fragment offset share this 16-bit field, which takes the value as given.
    PutBe(f, ip + 6, fields.fragmentOffset, 2);
    f[ip + 8] = 1;  // TTL
    f[ip + 9] = 17; // UDP
    const size_t udp = ip + 20;
    // Source and destination port are the same value.
    PutBe(f, udp, fields.udpPort, 2);
    PutBe(f, udp + 2, fields.udpPort, 2);
    PutBe(f, udp + 4, 8 + 44, 2);
    const size_t ptp = udp + 8;
    f[ptp] = fields.messageType & 0x0F;
    f[ptp + 1] = 2; // versionPTP
    PutBe(f, ptp + 2, 44, 2);
    PutBe(f, ptp + 20, fields.clockIdentity, 8);
    PutBe(f, ptp + 28, fields.portNumber, 2);
    PutBe(f, ptp + 30, fields.sequenceId, 2);
    return f;
}

} // namespace TestSupport
