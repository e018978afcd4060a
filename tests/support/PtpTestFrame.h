#pragma once
// Ethernet/IPv4/UDP frames carrying a PTP message header, for tests of the timestamp path:
// only the fields the MAC timestamp block and the stack's port layers look at are filled (no
// checksums, addresses zero).
#include <cstdint>
#include <vector>

namespace TestSupport {

struct PtpTestFrame_t {
    uint8_t messageType = 0;
    uint16_t sequenceId = 0;
    uint64_t clockIdentity = 0;
    uint16_t portNumber = 1;
    uint16_t udpPort = 319;
    bool vlanTag = false;
    uint16_t ethertype = 0x0800;
    uint16_t fragmentOffset = 0;
};

// The whole frame with a 44-byte PTP message (header and a Sync body).
std::vector<uint8_t> PtpTestFrame(const PtpTestFrame_t& fields);

} // namespace TestSupport
