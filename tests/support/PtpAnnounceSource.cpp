/*
 * Fakes PTP masters for the best-master module: Body lays out an Announce body in wire order, and
 * Send wraps it in a filled header with this source's port identity, sequence number and address
 * and passes it to ptp_bmc_rcv_Announce, returning that handler's result.
 */
#include "support/PtpAnnounceSource.h"

#include "ptp_stack/libptp/src/core/ptp_bmc.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"

#include <algorithm>

namespace TestSupport {

namespace {

// Most significant byte first: Put(b, 0x4E5D, 2) appends 0x4E then 0x5D.
void Put(std::vector<uint8_t>& b, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        b.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

} // namespace

PtpAnnounceSource::PtpAnnounceSource(uint64_t clock, uint16_t port, uint32_t ethNum)
    : m_Clock(clock), m_Port(port), m_EthNum(ethNum)
{
}

std::vector<uint8_t> PtpAnnounceSource::Body(const PtpAnnounceData& d)
{
    // Ten zero bytes, then 2+1+1+1+1+2+1+8+2+1 more, 30 bytes in all, matching Send's default
    // bodyLength.
    std::vector<uint8_t> b(10, 0); // originTimestamp
    Put(b, static_cast<uint16_t>(d.utcOffset), 2);
    b.push_back(0);
    b.push_back(d.priority1);
    b.push_back(static_cast<uint8_t>(d.clockClass));
    b.push_back(d.clockAccuracy);
    Put(b, d.variance, 2);
    b.push_back(d.priority2);
    Put(b, d.grandmaster, 8);
    Put(b, d.stepsRemoved, 2);
    b.push_back(d.timeSource);
    return b;
}

int PtpAnnounceSource::Send(const PtpAnnounceData& data, int domain, uint32_t bodyLength)
{
    std::vector<uint8_t> body = Body(data);
    // A longer bodyLength pads with zeros; a shorter one keeps all 30 bytes but tells the handler
    // fewer.
    body.resize(std::max<size_t>(body.size(), bodyLength));
    ptp_rcv_arg_t arg{};
    arg.header.messageType = 11;
    arg.header.versionPTP = 2;
    // The 34-byte header plus the body: 64 with the default length.
    arg.header.messageLength = static_cast<uint16_t>(34 + bodyLength);
    // A negative domain reads the stack's default data set, so the stack must be open.
    arg.header.domainNumber = static_cast<uint8_t>(domain < 0 ? gp_defaultDS->domainNumber : domain);
    arg.header.flagField = data.flagField;
    arg.header.sourcePortIdentity = Identity();
    // Rises by one per Send and wraps from 65535 to 0.
    arg.header.sequenceId = m_Sequence++;
    arg.body = body.data();
    arg.bodyLength = bodyLength;
    // Bytes 3 and 9 take the clock's low byte, so clocks 1 and 257 give the same sender address.
    const uint8_t address[10] = {192, 168, 1, static_cast<uint8_t>(m_Clock), 0x02, 0, 0, 0, 0, static_cast<uint8_t>(m_Clock)};
    std::copy(address, address + 10, arg.srcAddress);
    arg.ethNum = m_EthNum;
    return ptp_bmc_rcv_Announce(&arg);
}

} // namespace TestSupport
