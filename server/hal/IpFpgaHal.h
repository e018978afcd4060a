#pragma once
// Driver of the logic's network block: per network port the transmit channel table, the
// receive filter table, the mDNS local addresses and the channel connection states; the RTP
// SSRC and pacing of the senders, the receive continuity check and the traffic forwarder
// that bridges two network ports. Every operation writes or reads registers at once and
// holds the register window's lock for its whole sequence, since port and channel selects,
// table strobes and the forwarder word are shared by every caller.
#include "common/NetworkTypes.h"
#include "common/UnitTypes.h"
#include "hal/IMemAdapter.h"
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"

#include <cstdint>

namespace log4cpp {
class Category;
}

// Mode of the traffic forwarder; 0 and 4 are refused.
enum TrafficForwardMode_e : uint32_t {
    TRAFFIC_FORWARD_MODE_NONE = 0,
    TRAFFIC_FORWARD_MODE_1 = 1,
    TRAFFIC_FORWARD_MODE_2 = 2,
    TRAFFIC_FORWARD_MODE_3 = 3,
    TRAFFIC_FORWARD_MODE_INVALID = 4,
};

class IpFpgaHal {
public:
    enum RtpChannelType_e : uint32_t {
        RTP_CHANNEL_VIDEO = 0,
        RTP_CHANNEL_AUDIO = 1,
        RTP_CHANNEL_DATA = 2,
    };

    // Sets the forwarder's remove-local-MAC bit.
    explicit IpFpgaHal(IMemAdapter& memAdapter);
    ~IpFpgaHal();
    IpFpgaHal(const IpFpgaHal&) = delete;
    IpFpgaHal& operator=(const IpFpgaHal&) = delete;

    // Transmit channel table. Channels are taken modulo 8.
    bool SetTxCpuRegister(uint32_t entryAddress, uint32_t word1, uint32_t word2);
    bool SetTxDestinationIp(NetworkConnector_e connector, uint32_t channel, const XP::CIpAddress& address,
                            uint32_t vlanId);
    bool SetTxDestinationPortAndMac(NetworkConnector_e connector, uint32_t channel, uint16_t port,
                                    const XP::CMacAddress& mac);
    bool SetTxSourceIp(NetworkConnector_e connector, uint32_t channel, const XP::CIpAddress& address,
                       uint32_t ipVersion, uint32_t typeOfService);
    bool SetTxSourcePortAndMac(NetworkConnector_e connector, uint32_t channel, uint16_t port,
                               const XP::CMacAddress& mac);

    // Receive filter table of the selected port.
    bool SetRxCpuRegister(uint32_t entry, uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3);
    // word 0 = firstCode | secondCode << 4 | thirdCode << 8 | channel << 12 | enabled << 31.
    bool SetRxDestinationIpAndPort(NetworkConnector_e connector, Enable_e enable, uint32_t entry, uint32_t channel,
                                   uint32_t thirdCode, uint32_t secondCode, const XP::CIpAddress& address,
                                   uint16_t port, uint32_t firstCode);
    void SetRxPort(NetworkConnector_e connector);

    // mDNS filter of a port (port index 0-2).
    bool SetMdnsLocalIp(uint32_t portIndex, const XP::CIpAddress& address);
    bool SetMdnsLocalMac(uint32_t portIndex, const XP::CMacAddress& mac);

    bool SetTxRtpSsrc(RtpChannelType_e type, uint32_t ssrc);
    // Pacing of the senders from two rates in bit/s.
    void SetTxRtpMaxBitrate(uint32_t firstRate, uint32_t secondRate);

    // 1 connected, 2 not connected.
    uint32_t GetTxConnectionStatus(NetworkConnector_e connector, uint32_t channel);
    uint32_t GetRxConnectionStatus(NetworkConnector_e connector, uint32_t channel);
    // 1 continuous (or no valid reading), 2 discontinuity; clear pulses the clear strobe
    // after the read.
    uint32_t GetRxContinuityStatus(bool clear, uint32_t channel);

    // Traffic forwarder between two network ports.
    void SetForwardControlEnable(Enable_e enable);
    void SetForwardControlNics(NetworkConnector_e base, NetworkConnector_e bridged);
    void SetForwardControlMode(TrafficForwardMode_e mode);
    void SetForwardControlRemoveLocalMac();

    // Port of a connector as the transmit entry bits (index << 5) and as the port index.
    uint32_t GetTxPortValue(NetworkConnector_e connector);
    uint32_t GetTranslatePortValue(NetworkConnector_e connector);

private:
    log4cpp::Category& m_Log;
    IMemAdapter& m_MemAdapter;
};
