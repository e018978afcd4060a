/*
 * Opens the ports in the order system, packet, device, then starts the protocol. Each step is
 * checked with a non-fatal expectation, so setup keeps going and the test reports the failure; the
 * destructor stops and closes in reverse, ignoring results.
 */
#include "support/PtpNetPortRig.h"

#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"

#include <gtest/gtest.h>

namespace TestSupport {

PtpNetPortRig::PtpNetPortRig()
{
    EXPECT_EQ(ptp_sys_linux_open(), 0);
    EXPECT_EQ(ptp_net_novu_open(MAC1, MAC2, IP1, IP2), 0);
    EXPECT_EQ(ptp_dev_novu_open(), 0);
    EXPECT_EQ(ptp_net_start(0xE0000181, 319, 320), 0);
}

PtpNetPortRig::~PtpNetPortRig()
{
    (void)ptp_net_stop();
    (void)ptp_dev_novu_close();
    (void)ptp_net_novu_close();
    (void)ptp_sys_linux_close();
}

std::vector<uint8_t> PtpNetPortRig::Message(uint8_t type, uint16_t sequenceId, size_t length)
{
    // For a 44-byte message, bytes 2 and 3 hold 0 and 44 and bytes 34 to 43 hold 34 to 43; a
    // length under 34 cuts the header itself.
    std::vector<uint8_t> m(34, 0);
    m[0] = type;
    m[1] = 2;
    m[2] = static_cast<uint8_t>(length >> 8);
    m[3] = static_cast<uint8_t>(length);
    for (int i = 0; i < 8; ++i) {
        m[20 + i] = static_cast<uint8_t>(CLOCK >> (56 - 8 * i));
    }
    m[29] = 1;
    m[30] = static_cast<uint8_t>(sequenceId >> 8);
    m[31] = static_cast<uint8_t>(sequenceId);
    for (size_t i = 34; i < length; ++i) {
        m.push_back(static_cast<uint8_t>(i));
    }
    m.resize(length);
    return m;
}

bool PtpNetPortRig::Stamped(uint8_t type, uint16_t sequenceId, uint32_t seconds, uint32_t nanoseconds, bool transmit)
{
    // Port number 1 and CLOCK match the source identity that Message writes.
    const PtpDeviceRig::Stamp_t stamp = {type, sequenceId, CLOCK, 1, seconds, nanoseconds};
    return transmit ? m_Device.Transmitted(stamp) : m_Device.Received(stamp);
}

std::vector<uint8_t> PtpNetPortRig::TakeFrame(uint32_t* ethNum)
{
    std::vector<uint8_t> frame(PTP_NET_FRAME_MAX);
    uint16_t length = 0;
    uint32_t port = 0;
    // Only a return of 1 counts as a frame handed out; the reported length trims the full-size
    // buffer.
    if (ptp_net_novu_get_snd_ptp_pkt(frame.data(), &length, &port) != 1) {
        return {};
    }
    frame.resize(length);
    if (ethNum) {
        *ethNum = port;
    }
    return frame;
}

} // namespace TestSupport
