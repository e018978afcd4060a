// Connections to peer streams: a user's request on a NmosDeviceStream row, or peer discovery's
// reconnection, becomes the node library's peer-connection calls, which connect a local
// receiver to a peer's sender or a local sender to a peer's receiver. Which streams end up
// connected is learned from the activations the library reports (…Status.cpp), so an automatic
// reconnect is tried again, with a growing delay, until one confirms it; nothing here writes a
// parameter.
#include "nmos/NmosSubsystemController.h"

#include "nmos/NmosTagKeys.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <map>
#include <string>

namespace {

constexpr uint32_t MEDIA_VIDEO = 1;
constexpr uint32_t MEDIA_AUDIO = 2;
constexpr uint32_t MEDIA_ANC = 3;
// IpStreamMode_e 2: the peer receiver takes a unicast stream, the only kind a local sender is
// pointed at on its own.
constexpr int64_t STREAM_MODE_UNICAST = 2;

// The id of the local record of a media type at the record instance; "" when there is none.
template <typename Record>
std::string RecordId(const std::map<std::string, Record>& records, const std::string& key)
{
    const auto it = records.find(key);
    return it == records.end() ? std::string() : it->second.id;
}

} // namespace

std::string NmosSubsystemController::LocalResourceId(bool receiver, uint32_t mediaType, const std::string& record) const
{
    switch (mediaType) {
    case MEDIA_VIDEO: return receiver ? RecordId(m_VideoReceivers, record) : RecordId(m_VideoSenders, record);
    case MEDIA_AUDIO: return receiver ? RecordId(m_AudioReceivers, record) : RecordId(m_AudioSenders, record);
    case MEDIA_ANC: return receiver ? RecordId(m_AncReceivers, record) : RecordId(m_AncSenders, record);
    default: return "";
    }
}

void NmosSubsystemController::RunPeerCalls(const PeerCalls_t& calls)
{
    for (const auto& call : calls) {
        call();
    }
}

void NmosSubsystemController::ConnectToAllStreams(const std::string& peer, bool userRequest)
{
    PeerCalls_t calls;
    {
        XP::CMutexLocker lock(m_PeerMutex);
        calls = AllStreamsCalls(peer, userRequest);
    }
    // Each call may wait on the peer for seconds: no lock is held meanwhile.
    RunPeerCalls(calls);
}

NmosSubsystemController::PeerCalls_t NmosSubsystemController::AllStreamsCalls(const std::string& peer, bool userRequest)
{
    PeerCalls_t calls;
    const auto row = m_StreamRows.find(peer);
    if (row == m_StreamRows.end()) {
        return calls;
    }
    const auto& [peerKey, streamType, channel, deviceId, mediaType] = row->second;
    m_Log.debug("Connect peer %s, streamType %d, channel %d", peerKey.c_str(), static_cast<int>(streamType),
                static_cast<int>(channel));
    const auto peerStreams = m_PeerSenders.find(peerKey);
    if (peerStreams == m_PeerSenders.end()) {
        return calls;
    }
    const auto device = peerStreams->second.find(deviceId);
    if (device == peerStreams->second.end()) {
        return calls;
    }
    // Every medium of the peer device and channel, whatever medium the row itself is.
    for (const uint32_t media : {MEDIA_VIDEO, MEDIA_AUDIO, MEDIA_ANC}) {
        const std::string record = CSF::COid(channel, media).OidStr();
        const auto stream = device->second.find(record);
        if (stream == device->second.end()) {
            continue;
        }
        if (streamType == NMOS_STREAM_TYPE_SENDER) {
            const std::string local = LocalResourceId(true, media, record);
            if (!local.empty()) {
                calls.push_back([this, key = peerKey, id = stream->second, local, userRequest] {
                    m_NmosConfigurator.ConnectToPeerSender(key, id, local, userRequest);
                });
            }
        } else if (streamType == NMOS_STREAM_TYPE_RECEIVER) {
            const std::string local = LocalResourceId(false, media, record);
            if (!local.empty()) {
                calls.push_back([this, key = peerKey, id = stream->second, local] {
                    m_NmosConfigurator.ConnectToPeerReceiver(key, id, local);
                });
            }
        }
    }
    return calls;
}

void NmosSubsystemController::ConnectToSingleStream(const std::string& peer, bool userRequest)
{
    PeerCalls_t calls;
    {
        XP::CMutexLocker lock(m_PeerMutex);
        calls = SingleStreamCalls(peer, userRequest);
    }
    RunPeerCalls(calls);
}

NmosSubsystemController::PeerCalls_t NmosSubsystemController::SingleStreamCalls(const std::string& peer,
                                                                                bool userRequest)
{
    PeerCalls_t calls;
    const auto row = m_StreamRows.find(peer);
    if (row == m_StreamRows.end()) {
        return calls;
    }
    const auto& [peerKey, streamType, channel, deviceId, mediaType] = row->second;
    const std::string streamId = peer.empty() ? std::string() : peer.substr(1);
    m_Log.debug("Connect peer %s, streamId %s, streamType %d, channel %d", peerKey.c_str(), streamId.c_str(),
                static_cast<int>(streamType), static_cast<int>(channel));
    const uint32_t media = mediaType;
    const std::string record = CSF::COid(channel, media).OidStr();
    if (streamType == NMOS_STREAM_TYPE_SENDER) {
        const std::string local = LocalResourceId(true, media, record);
        if (!local.empty()) {
            calls.push_back([this, key = peerKey, streamId, local, userRequest] {
                m_NmosConfigurator.ConnectToPeerSender(key, streamId, local, userRequest);
            });
        }
    } else if (streamType == NMOS_STREAM_TYPE_RECEIVER && PeerTakesUnicast(peerKey, streamId)) {
        const std::string local = LocalResourceId(false, media, record);
        if (!local.empty()) {
            calls.push_back([this, key = peerKey, streamId, local] {
                m_NmosConfigurator.ConnectToPeerReceiver(key, streamId, local);
            });
        }
    }
    return calls;
}

bool NmosSubsystemController::PeerTakesUnicast(const std::string& peerKey, const std::string& streamId) const
{
    const auto device = m_P2pDevices.find(peerKey);
    if (device == m_P2pDevices.end()) {
        return true;
    }
    const std::string& tag = m_TagsKeyMap.at(TAG_TYPE_STREAM).at(TAG_STREAM_MODE);
    const std::string mode = GetValueFromTags(device->second.tags, streamId, tag, 0);
    return SettingNumber(mode.empty() ? "1" : mode) == STREAM_MODE_UNICAST;
}

void NmosSubsystemController::DisconnectStream(const std::string& peer)
{
    PeerCalls_t calls;
    {
        XP::CMutexLocker lock(m_PeerMutex);
        const auto row = m_StreamRows.find(peer);
        if (row == m_StreamRows.end()) {
            return;
        }
        const auto& [peerKey, streamType, channel, deviceId, mediaType] = row->second;
        m_Log.debug("Disconnect peer %s, streamType %d, channel %d", peerKey.c_str(), static_cast<int>(streamType),
                    static_cast<int>(channel));
        const std::string record = CSF::COid(channel, static_cast<uint32_t>(mediaType)).OidStr();
        const bool sender = streamType == NMOS_STREAM_TYPE_SENDER;
        if (sender || streamType == NMOS_STREAM_TYPE_RECEIVER) {
            const std::string local = LocalResourceId(sender, mediaType, record);
            if (!local.empty()) {
                calls.push_back([this, sender, local] {
                    if (sender) {
                        m_NmosConfigurator.DisconnectToPeerSender(local);
                    } else {
                        m_NmosConfigurator.DisconnectToPeerReceiver(local);
                    }
                });
            }
        }
    }
    // Disconnecting a local sender also asks the peer receiver it feeds.
    RunPeerCalls(calls);
}

void NmosSubsystemController::DisconnectAllStreams()
{
    // The members change only on this thread; each disconnect takes the peer lock itself.
    const std::string video = m_LastConnectId.OidStr();
    const std::string audio = m_LastConnectAudioId.OidStr();
    const std::string anc = m_LastConnectAncId.OidStr();
    DisconnectStream(video);
    DisconnectStream(audio);
    DisconnectStream(anc);
}

void NmosSubsystemController::ScheduleReconnectRetry()
{
    std::lock_guard<std::mutex> lock(m_ReconnectLock);
    m_ReconnectRetryEvent.Cancel();
    if (m_ReconnectStopped || m_PendingReconnects.empty()) {
        return;
    }
    m_ReconnectRetryEvent = m_Schedule.AddEvent(
        XP::CFunctor<void()>(this, &NmosSubsystemController::InsertReconnectRetryEvent), m_ReconnectDelayMs, false);
}

void NmosSubsystemController::InsertReconnectRetryEvent()
{
    NmosEvent_t event;
    event.type = EVENT_RECONNECT_RETRY;
    InsertNmosEvent(event);
}

void NmosSubsystemController::RetryReconnects()
{
    {
        // A stream whose peer went is reconnected when discovery meets it again.
        XP::CMutexLocker lock(m_PeerMutex);
        m_PendingReconnects.erase(std::remove_if(m_PendingReconnects.begin(), m_PendingReconnects.end(),
                                                 [this](const std::string& inst) { return !m_StreamRows.count(inst); }),
                                  m_PendingReconnects.end());
    }
    if (m_PendingReconnects.empty()) {
        return;
    }
    const std::vector<std::string> streams = m_PendingReconnects;
    for (const std::string& inst : streams) {
        SW_LOG_DEBUG(m_Log, "connect %s again: no activation after %u ms", inst.c_str(), m_ReconnectDelayMs);
        ConnectToSingleStream(inst, false);
    }
    m_ReconnectDelayMs = std::min(m_ReconnectDelayMs * 2, RECONNECT_MAX_RETRY_MS);
    ScheduleReconnectRetry();
}

void NmosSubsystemController::ForgetReconnects()
{
    m_PendingReconnects.clear();
    m_ReconnectDelayMs = RECONNECT_FIRST_RETRY_MS;
    std::lock_guard<std::mutex> lock(m_ReconnectLock);
    m_ReconnectRetryEvent.Cancel();
}
