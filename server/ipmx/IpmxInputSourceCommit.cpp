// The receiver's commit pass, the programming of the logic's receive channels, the ST 2022-7
// cache, the switching triggers, the status refresh and the gratuitous ARP. Everything here but
// UpdateStatus and SendGratuitousArp runs under m_Mutex.
#include "ipmx/IpmxInputSource.h"

#include "cmf/Arp.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "hal/IpFpgaHal.h"
#include "hal/St20227FpgaHal.h"
#include "ipmx/IpmxInputSourceLog.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <vector>

namespace {

// Receive entry codes the logic's register map defines, passed with every channel.
constexpr uint32_t RX_CODE_A = 5;
// The same value as RX_CODE_A, passed in the next slot of SetRxDestinationIpAndPort; RX_CODE_C
// goes in the last slot, after the port.
constexpr uint32_t RX_CODE_B = 5;
constexpr uint32_t RX_CODE_C = 1;

// Video switching strobe (bit 31), and the frame-buffer read switch.
constexpr uint32_t VIDEO_SWITCH_REG = 0x9A090;
// Read by TriggerFrmBufRdSwitching. The switch is strobed only when the mode register reads 1 and
// bit 0 of this status register is clear.
constexpr uint32_t FRMBUF_RD_STATUS_REG = 0x971D8;
constexpr uint32_t FRMBUF_RD_MODE_REG = 0x97154;
constexpr uint32_t FRMBUF_RD_SWITCH_REG = 0x97158;
// Written whole to the switch register just before its strobe bit is pulsed.
constexpr uint32_t FRMBUF_RD_SWITCH_DELAY = 20;
constexpr uint32_t STROBE_BIT = 31;

// The arguments of one SetAvDataCache call, in the order they follow the channel number.
struct CacheWords_t {
    bool enable;
    bool bypass;
    uint32_t high;
    uint32_t low;
    uint32_t essence;
};

// ST 2022-7 cache of the video and audio channels: group 0 merges, group 1 bypasses.
const CacheWords_t CACHE_WORDS[2][2] = {
    {{true, false, 0x70000000, 0x7FFF, 1}, {true, false, 0x5F000000, 0x3FF, 0}},
    {{true, true, 0, 0, 1}, {true, true, 0, 0, 0}},
};

// The maps are equal when they hold the same row instances with the same sources. The size test
// must come first, because std::equal reads as many elements of b as a has.
bool SameFilterList(const IpmxInputSource::IpConfig_t& a, const IpmxInputSource::IpConfig_t& b)
{
    return a.igmpFilterList.size() == b.igmpFilterList.size() &&
           std::equal(a.igmpFilterList.begin(), a.igmpFilterList.end(), b.igmpFilterList.begin());
}

// Everything but the state and the connector; clears a pending report request when it differs.
bool Differs(const IpmxInputSource::IpConfig_t& applied, IpmxInputSource::IpConfig_t& desired)
{
    bool differs = applied.streamMode != desired.streamMode || applied.ipAddress != desired.ipAddress ||
                   applied.port != desired.port || applied.vlanId != desired.vlanId ||
                   applied.ifaceName != desired.ifaceName || applied.ifaceIp != desired.ifaceIp ||
                   applied.ifaceMac != desired.ifaceMac;
    // This check is not short-circuited, so a differing report request is cleared on every call.
    // For example, applied 0 and desired 1 forces a reprogram, and the channel is then applied
    // with sendIgmpReport 0.
    if (applied.sendIgmpReport != desired.sendIgmpReport) {
        desired.sendIgmpReport = 0;
        differs = true;
    }
    return differs || applied.igmpFilterMode != desired.igmpFilterMode ||
           applied.igmpSourceFilterMode != desired.igmpSourceFilterMode ||
           applied.sourceIpAddress != desired.sourceIpAddress || !SameFilterList(applied, desired);
}

} // namespace

// The status poll is cancelled for the pass and re-armed after it, so each commit starts a fresh
// 2000 ms period. Only entries marked changed are visited, even when the pass is forced.
void IpmxInputSource::UpdateRx(bool force)
{
    IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s()", "UpdateRx");
    XP::CMutexLocker lock(m_Mutex);
    if (!force && !m_Dirty) {
        return;
    }
    // Cleared before the pass, so a mark set while the pass runs is taken by the next unforced
    // call.
    m_Dirty = false;
    m_StatusEvent.Cancel();
    for (auto& [id, entry] : m_Streams) {
        if (entry.changed) {
            CommitEntry(id, entry, force);
        }
    }
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
}

// The state is computed, not read from the rows. With the output state off, every channel is off.
// Otherwise video follows m_IpGroup and audio follows m_AudioIpGroup, both counted from 1: in AV
// group 1, m_IpGroup 2 enables video and 1 disables it. Data channels stay on.
uint32_t IpmxInputSource::EffectiveState(IpmxCommon::IpmxType_e type) const
{
    if (m_OutputState == ENABLE_OFF) {
        return ENABLE_OFF;
    }
    const uint32_t group = m_AvGroup + 1u;
    switch (type) {
    case IpmxCommon::IPMX_TYPE_VIDEO: return m_IpGroup == group ? ENABLE_ON : ENABLE_OFF;
    case IpmxCommon::IPMX_TYPE_AUDIO: return m_AudioIpGroup == group ? ENABLE_ON : ENABLE_OFF;
    default: return ENABLE_ON;
    }
}

void IpmxInputSource::CommitEntry(unsigned int channelId, StreamConfig_t& entry, bool force)
{
    IpConfig_t& desired = entry.desired;
    const IpConfig_t& applied = entry.applied;
    desired.state = EffectiveState(IpmxCommon::GetIpmxTypeByChannelId(channelId));
    // Compared before Differs runs, because the connector is not among the fields Differs checks.
    const bool connectorChanged = applied.connector != desired.connector;
    // First, since it also settles a pending report request.
    const bool fieldsDiffer = Differs(entry.applied, desired);
    const bool differs = connectorChanged || applied.state != desired.state || fieldsDiffer;
    // Path 2 entries, and entries that neither differ nor are forced, only record desired as
    // applied. Neither the logic nor the socket is touched.
    if (!IsConfigSupported(IpmxCommon::GetPathChnByChannelId(channelId)) || !(differs || force)) {
        entry.applied = desired;
        entry.changed = false;
        return;
    }
    Reprogram(channelId, entry, connectorChanged);
}

// The order matters. The video strobe comes first, then the leave under the old configuration, the
// stop on the old connector, the programming of the new entry and the join. The join must follow
// the leave so that the socket never holds both groups.
void IpmxInputSource::Reprogram(unsigned int channelId, StreamConfig_t& entry, bool connectorChanged)
{
    const auto type = IpmxCommon::GetIpmxTypeByChannelId(channelId);
    const auto path = IpmxCommon::GetPathChnByChannelId(channelId);
    if (type == IpmxCommon::IPMX_TYPE_VIDEO) {
        TriggerSwitching(type);
    }
    SendIgmpLeaveReport(entry.applied);
    // The socket's membership, not the flag last copied, is what the next leave must know.
    entry.desired.igmpJoined = entry.applied.igmpJoined;
    // Before its first commit a channel was on no port, and there is nothing to clear.
    if (connectorChanged && entry.applied.connector != NETWORK_CONNECTOR_NONE) {
        StopIpRxChannel(type, path, entry.applied);
    }
    SetIpRxChannel(type, path, entry.desired);
    SendIgmpJoinReport(entry.desired);
    // Applied takes desired, including the join flag that SendIgmpJoinReport set on it.
    entry.applied = entry.desired;
    entry.changed = false;
}

// Logs the channel, then reports path 2 as unsupported and any path other than 1 or 2 as invalid.
// It does not stop the caller.
void IpmxInputSource::LogChannel(const char* what, const char* function, IpmxCommon::IpmxType_e type,
                                 IpmxCommon::PathChannel_e path, const IpConfig_t& config) const
{
    const std::string typeLabel = IpmxCommon::GetIpmxTypeLabel(type);
    const std::string pathLabel = IpmxCommon::GetPathChannelLabel(path);
    IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s Ip: Inst %s, fpgaChannel %u, %s:%u, ipmxType %s, pathChannel %s",
                     what, m_GroupInst.c_str(), IpmxCommon::GetFpgaRtpChannel(m_AvGroup, type),
                     config.ipAddress.ToString().c_str(), static_cast<unsigned>(config.port), typeLabel.c_str(),
                     pathLabel.c_str());
    if (path == IpmxCommon::PATH_CHANNEL_2) {
        IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s(): ipmxType %s, pathChannel %s is unsupported", function,
                         typeLabel.c_str(), pathLabel.c_str());
    } else if (path != IpmxCommon::PATH_CHANNEL_1) {
        IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s(): ipmxType %s, pathChannel %s is invalid", function,
                         typeLabel.c_str(), pathLabel.c_str());
    }
}

void IpmxInputSource::SetIpRxChannel(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path,
                                     const IpConfig_t& config)
{
    LogChannel("Set", "SetIpRxChannel", type, path, config);
    if (path != IpmxCommon::PATH_CHANNEL_1) {
        return;
    }
    // Audio and data commits notify nobody. Subscribers run with m_Mutex held, before the logic
    // entry is written.
    if (type == IpmxCommon::IPMX_TYPE_VIDEO) {
        m_StreamChanged.Fire();
    }
    // The state holds the value EffectiveState returned, so the entry is enabled only when that
    // value is ENABLE_ON.
    WriteRxEntry(type, config, static_cast<Enable_e>(config.state));
}

void IpmxInputSource::StopIpRxChannel(IpmxCommon::IpmxType_e type, IpmxCommon::PathChannel_e path,
                                      const IpConfig_t& config)
{
    LogChannel("Stop", "StopIpRxChannel", type, path, config);
    if (path != IpmxCommon::PATH_CHANNEL_1) {
        return;
    }
    // The entry is written with the old configuration's address and port and disabled, on the old
    // connector.
    WriteRxEntry(type, config, ENABLE_OFF);
}

void IpmxInputSource::WriteRxEntry(IpmxCommon::IpmxType_e type, const IpConfig_t& config, Enable_e enable)
{
    const uint32_t channel = IpmxCommon::GetFpgaRtpChannel(m_AvGroup, type);
    // Stream mode 2 programs the interface's own address; every other mode programs the stream's
    // address. The same logic channel number is passed as both channel arguments.
    const XP::CIpAddress& address = config.streamMode == 2 ? config.ifaceIp : config.ipAddress;
    (void)m_IpFpgaHal.SetRxDestinationIpAndPort(config.connector, enable, channel, channel, RX_CODE_A, RX_CODE_B,
                                                address, config.port, RX_CODE_C);
}

// Called on each commit of every changed entry, so each commit of a path 2 entry logs one warning.
bool IpmxInputSource::IsConfigSupported(IpmxCommon::PathChannel_e path) const
{
    if (path == IpmxCommon::PATH_CHANNEL_2) {
        IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_WARN, "%s(): pathChannel %s is unsupported", "IsConfigSupported",
                         IpmxCommon::GetPathChannelLabel(path).c_str());
        return false;
    }
    return true;
}

void IpmxInputSource::TriggerSwitching(IpmxCommon::IpmxType_e type)
{
    if (type != IpmxCommon::IPMX_TYPE_VIDEO) {
        return;
    }
    FpgaMemAdapter& window = FpgaMemAdapter::Instance();
    // A pulse: the strobe bit is set and then cleared in consecutive writes.
    window.WriteBitField(VIDEO_SWITCH_REG, STROBE_BIT, true);
    window.WriteBitField(VIDEO_SWITCH_REG, STROBE_BIT, false);
}

void IpmxInputSource::TriggerFrmBufRdSwitching(IpmxCommon::IpmxType_e type)
{
    if (type != IpmxCommon::IPMX_TYPE_VIDEO) {
        return;
    }
    FpgaMemAdapter& window = FpgaMemAdapter::Instance();
    const uint32_t status = window.Read(FRMBUF_RD_STATUS_REG);
    const uint32_t mode = window.Read(FRMBUF_RD_MODE_REG);
    // When the mode is not 1, or status bit 0 is set, nothing is written.
    if (mode == 1 && (status & 1u) == 0) {
        window.Write(FRMBUF_RD_SWITCH_REG, FRMBUF_RD_SWITCH_DELAY);
        window.WriteBitField(FRMBUF_RD_SWITCH_REG, STROBE_BIT, true);
        window.WriteBitField(FRMBUF_RD_SWITCH_REG, STROBE_BIT, false);
    }
}

void IpmxInputSource::UpdateSt20227Config()
{
    // AV group 0 takes the first row and every other group the second. Within a row, index 0 is
    // video and index 1 is audio, matching the types array below.
    const CacheWords_t* words = CACHE_WORDS[m_AvGroup == 0 ? 0 : 1];
    const IpmxCommon::IpmxType_e types[] = {IpmxCommon::IPMX_TYPE_VIDEO, IpmxCommon::IPMX_TYPE_AUDIO};
    for (size_t i = 0; i < 2; ++i) {
        const CacheWords_t& w = words[i];
        (void)m_St20227FpgaHal.SetAvDataCache(IpmxCommon::GetFpgaRtpChannel(m_AvGroup, types[i]), w.enable, w.bypass,
                                              w.high, w.low, w.essence);
    }
}

// What a poll or an announcement needs of a channel, copied under the mutex: the commit
// rewrites the applied texts and addresses on another thread.
struct IpmxInputSource::Snapshot_t {
    // The status row: the group instance, then the path, then the type followed by 1.
    CSF::COid row;
    IpmxCommon::PathChannel_e path;
    NetworkConnector_e connector;
    uint32_t channel;
    // True only for an enabled channel that has an interface address, a name and a valid MAC.
    bool announce;
    XP::CIpAddress ifaceIp;
    std::string ifaceName;
    XP::CMacAddress ifaceMac;
};

// Copies the applied values under the mutex and returns an empty list once closing has begun.
// Callers read registers and send afterwards, without the lock.
std::vector<IpmxInputSource::Snapshot_t> IpmxInputSource::TakeSnapshot() const
{
    std::vector<Snapshot_t> channels;
    XP::CMutexLocker lock(m_Mutex);
    if (m_Closing) {
        return channels;
    }
    for (const auto& [id, entry] : m_Streams) {
        const auto type = IpmxCommon::GetIpmxTypeByChannelId(id);
        const auto path = IpmxCommon::GetPathChnByChannelId(id);
        const IpConfig_t& a = entry.applied;
        // Taken from applied, not desired, so a channel that is not yet committed is announced
        // with its old interface.
        const bool announce =
            a.state == ENABLE_ON && !a.ifaceIp.IsZero() && !a.ifaceName.empty() && a.ifaceMac.IsValid();
        channels.push_back({m_GroupInst + CSF::COid(path) + CSF::COid(type, 1u), path, a.connector,
                            IpmxCommon::GetFpgaRtpChannel(m_AvGroup, type), announce, a.ifaceIp, a.ifaceName,
                            a.ifaceMac});
    }
    return channels;
}

void IpmxInputSource::UpdateStatus()
{
    for (const Snapshot_t& c : TakeSnapshot()) {
        uint32_t connection = 0;
        uint32_t continuity = 0;
        // Registers are read only on path 1; path 2 rows publish 0 for both values.
        if (c.path == IpmxCommon::PATH_CHANNEL_1) {
            connection = m_IpFpgaHal.GetRxConnectionStatus(c.connector, c.channel);
            continuity = m_IpFpgaHal.GetRxContinuityStatus(true, c.channel);
        }
        (void)m_Engine.UpdateVar("ipmxinputConnectionStatus", c.row, std::to_string(connection));
        (void)m_Engine.UpdateVar("ipmxinputContinuityStatus", c.row, std::to_string(continuity));
    }
}

void IpmxInputSource::SubscribeAll()
{
    XP::CMutexLocker lock(m_Mutex);
    // One periodic announcement per receiver: each run announces every enabled channel.
    m_ArpEvent.Cancel();
    m_ArpEvent = m_Schedule.AddEvent([this] { SendGratuitousArp(); }, ARP_PERIOD_MS, true);
}

void IpmxInputSource::UnsubscribeAll()
{
    XP::CMutexLocker lock(m_Mutex);
    m_ArpEvent.Cancel();
}

void IpmxInputSource::SendGratuitousArp()
{
    // Runs on the schedule's thread outside the mutex, one send per announceable channel. Two
    // channels on the same interface send two announcements.
    for (const Snapshot_t& c : TakeSnapshot()) {
        if (c.announce) {
            (void)Cmf::SendGratuitousArp(c.ifaceIp, c.ifaceName, c.ifaceMac);
        }
    }
}
