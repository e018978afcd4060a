// Peer discovery on the event thread: each report of the node library becomes the peer rows of
// "NmosDevice", the video stream rows of "NmosDeviceStream" and the peer maps, in one pass under
// m_PeerMutex; the streams connected last are reconnected when they come back (and tried again
// until an activation confirms them), and a receiver's
// own IPMX inputs follow the transport of the peer senders it is connected to (both after the
// pass, with the lock released).
#include "nmos/NmosSubsystemController.h"

#include "csf/CCsfClient.h"
#include "csf/CServerDataEngine.h"
#include "nmos/NmosTagKeys.h"
#include "nmos/internal/NmosRecordBuild.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

using DeviceInfo_t = Nmos::NmosBroadcaster::DeviceInfo_t;
using StreamInfo_t = Nmos::NmosBroadcaster::StreamInfo_t;

constexpr const char* GROUP_INST = ".0";
constexpr const char* DEVICE_LIST = "NmosDevice";
constexpr const char* STREAM_LIST = "NmosDeviceStream";
constexpr const char* CLIENT_NAME = "csf.webservice";
// The web-service client used to push input transports waits up to 240 s, which is four minutes.
constexpr uint32_t CLIENT_TIMEOUT_MS = 240000;
constexpr const char* REQUESTER = "csf.server";
// Yes/no columns and tags use the text forms "1" and "2". Any tag value other than "1" is shown as
// "2".
constexpr const char* ENABLED = "1";
constexpr const char* DISABLED = "2";
constexpr const char* STATUS_INSERTED = "2";
constexpr const char* DEFAULT_TRANSPORT_MODE = "1";
constexpr int32_t FORMAT_H26X = 2;
constexpr int32_t FORMAT_JPEG_XS = 4;
constexpr int32_t FORMAT_FIRST_CHANNEL_AUDIO_MIN = 5;
constexpr int32_t FORMAT_FIRST_CHANNEL_AUDIO_MAX = 8;
// A stream's instance tag is used only when it has exactly four digits. The first digit is then
// taken as the channel.
constexpr size_t STREAM_INST_DIGITS = 4;
// The second digit of a receiver oid is its input path. Only primary-path inputs follow a peer's
// transport.
constexpr uint32_t INPUT_PATH_PRIMARY = 1;

// What a peer shows by its counts: its receivers (mode 1), its senders (mode 2) or nothing.
enum PeerMode_e : uint32_t { PEER_MODE_NONE = 0, PEER_MODE_RECEIVERS = 1, PEER_MODE_SENDERS = 2 };

// A peer that reports no senders counts as showing receivers, even when it reports no receivers
// either. A peer with any senders counts as showing senders, including one that also has
// receivers, so its receivers never become stream rows.
PeerMode_e PeerMode(const DeviceInfo_t& peer)
{
    if (peer.senderCount == 0) {
        return PEER_MODE_RECEIVERS;
    }
    if (peer.receiverCount == 0 || (peer.senderCount > 0 && peer.receiverCount > 0)) {
        return PEER_MODE_SENDERS;
    }
    return PEER_MODE_NONE;
}

// A stream id must be dotted digits: it becomes the stream's row instance.
bool ValidStreamId(const std::string& id)
{
    // Any id that parses as a valid, non-empty oid is accepted. Every other id is skipped by
    // KnownStream and NewStream, so it gets no stream row and no entry in the peer maps.
    const CSF::COid inst(id);
    return inst.IsValid() && !inst.IsEmpty();
}

std::string FirstDeviceId(const DeviceInfo_t& peer)
{
    // Peer-level tags such as RS232 support are looked up under this first device id. A peer with
    // no device ids uses an empty id, and its tag lookups then yield "".
    return peer.deviceIds.empty() ? std::string() : peer.deviceIds.front();
}

// A media type the controller knows, or none: other codes are kept out of the enumeration.
Nmos::MediaType_e KnownMediaType(int32_t code)
{
    // The result is stored in each StreamRow_t. ForgetStream removes a database row only for
    // video, so a stream with an unknown media code stored as none leaves no row to remove.
    switch (code) {
    case Nmos::MEDIA_TYPE_VIDEO: return Nmos::MEDIA_TYPE_VIDEO;
    case Nmos::MEDIA_TYPE_AUDIO: return Nmos::MEDIA_TYPE_AUDIO;
    case Nmos::MEDIA_TYPE_ANC: return Nmos::MEDIA_TYPE_ANC;
    default: return Nmos::MEDIA_TYPE_NONE;
    }
}

std::string DeviceTagName(NmosSubsystemController::TagsKey_e key)
{
    return NmosRecordBuild::TagName(NmosSubsystemController::TAG_TYPE_DEVICE, key);
}

std::string StreamTagName(NmosSubsystemController::TagsKey_e key)
{
    return NmosRecordBuild::TagName(NmosSubsystemController::TAG_TYPE_STREAM, key);
}

} // namespace

// One pass over a report: the peers not yet met, the streams known before it that it has not
// listed yet, and the streams to reconnect in the order they were met.
struct NmosSubsystemController::P2pPass_t {
    std::map<std::string, DeviceInfo_t> fresh;
    // Starts as a copy of every known stream row. KnownStream and NewStream strike each stream the
    // report lists, and RemoveStaleStreams drops whatever remains.
    std::map<std::string, StreamRow_t> snapshot;
    std::vector<std::string> reconnect;
};

std::string NmosSubsystemController::GetValueFromTags(const std::map<std::string, std::string>& tags,
                                                      const std::string& resourceId, const std::string& tagName,
                                                      unsigned int index)
{
    // Tags are held per resource id as serialized text. A missing entry, empty text, text that
    // fails to parse, a non-object or a missing tag name all yield "".
    const auto entry = tags.find(resourceId);
    if (entry == tags.end() || entry->second.empty()) {
        return "";
    }
    CSF::CParam parsed;
    if (!parsed.Deserialize(entry->second) || !parsed.IsObject() || !parsed.KeyExists(tagName)) {
        return "";
    }
    const CSF::CParam& member = parsed[tagName];
    // For an array tag, the element at index is returned. Any other value is returned as a whole
    // string, and index is ignored.
    if (member.IsArray()) {
        return member[index].ToString("");
    }
    return member.ToString("");
}

void NmosSubsystemController::ReceiveP2pInfo(const Nmos::NmosBroadcaster::P2pStatus_t& status)
{
    P2pPass_t pass;
    std::vector<InputPush_t> pushes;
    {
        XP::CMutexLocker lock(m_PeerMutex);
        // The report's devices are copied so the passes can strike the peers they meet. Whatever
        // is left in fresh after UpdateKnownPeers is new.
        pass.fresh = status.devices;
        pass.snapshot = m_StreamRows;
        // The order matters. Stale streams are swept before new peers are inserted. A stream that
        // turns up under a peer key not met before is therefore forgotten first and then created
        // anew by NewStream.
        UpdateKnownPeers(pass);
        RemoveStaleStreams(pass);
        InsertNewPeers(pass);
        pushes = ChangedInputTransports();
        // The link ids are refreshed from the peer map just rebuilt, while the peer lock is still
        // held.
        UpdateUsbSubscriptionId();
        UpdateSerialSubscriptionId();
    }
    // The peers' requests and the client operations run with no lock held: a peer that does not
    // answer must not hold up the other threads that read the peer state (the decoder's private
    // control among them).
    ReconnectStreams(pass);
    UpdateP2pInfoToDevice(pushes);
}

CSF::CParam NmosSubsystemController::PeerColumns(const DeviceInfo_t& peer) const
{
    const std::string rs232 =
        GetValueFromTags(peer.tags, FirstDeviceId(peer), DeviceTagName(TAG_DEVICE_SUPPORT_RS232), 0);
    // Every column is text. For example, port 8080 becomes "8080".
    CSF::CParam row = CSF::CParam::MakeObject();
    row["nmosdeviceIp"] = CSF::CParam(peer.ip);
    row["nmosdevicePort"] = CSF::CParam(std::to_string(peer.port));
    row["nmosdeviceName"] = CSF::CParam(peer.name);
    // RS232 support is read from the tags of the peer's first device id.
    row["nmosdeviceSupportRs232"] = CSF::CParam(rs232 == ENABLED ? ENABLED : DISABLED);
    return row;
}

void NmosSubsystemController::UpdateKnownPeers(P2pPass_t& pass)
{
    for (auto known = m_P2pDevices.begin(); known != m_P2pDevices.end();) {
        const std::string key = known->first;
        // The peer key is encoded as the row instance of its "NmosDevice" row. InsertNewPeers uses
        // the same encoding when it creates the row.
        const CSF::COid rowInst = CSF::COid::Str2Oid(key, true);
        const auto fresh = pass.fresh.find(key);
        if (fresh == pass.fresh.end()) {
            // Streams are dropped while the key is still present, before the erase. erase returns
            // the next peer, so the loop continues without incrementing.
            RemovePeerStreams(key);
            known = m_P2pDevices.erase(known);
            (void)m_DataEngine->RemoveRow(DEVICE_LIST, GROUP_INST, rowInst, false);
            continue;
        }
        const DeviceInfo_t& peer = fresh->second;
        const CSF::CParam columns = PeerColumns(peer);
        // Each column of a known peer is written separately to its existing row. No new row is
        // inserted here.
        for (size_t i = 0; i < columns.Length(); ++i) {
            (void)m_DataEngine->UpdateVar(columns.GetKey(i), rowInst, columns[i].ToString(""));
        }
        const PeerMode_e mode = PeerMode(peer);
        (void)m_DataEngine->UpdateVar("nmosdeviceMode", rowInst, std::to_string(mode));
        if (mode == PEER_MODE_RECEIVERS) {
            for (const StreamInfo_t& stream : peer.receivers) {
                KnownStream(pass, key, peer, stream, NMOS_STREAM_TYPE_RECEIVER);
            }
        } else if (mode == PEER_MODE_SENDERS) {
            for (const StreamInfo_t& stream : peer.senders) {
                // Sender transports are recorded before the row pass, so ChangedInputTransports
                // sees this report's addresses.
                if (ValidStreamId(stream.id)) {
                    StoreSenderTransport(stream);
                }
                KnownStream(pass, key, peer, stream, NMOS_STREAM_TYPE_SENDER);
            }
        }
        // The stored peer is replaced before the fresh entry is erased. peer refers into
        // pass.fresh, and erasing first would leave it dangling.
        known->second = peer;
        // Removing the matched peer leaves only unmet peers in pass.fresh for InsertNewPeers.
        pass.fresh.erase(fresh);
        ++known;
    }
}

void NmosSubsystemController::RemovePeerStreams(const std::string& key)
{
    // All stream rows whose first field is this peer key are removed. Their transport info is also
    // forgotten, and so is the peer's sender map.
    m_PeerSenders.erase(key);
    for (auto row = m_StreamRows.begin(); row != m_StreamRows.end();) {
        if (std::get<0>(row->second) != key) {
            ++row;
            continue;
        }
        ForgetStream(row->first, std::get<4>(row->second));
        row = m_StreamRows.erase(row);
    }
}

void NmosSubsystemController::ForgetStream(const std::string& inst, Nmos::MediaType_e mediaType)
{
    // Only video streams get a row in "NmosDeviceStream", so only they have a row to remove.
    if (mediaType == Nmos::MEDIA_TYPE_VIDEO) {
        (void)m_DataEngine->RemoveRow(STREAM_LIST, GROUP_INST, inst, false);
    }
    // The stream's transport info is keyed by the instance text minus its first character. This is
    // the same form StoreSenderTransport uses as its key.
    m_StreamP2pInfo.erase(inst.substr(1));
}

void NmosSubsystemController::KnownStream(P2pPass_t& pass, const std::string& key, const DeviceInfo_t& peer,
                                          const StreamInfo_t& stream, NmosStreamType_e type)
{
    if (!ValidStreamId(stream.id)) {
        return;
    }
    const CSF::COid inst(stream.id);
    // A stream with no row yet is treated as new, even under a known peer. Such a stream gets a
    // row, a channel and possibly a reconnect.
    if (m_StreamRows.count(inst.OidStr()) == 0) {
        NewStream(pass, key, peer, stream, type);
        return;
    }
    // For a known stream, only video rows are refreshed. Known audio and ancillary streams only
    // keep their entry.
    if (stream.mediaType == Nmos::MEDIA_TYPE_VIDEO) {
        UpdateVideoStreamDb(peer, stream);
    }
    pass.snapshot.erase(inst.OidStr());
}

void NmosSubsystemController::RemoveStaleStreams(P2pPass_t& pass)
{
    for (const auto& [inst, entry] : pass.snapshot) {
        const auto row = m_StreamRows.find(inst);
        // A stream already removed with its vanished peer is no longer in m_StreamRows and is
        // skipped.
        if (row == m_StreamRows.end()) {
            continue;
        }
        ForgetStream(inst, std::get<4>(row->second));
        m_StreamRows.erase(row);
    }
}

void NmosSubsystemController::InsertNewPeers(P2pPass_t& pass)
{
    for (const auto& [key, peer] : pass.fresh) {
        // An empty key encodes as ".0", the unit's own row: such a peer cannot be shown.
        if (key.empty()) {
            continue;
        }
        // The peer is stored before its streams are inserted. The "NmosDevice" row itself is
        // inserted last, with its mode column added.
        m_P2pDevices[key] = peer;
        CSF::CParam row = PeerColumns(peer);
        const PeerMode_e mode = PeerMode(peer);
        if (mode == PEER_MODE_RECEIVERS) {
            for (const StreamInfo_t& stream : peer.receivers) {
                NewStream(pass, key, peer, stream, NMOS_STREAM_TYPE_RECEIVER);
            }
        } else if (mode == PEER_MODE_SENDERS) {
            for (const StreamInfo_t& stream : peer.senders) {
                if (ValidStreamId(stream.id)) {
                    StoreSenderTransport(stream);
                }
                NewStream(pass, key, peer, stream, NMOS_STREAM_TYPE_SENDER);
            }
        }
        row["nmosdeviceMode"] = CSF::CParam(std::to_string(mode));
        (void)m_DataEngine->InsertRow(DEVICE_LIST, GROUP_INST, CSF::COid::Str2Oid(key, true), row, CSF::CParam(),
                                      CSF::CParam());
    }
    // Emptying fresh leaves the pass holding only its snapshot and reconnect list.
    pass.fresh.clear();
}

void NmosSubsystemController::NewStream(P2pPass_t& pass, const std::string& key, const DeviceInfo_t& peer,
                                        const StreamInfo_t& stream, NmosStreamType_e type)
{
    if (!ValidStreamId(stream.id)) {
        return;
    }
    const CSF::COid inst(stream.id);
    StreamChannel_e channel = STREAM_CHANNEL_NONE;
    // Each inserter sets the channel and may queue the stream for reconnection. Other media types
    // keep the channel at none.
    switch (stream.mediaType) {
    case Nmos::MEDIA_TYPE_VIDEO: InsertVideoStreamToDb(key, peer, stream, type, channel, pass.reconnect); break;
    case Nmos::MEDIA_TYPE_AUDIO: InsertAudioStream(peer, stream, channel, pass.reconnect); break;
    case Nmos::MEDIA_TYPE_ANC: InsertAncStream(peer, stream, channel, pass.reconnect); break;
    default: break;
    }
    // The record key is an oid of the channel followed by the media type. A later stream of the
    // same device with the same channel and media overwrites the earlier stream id.
    const std::string recordKey = CSF::COid(channel, static_cast<uint32_t>(stream.mediaType)).OidStr();
    m_PeerSenders[key][stream.deviceId][recordKey] = stream.id;
    m_StreamRows[inst.OidStr()] = StreamRow_t(key, type, channel, stream.deviceId, KnownMediaType(stream.mediaType));
    // Met in this report, so never stale in it (it may have left a peer that went).
    pass.snapshot.erase(inst.OidStr());
}

void NmosSubsystemController::StoreSenderTransport(const StreamInfo_t& stream)
{
    if (stream.transports.empty()) {
        return;
    }
    // Only the first transport counts. Its port is kept as text, so 5004 becomes "5004".
    const Nmos::NmosBroadcaster::TransportParam_t& transport = stream.transports.front();
    const std::string port = std::to_string(transport.destinationPort);
    const auto stored = m_StreamP2pInfo.find(stream.id);
    const bool same =
        stored != m_StreamP2pInfo.end() && stored->second.ip == transport.destinationIp && stored->second.port == port;
    StreamP2pInfo_t& info = m_StreamP2pInfo[stream.id];
    info.ip = transport.destinationIp;
    info.port = port;
    // The flag is set when no info was stored or the address or port differs. A repeat report with
    // the same address clears it.
    info.changed = !same;
}

StreamChannel_e NmosSubsystemController::ChannelFromTag(const DeviceInfo_t& peer, const StreamInfo_t& stream,
                                                        StreamChannel_e channel) const
{
    // If a stream's instance tag reads as four digits, its first digit overrides the passed
    // channel. With no usable tag, the passed channel is kept.
    const CSF::COid tag(GetValueFromTags(peer.tags, stream.id, StreamTagName(TAG_STREAM_INST), 0));
    if (tag.IsValid() && tag.DigitCount() == STREAM_INST_DIGITS) {
        return static_cast<StreamChannel_e>(tag.GetDigitL(0));
    }
    return channel;
}

std::string NmosSubsystemController::StreamTransportMode(const DeviceInfo_t& peer, const StreamInfo_t& stream) const
{
    const std::string mode = GetValueFromTags(peer.tags, stream.id, StreamTagName(TAG_STREAM_MODE), 0);
    // A stream with no mode tag, or an empty one, gets transport mode "1".
    return mode.empty() ? DEFAULT_TRANSPORT_MODE : mode;
}

std::string NmosSubsystemController::JpegXsName(const DeviceInfo_t& peer) const
{
    return peer.name + "-JXS";
}

std::string NmosSubsystemController::H26xName(const DeviceInfo_t& peer, const StreamInfo_t& stream) const
{
    // The name comes from the nmos-name tag of the stream's own device id. If that tag is missing,
    // the name is just "-H.26x".
    return GetValueFromTags(peer.tags, stream.deviceId, DeviceTagName(TAG_DEVICE_NMOS_NAME), 0) + "-H.26x";
}

std::string NmosSubsystemController::KvmSupport(const DeviceInfo_t& peer, const StreamInfo_t& stream) const
{
    const std::string kvm = GetValueFromTags(peer.tags, stream.deviceId, DeviceTagName(TAG_DEVICE_SUPPORT_KVM), 0);
    // Any value other than "1", including a missing tag, gives "2".
    return kvm == ENABLED ? ENABLED : DISABLED;
}

void NmosSubsystemController::InsertVideoStreamToDb(const std::string&, const DeviceInfo_t& peer,
                                                    const StreamInfo_t& stream, NmosStreamType_e type,
                                                    StreamChannel_e& channel, std::vector<std::string>& reconnect)
{
    const std::string mode = StreamTransportMode(peer, stream);
    channel = ChannelFromTag(peer, stream, channel);
    // No row is inserted for a non-video stream, or for an untagged stream that is neither H.26x
    // nor JPEG XS. NewStream still records such a stream, on the second channel.
    if (stream.mediaType != Nmos::MEDIA_TYPE_VIDEO ||
        (channel == STREAM_CHANNEL_NONE && stream.format != FORMAT_H26X && stream.format != FORMAT_JPEG_XS)) {
        channel = STREAM_CHANNEL_SECOND;
        return;
    }
    CSF::CParam row = CSF::CParam::MakeObject();
    row["nmosdevicestreamStatus"] = CSF::CParam(STATUS_INSERTED);
    // The format is tested first: a JPEG XS stream is on the first channel whatever its tag says.
    if (stream.format == FORMAT_JPEG_XS || channel == STREAM_CHANNEL_FIRST) {
        row["nmosdevicestreamName"] = CSF::CParam(JpegXsName(peer));
        channel = STREAM_CHANNEL_FIRST;
    } else if (channel == STREAM_CHANNEL_SECOND || stream.format == FORMAT_H26X) {
        row["nmosdevicestreamName"] = CSF::CParam(H26xName(peer, stream));
        channel = STREAM_CHANNEL_SECOND;
    }
    row["nmosdevicestreamTransportMode"] = CSF::CParam(mode);
    // Address columns are set only when the sender lists a transport.
    if (!stream.transports.empty()) {
        const Nmos::NmosBroadcaster::TransportParam_t& transport = stream.transports.front();
        row["nmosdevicestreamIp"] = CSF::CParam(transport.destinationIp);
        row["nmosdevicestreamPort"] = CSF::CParam(std::to_string(transport.destinationPort));
        row["nmosdevicestreamMacAddress"] = CSF::CParam(transport.macAddress);
    }
    row["nmosdevicestreamType"] = CSF::CParam(std::to_string(type));
    row["nmosdevicestreamChannel"] = CSF::CParam(std::to_string(channel));
    row["nmosdevicestreamUnicastIp"] = CSF::CParam(peer.ip);
    row["nmosdevicestreamKvmSupport"] = CSF::CParam(KvmSupport(peer, stream));
    const CSF::COid inst(stream.id);
    (void)m_DataEngine->InsertRow(STREAM_LIST, GROUP_INST, inst, row, CSF::CParam(), CSF::CParam());
    // The video stream connected last has come back. It is queued for reconnection, and its peer
    // address is saved under m_PeerAddressLock, which ChangedInputTransports also takes.
    if (inst == m_LastConnectId) {
        reconnect.push_back(m_LastConnectId.OidStr());
        std::lock_guard<std::mutex> address(m_PeerAddressLock);
        m_PeerIp = peer.ip;
    }
}

void NmosSubsystemController::UpdateVideoStreamDb(const DeviceInfo_t& peer, const StreamInfo_t& stream)
{
    const CSF::COid inst(stream.id);
    const std::string mode = StreamTransportMode(peer, stream);
    const CSF::COid tag(GetValueFromTags(peer.tags, stream.id, StreamTagName(TAG_STREAM_INST), 0));
    const bool tagged = tag.IsValid() && tag.DigitCount() == STREAM_INST_DIGITS;
    // The same naming rules as insertion apply, but the channel column is not rewritten. The MAC
    // address is not rewritten either; both keep their inserted values.
    const uint32_t digit = tagged ? tag.GetDigitL(0) : STREAM_CHANNEL_NONE;
    std::string name;
    if (stream.format == FORMAT_JPEG_XS || digit == STREAM_CHANNEL_FIRST) {
        name = JpegXsName(peer);
    } else if (digit == STREAM_CHANNEL_SECOND || stream.format == FORMAT_H26X) {
        name = H26xName(peer, stream);
    }
    // If no rule picks a name, the row keeps the name it had.
    if (!name.empty()) {
        (void)m_DataEngine->UpdateVar("nmosdevicestreamName", inst, name);
    }
    (void)m_DataEngine->UpdateVar("nmosdevicestreamTransportMode", inst, mode);
    if (!stream.transports.empty()) {
        const Nmos::NmosBroadcaster::TransportParam_t& transport = stream.transports.front();
        (void)m_DataEngine->UpdateVar("nmosdevicestreamIp", inst, transport.destinationIp);
        (void)m_DataEngine->UpdateVar("nmosdevicestreamPort", inst, std::to_string(transport.destinationPort));
    }
    (void)m_DataEngine->UpdateVar("nmosdevicestreamUnicastIp", inst, peer.ip);
    (void)m_DataEngine->UpdateVar("nmosdevicestreamKvmSupport", inst, KvmSupport(peer, stream));
}

void NmosSubsystemController::InsertAudioStream(const DeviceInfo_t& peer, const StreamInfo_t& stream,
                                                StreamChannel_e& channel, std::vector<std::string>& reconnect)
{
    // The reconnect check comes before the channel is chosen, so it does not depend on the tags.
    if (CSF::COid(stream.id) == m_LastConnectAudioId) {
        reconnect.push_back(m_LastConnectAudioId.OidStr());
        m_AudioPeerIp = peer.ip;
    }
    channel = ChannelFromTag(peer, stream, channel);
    if (stream.mediaType != Nmos::MEDIA_TYPE_AUDIO) {
        channel = STREAM_CHANNEL_SECOND;
    } else if (channel == STREAM_CHANNEL_NONE) {
        // An untagged audio stream goes to the first channel when its format code is 5 to 8. For
        // example, format 6 goes to the first channel and format 2 to the second.
        const bool firstChannel =
            stream.format >= FORMAT_FIRST_CHANNEL_AUDIO_MIN && stream.format <= FORMAT_FIRST_CHANNEL_AUDIO_MAX;
        channel = firstChannel ? STREAM_CHANNEL_FIRST : STREAM_CHANNEL_SECOND;
    }
}

void NmosSubsystemController::InsertAncStream(const DeviceInfo_t& peer, const StreamInfo_t& stream,
                                              StreamChannel_e& channel, std::vector<std::string>& reconnect)
{
    // No peer address is stored for ancillary data. ChangedInputTransports looks it up from the
    // peer key of the stream's row.
    if (CSF::COid(stream.id) == m_LastConnectAncId) {
        reconnect.push_back(m_LastConnectAncId.OidStr());
    }
    channel = ChannelFromTag(peer, stream, channel);
    // An untagged ancillary stream always goes to the second channel.
    if (stream.mediaType != Nmos::MEDIA_TYPE_ANC || channel == STREAM_CHANNEL_NONE) {
        channel = STREAM_CHANNEL_SECOND;
    }
}

// The rows show connected once the activation that connects them comes (…Status.cpp): an attempt
// can fail, a peer's API not being up yet after its restart, and is then tried again.
void NmosSubsystemController::ReconnectStreams(const P2pPass_t& pass)
{
    if (pass.reconnect.empty()) {
        return;
    }
    for (const std::string& inst : pass.reconnect) {
        // A stream already waiting for confirmation is not added twice to m_PendingReconnects.
        if (std::find(m_PendingReconnects.begin(), m_PendingReconnects.end(), inst) == m_PendingReconnects.end()) {
            m_PendingReconnects.push_back(inst);
        }
    }
    // A stream that comes back resets the retry delay to its first value before the immediate
    // attempts.
    m_ReconnectDelayMs = RECONNECT_FIRST_RETRY_MS;
    for (const std::string& inst : pass.reconnect) {
        SW_LOG_DEBUG(m_Log, "reconnect %s", inst.c_str());
        // One attempt is made per stream queued in this report. Then a retry is scheduled.
        ConnectToSingleStream(inst, false);
    }
    ScheduleReconnectRetry();
}

std::vector<NmosSubsystemController::InputPush_t> NmosSubsystemController::ChangedInputTransports()
{
    std::vector<InputPush_t> pushes;
    // A transmitter has no IPMX inputs to follow peers, so it pushes nothing.
    if (GetUInt("unitMode", GROUP_INST) == UNIT_MODE_TRANSMITTER) {
        return pushes;
    }
    // Per media type (1 video, 2 audio, 3 ancillary data): the last connected stream's key and
    // channel, the channel 0 when it is not among the known streams.
    struct Connected_t {
        std::string stream;
        uint32_t channel = STREAM_CHANNEL_NONE;
        std::string peerIp;
    };
    const CSF::COid* last[] = {&m_LastConnectId, &m_LastConnectAudioId, &m_LastConnectAncId};
    Connected_t connected[3];
    for (size_t i = 0; i < 3; ++i) {
        const auto row = m_StreamRows.find(last[i]->OidStr());
        if (row != m_StreamRows.end()) {
            // The key drops the instance's first character to match the keys in m_StreamP2pInfo.
            connected[i].stream = row->first.substr(1);
            connected[i].channel = std::get<2>(row->second);
        }
    }
    {
        std::lock_guard<std::mutex> address(m_PeerAddressLock);
        connected[0].peerIp = m_PeerIp;
    }
    connected[1].peerIp = m_AudioPeerIp;
    const auto ancRow = m_StreamRows.find(m_LastConnectAncId.OidStr());
    if (ancRow != m_StreamRows.end()) {
        const auto ancPeer = m_P2pDevices.find(std::get<0>(ancRow->second));
        connected[2].peerIp = ancPeer != m_P2pDevices.end() ? ancPeer->second.ip : std::string();
    }
    for (const auto& [text, receiverId] : m_ReceiverOids) {
        const CSF::COid inst(text);
        const uint32_t group = inst.GetDigitL(0);
        const uint32_t media = inst.GetDigitL(2);
        // Receiver oids read as group, path and media. For example, an oid with digits 2, 1, 1 is
        // a primary video input in group 2.
        if (inst.GetDigitL(1) != INPUT_PATH_PRIMARY || media < Nmos::MEDIA_TYPE_VIDEO || media > Nmos::MEDIA_TYPE_ANC) {
            continue;
        }
        // The media digit 1 to 3 indexes the connected array, which is ordered video, audio,
        // ancillary.
        const Connected_t& link = connected[media - 1];
        const auto info = m_StreamP2pInfo.find(link.stream);
        // An input is pushed only when its group equals the channel of the last stream connected
        // for that media. That stream's transport must also be marked changed.
        if (group != link.channel || info == m_StreamP2pInfo.end() || !info->second.changed) {
            continue;
        }
        // The flag is cleared under the peer lock when the push is queued. Each change is queued
        // once, whatever the later ops return.
        info->second.changed = false;
        pushes.push_back(InputPush_t{inst, link.peerIp, info->second});
    }
    return pushes;
}

void NmosSubsystemController::UpdateP2pInfoToDevice(const std::vector<InputPush_t>& pushes)
{
    // No client is opened when nothing changed.
    if (pushes.empty()) {
        return;
    }
    // One client carries every push in this report.
    CSF::CCsfClient client(CLIENT_NAME, CLIENT_TIMEOUT_MS);
    for (const InputPush_t& push : pushes) {
        PushInputTransport(client, push.inst, push.peerIp, push.info);
    }
}

void NmosSubsystemController::PushInputTransport(CSF::CCsfClient& client, const CSF::COid& inst,
                                                 const std::string& peerIp, const StreamP2pInfo_t& info)
{
    const std::string address = GetText("ipmxinputIpAddress", inst);
    const std::string port = GetText("ipmxinputPort", inst);
    const std::string source = GetText("ipmxinputSourceIpAddress", inst);
    // Only values that are non-empty and differ from the input's current setting are sent. For
    // example, a port "5004" already set sends nothing.
    if (!peerIp.empty() && peerIp != source) {
        (void)client.SendOp(REQUESTER, "ipmxinputSourceIpAddress", inst, peerIp);
    }
    if (!info.ip.empty() && info.ip != address) {
        (void)client.SendOp(REQUESTER, "ipmxinputIpAddress", inst, info.ip);
    }
    if (!info.port.empty() && info.port != port) {
        (void)client.SendOp(REQUESTER, "ipmxinputPort", inst, info.port);
    }
}
