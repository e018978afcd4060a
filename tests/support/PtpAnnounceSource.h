#pragma once
// Announce messages of made-up masters handed straight to the best-master module's receive
// handler, as the dispatch hands them over: header fields, body bytes in wire order, the
// sender's address and port. Needs an open stack (PtpStackRig). One at a time.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>
#include <vector>

namespace TestSupport {

struct PtpAnnounceData {
    uint8_t priority1 = 128;
    int8_t clockClass = 6;
    uint8_t clockAccuracy = 0x21;
    uint16_t variance = 0x4E5D;
    uint8_t priority2 = 128;
    uint64_t grandmaster = 0x0A0B0C0DFFFE0001ULL;
    uint16_t stepsRemoved = 0;
    uint8_t timeSource = 0x20;
    int16_t utcOffset = 37;
    uint16_t flagField = 0x000C;
};

class PtpAnnounceSource {
public:
    PtpAnnounceSource(uint64_t clock, uint16_t port = 1, uint32_t ethNum = 0);

    // Hands one Announce of the domain (the stack's own when negative) to the module; its result.
    int Send(const PtpAnnounceData& data, int domain = -1, uint32_t bodyLength = 30);
    static std::vector<uint8_t> Body(const PtpAnnounceData& data);

    ptp_PortIdentity_t Identity() const { return {m_Clock, m_Port}; }

private:
    uint64_t m_Clock;
    uint16_t m_Port;
    uint32_t m_EthNum;
    uint16_t m_Sequence = 0;
};

} // namespace TestSupport
