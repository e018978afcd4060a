#pragma once
// The PTP stack's operating-system, device and packet ports opened on a PtpDeviceRig, as the
// task layer opens them, with the protocol started on 224.0.1.129 (event port 319, general
// port 320); closed again in reverse afterwards. Messages are built with the fields the ports
// read. Frames and messages are taken on the calling thread; one at a time.
#include "ptp_stack/src/arch/ptp_net_novu.h"
#include "support/PtpDeviceRig.h"

#include <cstdint>
#include <vector>

namespace TestSupport {

class PtpNetPortRig {
public:
    static constexpr uint8_t MAC1[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    static constexpr uint8_t MAC2[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    static constexpr uint8_t IP1[4] = {192, 168, 1, 10};
    static constexpr uint8_t IP2[4] = {192, 168, 2, 10};
    static constexpr uint64_t CLOCK = 0x0011223344556677ULL;

    PtpNetPortRig();
    ~PtpNetPortRig();
    PtpNetPortRig(const PtpNetPortRig&) = delete;
    PtpNetPortRig& operator=(const PtpNetPortRig&) = delete;

    // A message of the length (at least 1 byte): type, version 2, messageLength, the source
    // port identity CLOCK/1 and the sequence id where they fit, a counting pattern after the
    // 34-byte header.
    static std::vector<uint8_t> Message(uint8_t type, uint16_t sequenceId, size_t length);
    // Puts the receive or transmit timestamp of such a message into the MAC block's FIFO.
    bool Stamped(uint8_t type, uint16_t sequenceId, uint32_t seconds, uint32_t nanoseconds, bool transmit = false);
    // The next queued frame; empty when the port handed out none.
    std::vector<uint8_t> TakeFrame(uint32_t* ethNum = nullptr);

    PtpDeviceRig& Device() { return m_Device; }

private:
    PtpDeviceRig m_Device;
};

} // namespace TestSupport
