// IS-05 activations reported by the node library, mirrored into the unit: the master enable
// switches a sender's media source (or parks its stream) and parks a disabled receiver, the
// transport legs become the IPMX destinations, and the peer stream the activation connects to
// becomes the last connection of its media (its list row marked, the peer's address kept for
// private control, a receiver's input group switched). The local records follow, so the next
// push to the node carries the same values.
//
// Other components' parameters are written as a management client would (CCsfClient), so
// their owners validate and commit them on their own path; the results are not examined.
#include "nmos/NmosSubsystemController.h"

#include "csf/CCsfClient.h"
#include "csf/CServerDataEngine.h"
#include "nmos/NmosTagKeys.h"
#include "nmos/internal/NmosRecordBuild.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* CLIENT_NAME = "csf.webservice";
constexpr uint32_t CLIENT_TIMEOUT_MS = 240000;
constexpr const char* GROUP_INST = ".0";
constexpr uint32_t PATH_PRIMARY = 1;
constexpr uint32_t MEDIA_VIDEO = 1;
constexpr uint32_t MEDIA_AUDIO = 2;
constexpr uint32_t MEDIA_ANC = 3;
// Lock_e and Enable_e of a peer stream row: the connected stream, and one no longer connected.
constexpr const char* ROW_CONNECTED = "1";
constexpr const char* ROW_RELEASED = "2";
constexpr uint32_t IP_GROUP_FIRST = 1;
constexpr uint32_t IP_GROUP_SECOND = 2;
// The last connections are what the unit reconnects to after a restart: they are saved.
constexpr bool SAVE = true;

// The operation that switches the media source of a sender, by sender instance: the operation
// and the instance it is sent at.
const std::map<std::string, std::pair<std::string, std::string>>& SenderStateTable()
{
    static const std::map<std::string, std::pair<std::string, std::string>> table = {
        {".1.1.1.1", {"videoencodeState", ".1"}},
        {".1.1.2.1", {"st2110outputaudioState", ".1"}},
        {".2.1.1.1", {"videoencodeState", ".2"}},
        {".2.1.2.1", {"audioencodeState", ".1"}},
    };
    return table;
}

bool IsMediaType(uint32_t type)
{
    return type == MEDIA_VIDEO || type == MEDIA_AUDIO || type == MEDIA_ANC;
}

// Enable_e of an activation: 1 enabled, 2 disabled.
uint32_t EnableValue(bool masterEnable)
{
    return masterEnable ? 1 : 2;
}

void SendClientOp(const std::string& label, const CSF::COid& inst, const std::string& value)
{
    (void)CSF::CCsfClient(CLIENT_NAME, CLIENT_TIMEOUT_MS).SendOp(REQUESTER, label, inst, value);
}

// The parameter writes of the mirroring are bracketed like those of any thread the parameter
// server did not create.
class EngineAttach {
public:
    explicit EngineAttach(CSF::CServerDataEngine& engine) : m_Engine(engine) { (void)m_Engine.AttachThread(); }
    ~EngineAttach() { (void)m_Engine.DetachThread(); }
    EngineAttach(const EngineAttach&) = delete;
    EngineAttach& operator=(const EngineAttach&) = delete;

private:
    CSF::CServerDataEngine& m_Engine;
};

// The enable flags of both legs follow the activation's master enable.
template <typename Record>
bool FollowEnable(Record& record, bool masterEnable)
{
    if (record.primary.enabled != masterEnable) {
        record.primary.enabled = masterEnable;
        record.secondary.enabled = masterEnable;
    }
    return true;
}

// The parameters a leg's destination goes to.
struct LegLabels_t {
    const char* address;
    const char* port;
};
constexpr LegLabels_t SENDER_LABELS = {"ipmxoutputDestinationIpAddress", "ipmxoutputDestinationPort"};
constexpr LegLabels_t RECEIVER_LABELS = {"ipmxinputIpAddress", "ipmxinputPort"};

// The leg of the row takes the activation's destination: a primary row the first entry, a
// secondary row the second, which only a status of exactly two entries has. The primary address
// is sent on every status (its owner applies it again); a port, and the secondary address, only
// when they changed.
template <typename Record, typename Leg>
bool FollowLegs(Record& record, const CSF::COid& inst, const std::vector<Leg>& legs, const LegLabels_t& labels)
{
    const bool primary = inst.GetDigitL(1) == PATH_PRIMARY;
    if (legs.empty() || (!primary && legs.size() != 2)) {
        return true;
    }
    const Leg& entry = primary ? legs.front() : legs[1];
    Nmos::ConnectionConfig_t& leg = primary ? record.primary : record.secondary;
    const XP::CIpAddress address(entry.destinationIp);
    if (primary || leg.address != address) {
        leg.address = address;
        SendClientOp(labels.address, inst, entry.destinationIp);
    }
    if (leg.port != entry.destinationPort) {
        leg.port = entry.destinationPort;
        SendClientOp(labels.port, inst, std::to_string(entry.destinationPort));
    }
    return true;
}

} // namespace

void NmosSubsystemController::ReceiveResourceStatus(const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    m_Log.debug("ReceiveResourceStatus");
    EngineAttach attach(*m_DataEngine);
    UpdateEnabledStatus(status);
    UpdateConnectionInfo(status);
    UpdateSdpInfo(status);
}

void NmosSubsystemController::UpdateEnabledStatus(const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    for (const auto& [inst, id] : m_SenderOids) {
        if (id == status.id) {
            UpdateSenderEnabledStatus(CSF::COid(inst), status);
        }
    }
    for (const auto& [inst, id] : m_ReceiverOids) {
        if (id == status.id) {
            UpdateReceiverEnabledStatus(CSF::COid(inst), status);
        }
    }
}

// The enable step has stopped a disabled resource (its media source switched off, or parked): the
// legs of its inactive transport would set it going again, so they are taken only when enabled.
void NmosSubsystemController::UpdateConnectionInfo(const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    for (const auto& [inst, id] : m_SenderOids) {
        if (id != status.id) {
            continue;
        }
        if (status.senderConnections.empty()) {
            SW_LOG_WARN(m_Log, "no sender connection info from nmos operater");
            return;
        }
        if (status.masterEnable) {
            UpdateSenderConnection(CSF::COid(inst), status);
        }
    }
    for (const auto& [inst, id] : m_ReceiverOids) {
        if (id != status.id) {
            continue;
        }
        if (status.receiverConnections.empty()) {
            SW_LOG_WARN(m_Log, "no receiver connection info from nmos operater");
            return;
        }
        if (status.masterEnable) {
            UpdateReceiverConnection(CSF::COid(inst), status);
        }
    }
}

bool NmosSubsystemController::FindPeerStream(const std::string& peerId, bool peerReceivers, std::string& streamKey,
                                             std::string& peerKey) const
{
    // A controller's activation names no peer; no peer stream is without an id.
    if (peerId.empty()) {
        return false;
    }
    for (const auto& [key, device] : m_P2pDevices) {
        for (const Nmos::NmosBroadcaster::StreamInfo_t& stream : peerReceivers ? device.receivers : device.senders) {
            if (stream.id == peerId) {
                streamKey = CSF::COid(stream.id).OidStr();
                peerKey = key;
                return true;
            }
        }
    }
    return false;
}

CSF::COid& NmosSubsystemController::LastConnectOf(uint32_t mediaType)
{
    return mediaType == MEDIA_VIDEO   ? m_LastConnectId
           : mediaType == MEDIA_AUDIO ? m_LastConnectAudioId
                                      : m_LastConnectAncId;
}

const char* NmosSubsystemController::LastConnectParameter(uint32_t mediaType)
{
    return mediaType == MEDIA_VIDEO   ? "nmosLastConnectId"
           : mediaType == MEDIA_AUDIO ? "nmosLastConnectAudioId"
                                      : "nmosLastConnectAncId";
}

std::string NmosSubsystemController::MirrorLastConnect(uint32_t mediaType, bool senderSide,
                                                       const Nmos::NmosBroadcaster::ResourceStatus_t& status,
                                                       uint32_t& inputGroup)
{
    // Under m_PeerMutex, held by the caller from the clearing until the member is stored.
    inputGroup = 0;
    CSF::COid& last = LastConnectOf(mediaType);
    const char* parameter = LastConnectParameter(mediaType);
    if (!senderSide && mediaType == MEDIA_AUDIO) {
        m_AudioPeerIp.clear();
    }
    if (!last.IsEmpty()) {
        EngineAttach attach(*m_DataEngine);
        if (mediaType == MEDIA_VIDEO) {
            (void)m_DataEngine->UpdateVar("nmosdevicestreamStatus", last, ROW_RELEASED);
            (void)m_DataEngine->UpdateVar("nmosdevicestreamConnect", last, ROW_RELEASED);
            std::lock_guard<std::mutex> address(m_PeerAddressLock);
            m_PeerIp.clear();
            m_PeerPort.clear();
        }
        (void)m_DataEngine->UpdateVar(parameter, GROUP_INST, "", SAVE);
    }
    // A disabled resource is connected to nothing.
    if (!status.masterEnable) {
        return "";
    }
    std::string streamKey;
    std::string peerKey;
    if (!FindPeerStream(status.peerId, senderSide, streamKey, peerKey)) {
        // The parameter stays cleared; the member keeps the stream a disconnect still addresses.
        return last.OidStr();
    }
    // The stream is connected: an automatic reconnect of it is done.
    m_PendingReconnects.erase(std::remove(m_PendingReconnects.begin(), m_PendingReconnects.end(), streamKey),
                              m_PendingReconnects.end());
    EngineAttach attach(*m_DataEngine);
    const CSF::COid row(streamKey);
    const CSF::COid deviceRow = CSF::COid::Str2Oid(peerKey, true);
    if (mediaType == MEDIA_VIDEO) {
        (void)m_DataEngine->UpdateVar("nmosdevicestreamStatus", row, ROW_CONNECTED);
        (void)m_DataEngine->UpdateVar("nmosdevicestreamConnect", row, ROW_CONNECTED);
        const std::string ip = GetText("nmosdeviceIp", deviceRow);
        const std::string port = senderSide ? GetText("nmosdevicePort", deviceRow) : std::string();
        std::lock_guard<std::mutex> address(m_PeerAddressLock);
        m_PeerIp = ip;
        if (senderSide) {
            m_PeerPort = port;
        }
    }
    (void)m_DataEngine->UpdateVar(parameter, GROUP_INST, streamKey, SAVE);
    if (!senderSide && mediaType == MEDIA_VIDEO) {
        const bool second = GetUInt("nmosdevicestreamChannel", row) == STREAM_CHANNEL_SECOND;
        inputGroup = second ? IP_GROUP_SECOND : IP_GROUP_FIRST;
        // The peer's port is only needed for private control, which the second channel uses.
        if (second) {
            const std::string port = GetText("nmosdevicePort", deviceRow);
            std::lock_guard<std::mutex> address(m_PeerAddressLock);
            m_PeerPort = port;
        }
    } else if (!senderSide && mediaType == MEDIA_AUDIO) {
        m_AudioPeerIp = GetText("nmosdeviceIp", deviceRow);
        inputGroup = AudioIpGroupOf(peerKey, status.peerId);
    }
    return streamKey;
}

uint32_t NmosSubsystemController::AudioIpGroupOf(const std::string& peerKey, const std::string& streamId) const
{
    const auto peer = m_P2pDevices.find(peerKey);
    if (peer == m_P2pDevices.end()) {
        return IP_GROUP_FIRST;
    }
    const std::string& tag = m_TagsKeyMap.at(TAG_TYPE_STREAM).at(TAG_STREAM_INST);
    const CSF::COid inst(GetValueFromTags(peer->second.tags, streamId, tag, 0));
    return inst.DigitCount() == 4 && inst.GetDigitL(0) == IP_GROUP_SECOND ? IP_GROUP_SECOND : IP_GROUP_FIRST;
}

void NmosSubsystemController::UpdateLastConnect(uint32_t mediaType, bool senderSide,
                                                const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    uint32_t inputGroup = 0;
    {
        XP::CMutexLocker lock(m_PeerMutex);
        LastConnectOf(mediaType) = CSF::COid(MirrorLastConnect(mediaType, senderSide, status, inputGroup));
    }
    // Sent once the peer state is released: the input's owner may take its time.
    if (inputGroup != 0) {
        SendClientOp(mediaType == MEDIA_VIDEO ? "inputselectionIpGroup" : "inputselectionAudioIpGroup", GROUP_INST,
                     std::to_string(inputGroup));
    }
}

bool NmosSubsystemController::FollowMasterEnable(const CSF::COid& inst, bool senderSide,
                                                 const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    const uint32_t type = inst.GetDigitL(2);
    if (!IsMediaType(type)) {
        return true;
    }
    if (inst.GetDigitL(1) != PATH_PRIMARY) {
        return false;
    }
    UpdateLastConnect(type, senderSide, status);
    const std::string record = NmosRecordBuild::RecordOf(inst).OidStr();
    const auto follow = [&](auto& r) { return FollowEnable(r, status.masterEnable); };
    if (senderSide) {
        (void)NmosRecordBuild::WithRecord(m_VideoSenders, m_AudioSenders, m_AncSenders, type, record, follow);
    } else {
        (void)NmosRecordBuild::WithRecord(m_VideoReceivers, m_AudioReceivers, m_AncReceivers, type, record, follow);
    }
    return true;
}

void NmosSubsystemController::UpdateSenderEnabledStatus(const CSF::COid& inst,
                                                        const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    if (!FollowMasterEnable(inst, true, status)) {
        return;
    }
    const uint32_t value = EnableValue(status.masterEnable);
    const auto state = SenderStateTable().find(inst.OidStr());
    if (state != SenderStateTable().end()) {
        m_Log.debug("%s label:%s inst:%s value:%d", "UpdateSenderEnabledStatus", state->second.first.c_str(),
                    state->second.second.c_str(), static_cast<int>(value));
        SendClientOp(state->second.first, state->second.second, std::to_string(value));
    } else if (!status.masterEnable) {
        // A stream without a media-source switch stops by going nowhere.
        SendClientOp("ipmxoutputDestinationIpAddress", inst, PARKED_ADDRESS);
    }
}

void NmosSubsystemController::UpdateReceiverEnabledStatus(const CSF::COid& inst,
                                                          const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    if (!FollowMasterEnable(inst, false, status)) {
        return;
    }
    if (status.masterEnable) {
        if (!status.receiverConnections.empty() && !status.receiverConnections.front().sourceIp.empty()) {
            SendClientOp("ipmxinputSourceIpAddress", inst, status.receiverConnections.front().sourceIp);
        }
    } else {
        SendClientOp("ipmxinputSourceIpAddress", inst, "");
        SendClientOp("ipmxinputIpAddress", inst, PARKED_ADDRESS);
    }
}

void NmosSubsystemController::UpdateSenderConnection(const CSF::COid& inst,
                                                     const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    (void)NmosRecordBuild::WithRecord(
        m_VideoSenders, m_AudioSenders, m_AncSenders, inst.GetDigitL(2), NmosRecordBuild::RecordOf(inst).OidStr(),
        [&](auto& r) { return FollowLegs(r, inst, status.senderConnections, SENDER_LABELS); });
}

void NmosSubsystemController::UpdateReceiverConnection(const CSF::COid& inst,
                                                       const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    (void)NmosRecordBuild::WithRecord(
        m_VideoReceivers, m_AudioReceivers, m_AncReceivers, inst.GetDigitL(2), NmosRecordBuild::RecordOf(inst).OidStr(),
        [&](auto& r) { return FollowLegs(r, inst, status.receiverConnections, RECEIVER_LABELS); });
}
