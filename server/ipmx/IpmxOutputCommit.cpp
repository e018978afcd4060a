// The sender's commit pass, the programming of the logic's transmit channels, the receiver
// monitors and the status refresh. Everything here but UpdateStatus runs under m_Mutex.
#include "ipmx/IpmxOutput.h"

#include "csf/CServerDataEngine.h"
#include "hal/IpFpgaHal.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <vector>

namespace {

// Type of service of the senders of AV group 0: video and data 0x90, audio 0x88. The
// H.264/H.265 group sends without.
constexpr uint32_t TOS_VIDEO_DATA = 0x90;
constexpr uint32_t TOS_AUDIO = 0x88;
constexpr uint32_t IP_VERSION = 4;

// NO_MAC and NO_ADDRESS fill the words of a cleared transmit entry.
const XP::CMacAddress NO_MAC("00:00:00:00:00:00");
const XP::CIpAddress NO_ADDRESS(0u);

// Compares state, stream and address modes, destination and source address and port, and source
// MAC. The connector and interface fields are checked separately, and the gateway, instance text
// and row by neither helper.
bool SameSource(const IpmxOutput::IpConfig_t& a, const IpmxOutput::IpConfig_t& b)
{
    return a.state == b.state && a.streamMode == b.streamMode && a.dstIpAddressMode == b.dstIpAddressMode &&
           a.dstIp == b.dstIp && a.dstPort == b.dstPort && a.srcIp == b.srcIp && a.srcPort == b.srcPort &&
           a.srcMac == b.srcMac;
}

// Compares destination MAC, VLAN id and interface name, address and mask, so a newly learned
// receiver MAC also counts as a difference.
bool SameInterface(const IpmxOutput::IpConfig_t& a, const IpmxOutput::IpConfig_t& b)
{
    return a.dstMac == b.dstMac && a.vlanId == b.vlanId && a.ifaceName == b.ifaceName && a.ifaceIp == b.ifaceIp &&
           a.ifaceMask == b.ifaceMask;
}

} // namespace

void IpmxOutput::UpdateTx(bool force)
{
    XP::CMutexLocker lock(m_Mutex);
    m_Log.debug("%s()", "UpdateTx");
    // Without force the pass runs only after something set m_Pending. Force still commits only
    // entries marked changed, but reprograms them even when nothing differs.
    if (!force && !m_Pending) {
        return;
    }
    m_Pending = false;
    // The status refresh is stopped while channels change and is added again afterwards as a
    // repeating event.
    m_StatusEvent.Cancel();
    for (auto& [id, entry] : m_Streams) {
        if (entry.changed) {
            CommitEntry(id, entry, force);
        }
    }
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
}

void IpmxOutput::CommitEntry(unsigned int channelId, StreamConfig_t& entry, bool force)
{
    IpConfig_t& desired = entry.desired;
    const IpConfig_t& applied = entry.applied;
    // The row's own state never reaches the hardware: the unit's output state decides.
    desired.state = m_OutputState;
    // A connector change alone counts as a difference, because the old port's entry must be
    // cleared.
    const bool connectorChanged = applied.connector != desired.connector;
    bool differs = connectorChanged || !SameSource(applied, desired);
    // A multicast MAC follows from the address, so no monitor is needed. For unicast, the
    // monitor's ARP target is set here and applied by StartReceiverMonitor. The MAC itself arrives
    // later through UpdateIpmxPathDstMacAddress.
    if (desired.dstIp.IsMulticast()) {
        m_Log.debug("%s() destip is multicast", "UpdateTx");
        desired.dstMac = GetMulticastMacAddress(desired.dstIp);
    } else {
        ReceiverMonitor::ReceiverMonitorConfig_t& target = m_Monitors[channelId].config;
        target.interfaceName = desired.ifaceName;
        target.address = GetTransmitDstAddress(desired.ifaceIp, desired.ifaceMask, desired.ifaceGateway, desired.dstIp);
    }
    differs = differs || !SameInterface(applied, desired);
    // Path 2, or no difference without force, adopts desired as applied without touching the
    // hardware. A gateway change alone still reprograms, since the monitor's ARP target may move.
    if (!IsConfigSupported(IpmxCommon::GetPathChnByChannelId(channelId)) ||
        !(desired.ifaceGateway != applied.ifaceGateway || differs || force)) {
        entry.applied = desired;
        entry.changed = false;
        return;
    }
    Reprogram(channelId, entry, connectorChanged);
}

void IpmxOutput::Reprogram(unsigned int channelId, StreamConfig_t& entry, bool connectorChanged)
{
    const auto type = IpmxCommon::GetIpmxTypeByChannelId(channelId);
    const auto path = IpmxCommon::GetPathChnByChannelId(channelId);
    // The monitor must be stopped while applied still holds the old destination, since
    // StopReceiverMonitor decides by applied.dstIp. Reversing these steps would leave the old
    // unicast monitor running.
    StopReceiverMonitor(channelId);
    // Before its first commit a channel was on no port, and there is nothing to clear.
    if (connectorChanged && entry.applied.connector != NETWORK_CONNECTOR_NONE) {
        StopIpTxChannel(type, path, entry.applied);
    }
    entry.applied = entry.desired;
    SetIpTxChannel(type, path, entry.applied);
    StartReceiverMonitor(channelId);
    entry.changed = false;
}

void IpmxOutput::SetIpTxChannel(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path, const IpConfig_t& config)
{
    const std::string typeLabel = IpmxCommon::GetIpmxTypeLabel(type);
    const std::string pathLabel = IpmxCommon::GetPathChannelLabel(path);
    m_Log.debug("%s(): config ipmxType %s, pathChannel %s", "SetIpTxChannel", typeLabel.c_str(), pathLabel.c_str());
    if (path == IpmxCommon::PATH_CHANNEL_2) {
        m_Log.debug("%s(): ipmxType %s, pathChannel %s is unsupported", "SetIpTxChannel", typeLabel.c_str(),
                    pathLabel.c_str());
        return;
    }
    if (path == IpmxCommon::PATH_CHANNEL_UNKNOWN) {
        m_Log.debug("%s(): ipmxType %s, pathChannel %s is invalid", "SetIpTxChannel", typeLabel.c_str(),
                    pathLabel.c_str());
        return;
    }
    if (path != IpmxCommon::PATH_CHANNEL_1) {
        return;
    }
    // The entry is cleared unless the unit's output state is 1 and a destination MAC is known, so
    // a unicast channel stays silent until its receiver answers ARP.
    WriteTxEntry(type, config, config.state == 1 && config.dstMac.IsValid());
    // SSRC and bitrate are set for every path-1 channel reaching here, transmitting or not.
    switch (type) {
    case IpmxCommon::IPMX_TYPE_VIDEO:
        (void)m_IpFpgaHal.SetTxRtpSsrc(IpFpgaHal::RTP_CHANNEL_VIDEO, RTP_SSRC);
        m_IpFpgaHal.SetTxRtpMaxBitrate(GetVcuMaxBitrate(type, path, config), GetVcuMaxBitrate(type, path, config));
        break;
    case IpmxCommon::IPMX_TYPE_AUDIO: (void)m_IpFpgaHal.SetTxRtpSsrc(IpFpgaHal::RTP_CHANNEL_AUDIO, RTP_SSRC); break;
    case IpmxCommon::IPMX_TYPE_DATA: (void)m_IpFpgaHal.SetTxRtpSsrc(IpFpgaHal::RTP_CHANNEL_DATA, RTP_SSRC); break;
    default: break;
    }
}

void IpmxOutput::StopIpTxChannel(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path, const IpConfig_t& config)
{
    const std::string typeLabel = IpmxCommon::GetIpmxTypeLabel(type);
    const std::string pathLabel = IpmxCommon::GetPathChannelLabel(path);
    m_Log.debug("%s(): config ipmxType %s, pathChannel %s", "StopIpTxChannel", typeLabel.c_str(), pathLabel.c_str());
    if (path == IpmxCommon::PATH_CHANNEL_2) {
        m_Log.debug("%s(): ipmxType %s, pathChannel %s is unsupported", "StopIpTxChannel", typeLabel.c_str(),
                    pathLabel.c_str());
        return;
    }
    if (path == IpmxCommon::PATH_CHANNEL_UNKNOWN) {
        m_Log.debug("%s(): ipmxType %s, pathChannel %s is invalid", "StopIpTxChannel", typeLabel.c_str(),
                    pathLabel.c_str());
        return;
    }
    if (path != IpmxCommon::PATH_CHANNEL_1) {
        return;
    }
    WriteTxEntry(type, config, false);
}

// The four words of one transmit entry: the configuration's, or cleared (the VLAN id kept).
void IpmxOutput::WriteTxEntry(IpmxCommon::IpmxType_e type, const IpConfig_t& config, bool transmit)
{
    const NetworkConnector_e nic = config.connector;
    // Only path 1 reaches this point, so the FPGA channel depends just on the AV group and the
    // type.
    const uint32_t channel = IpmxCommon::GetFpgaRtpChannel(m_AvGroup, type);
    if (!transmit) {
        (void)m_IpFpgaHal.SetTxSourceIp(nic, channel, NO_ADDRESS, IP_VERSION, 0);
        (void)m_IpFpgaHal.SetTxSourcePortAndMac(nic, channel, 0, NO_MAC);
        (void)m_IpFpgaHal.SetTxDestinationIp(nic, channel, NO_ADDRESS, config.vlanId);
        (void)m_IpFpgaHal.SetTxDestinationPortAndMac(nic, channel, 0, NO_MAC);
        return;
    }
    const XP::CIpAddress source = config.srcIp.ToUInt32() != 0 ? config.srcIp : GetDefaultIpAddress(nic);
    uint32_t tos = 0;
    // Only AV group 0 marks its packets; the other group sends with type of service 0.
    if (m_AvGroup == 0 && (type == IpmxCommon::IPMX_TYPE_VIDEO || type == IpmxCommon::IPMX_TYPE_DATA)) {
        tos = TOS_VIDEO_DATA;
    } else if (m_AvGroup == 0 && type == IpmxCommon::IPMX_TYPE_AUDIO) {
        tos = TOS_AUDIO;
    }
    (void)m_IpFpgaHal.SetTxSourceIp(nic, channel, source, IP_VERSION, tos);
    (void)m_IpFpgaHal.SetTxSourcePortAndMac(nic, channel, config.srcPort, config.srcMac);
    (void)m_IpFpgaHal.SetTxDestinationIp(nic, channel, config.dstIp, config.vlanId);
    (void)m_IpFpgaHal.SetTxDestinationPortAndMac(nic, channel, config.dstPort, config.dstMac);
}

void IpmxOutput::StopReceiverMonitor(unsigned int channelId)
{
    auto it = m_Streams.find(channelId);
    // Only a channel whose applied destination is unicast has a monitor to stop.
    if (it == m_Streams.end() || !it->second.applied.dstIp.IsUnicast()) {
        return;
    }
    m_Log.debug("%s ipmxType %s, pathChannel %s is unicast", "StopReceiverMonitor", TypeLabel(channelId).c_str(),
                PathLabel(channelId).c_str());
    m_Monitors[channelId].monitor->Stop();
}

void IpmxOutput::StartReceiverMonitor(unsigned int channelId)
{
    auto it = m_Streams.find(channelId);
    if (it == m_Streams.end() || !it->second.applied.dstIp.IsUnicast()) {
        return;
    }
    m_Log.debug("%s ipmxType %s, pathChannel %s is unicast", "StartReceiverMonitor", TypeLabel(channelId).c_str(),
                PathLabel(channelId).c_str());
    ReceiveMonitor_t& entry = m_Monitors[channelId];
    // Each start first hands the monitor the interface name and ARP target that CommitEntry
    // prepared.
    entry.monitor->Configure(entry.config);
    entry.monitor->Start();
}

void IpmxOutput::UpdateIpmxPathDstMacAddress(const XP::CMacAddress& mac, unsigned int channelId)
{
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Streams.find(channelId);
    // Callbacks arriving during destruction, or for an unknown channel id, do nothing.
    if (m_Closing || it == m_Streams.end()) {
        return;
    }
    // An invalid MAC only reports the lost receiver; the last learned MAC stays, so the channel
    // keeps sending to it.
    if (!mac.IsValid()) {
        m_Log.error("%s(): ipmxType %s, pathChannel %s Lost Unicast Receiver.", "UpdateIpmxPathDstMacAddress",
                    TypeLabel(channelId).c_str(), PathLabel(channelId).c_str());
        return;
    }
    // A report for the destination the hardware holds while a client has asked for another
    // one: the answer is the old receiver's, and the next commit restarts the monitor anyway.
    if (it->second.desired.dstIp != it->second.applied.dstIp) {
        return;
    }
    m_Log.debug("%s(): ipmxType %s, pathChannel %s Got new Unicast Receiver IP address %s.",
                "UpdateIpmxPathDstMacAddress", TypeLabel(channelId).c_str(), PathLabel(channelId).c_str(),
                mac.ToString().c_str());
    // The commit runs at once in the monitor's own thread. The re-entrant mutex lets UpdateTx take
    // it again, and Reprogram may stop and restart this same monitor. A MAC equal to the applied
    // one finds no difference and only clears changed.
    it->second.desired.dstMac = mac;
    it->second.changed = true;
    m_Pending = true;
    UpdateTx(false);
}

void IpmxOutput::UpdateStatus()
{
    struct Status_t {
        CSF::COid row;
        NetworkConnector_e connector;
        uint32_t channel;
    };
    std::vector<Status_t> rows;
    {
        XP::CMutexLocker lock(m_Mutex);
        if (m_Closing) {
            return;
        }
        for (const auto& [id, entry] : m_Streams) {
            const auto type = IpmxCommon::GetIpmxTypeByChannelId(id);
            if (IpmxCommon::GetPathChnByChannelId(id) == IpmxCommon::PATH_CHANNEL_1) {
                // The status row is the instance plus ".1.<type>.1"; path-2 rows get no status.
                rows.push_back({m_Inst + CSF::COid(".1." + std::to_string(type) + ".1"), entry.applied.connector,
                                IpmxCommon::GetFpgaRtpChannel(m_AvGroup, type)});
            }
        }
    }
    for (const Status_t& row : rows) {
        const uint32_t status = m_IpFpgaHal.GetTxConnectionStatus(row.connector, row.channel);
        (void)m_Engine.UpdateVar("ipmxoutputConnectionStatus", row.row, std::to_string(status));
    }
}
