/*
 * Carries out the connect and disconnect steps between this node's senders and receivers and a
 * discovered peer's. Our side is read and staged by calling the Connection API callback with a
 * full path built by LocalPath, and the peer is reached with PeerRequest at the connection base
 * recorded for it. Every staging sends master_enable together with an immediate activation. The
 * peer table, replaced whole by SetPeers, and the request time-out are the only shared state; both
 * sit under m_Lock, which is held only to copy them out, so that no request runs while it is held.
 * A connect first looks up the peer and the stream and sends nothing when either is unknown.
 */
#include "nmos/PeerConnections.h"

#include "nmos/ConnectionApi.h"
#include "nmos/NodeModel.h"
#include "nmos/internal/PeerHttp.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

namespace Nmos {

namespace {

using nlohmann::json;

// Transport files are small; the receiver takes at most 4 KiB of one.
constexpr size_t MAX_PEER_ANSWER = 64 * 1024;

json Immediate()
{
    // An IS-05 activation that takes effect at once; an immediate activation carries no requested
    // time, so that field is null.
    return json{{"mode", "activate_immediate"}, {"requested_time", nullptr}};
}

std::string Text(const json& object, const char* name)
{
    // A non-object, a missing member or a non-string member all give "", so {"receiver_id": null}
    // reads the same as an absent id.
    auto it = object.is_object() ? object.find(name) : object.end();
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

PeerConnections::PeerConnections(Local_t local, Uuid_t uuid)
    : m_Log(log4cpp::Category::getInstance("sw.nmos.peerconnections")),
      m_Local(std::move(local)),
      m_Uuid(std::move(uuid))
{
}

void PeerConnections::SetRequestTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Timeout = timeout;
}

std::chrono::milliseconds PeerConnections::Timeout() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Timeout;
}

void PeerConnections::SetPeers(const PeerDiscovery::Report_t& report)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The table is replaced whole: a peer missing from the new report can no longer be connected.
    m_Peers.clear();
    for (const auto& [key, device] : report.status.devices) {
        auto address = report.addresses.find(key);
        // A device is kept only when the report has its address, since every peer request needs
        // its connection base.
        if (address != report.addresses.end()) {
            m_Peers[key] = Peer_t{address->second, device};
        }
    }
}

void PeerConnections::ClearPeers()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Peers.clear();
}

bool PeerConnections::FindPeer(const std::string& peerKey, const std::string& dottedId, bool sender, Peer_t& peer) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Peers.find(peerKey);
    if (it == m_Peers.end()) {
        return false;
    }
    // The id is looked for only on the side asked for, so a sender id listed only among the peer's
    // receivers is not found.
    const auto& streams = sender ? it->second.device.senders : it->second.device.receivers;
    for (const auto& stream : streams) {
        if (stream.id == dottedId) {
            // The peer is copied out, so that callers use it after the lock is released, even if
            // SetPeers replaces the table meanwhile.
            peer = it->second;
            return true;
        }
    }
    return false;
}

bool PeerConnections::FindReceiverOwner(const std::string& receiverUuid, Peer_t& peer) const
{
    // The stream ids in the table are dotted, while a receiver id read from active parameters is a
    // UUID, so it is converted once before the scan.
    const std::string dotted = NodeModel::ToDotted(receiverUuid);
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& [key, candidate] : m_Peers) {
        for (const auto& stream : candidate.device.receivers) {
            // The emptiness check keeps an id that cannot be converted from matching a stream
            // whose id is empty.
            if (!dotted.empty() && stream.id == dotted) {
                peer = candidate;
                return true;
            }
        }
    }
    return false;
}

NodeServer::Reply_t PeerConnections::Local(const std::string& method, const std::string& path,
                                           const std::string& body) const
{
    return m_Local(method, path, body);
}

std::string PeerConnections::LocalPath(bool sender, const std::string& uuid, const char* leaf) const
{
    // For sender UUID U and leaf "staged" this gives ROOT + "/v1.1/single/senders/U/staged", the
    // full path our server takes.
    return std::string(ConnectionApi::ROOT) + "/v1.1/single/" + (sender ? "senders/" : "receivers/") + uuid + "/" +
           leaf;
}

size_t PeerConnections::LocalLegs(bool sender, const std::string& uuid) const
{
    const NodeServer::Reply_t reply = Local("GET", LocalPath(sender, uuid, "staged"), "");
    // Parsing without exceptions turns a body that is not JSON into a discarded value that fails
    // is_object, so a missing resource and a bad answer both give 0.
    const json staged = json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || !staged.is_object() || !staged.contains("transport_params") ||
        !staged["transport_params"].is_array()) {
        return 0;
    }
    // The leg count is the length of the staged transport_params array, e.g. 2 when two legs are
    // listed; 0 also serves callers as "no such resource here".
    return staged["transport_params"].size();
}

bool PeerConnections::PatchPeer(const std::string& url, const std::string& body, std::string* answer) const
{
    const std::chrono::milliseconds timeout = Timeout();
    // Unlike the discovery's requests, this one gets no stop flag, so only the time-out bounds it.
    const internal::PeerAnswer_t reply = internal::PeerRequest("PATCH", url, body, timeout, MAX_PEER_ANSWER, nullptr);
    // Both 200 and 202 count as taken; any other status, or 0 when no HTTP answer came, is logged
    // with the error or with the status and body.
    if (reply.status != 200 && reply.status != 202) {
        SW_LOG_WARN(m_Log, "PATCH %s: %s", url.c_str(),
                    reply.status == 0 ? reply.error.c_str()
                                      : (std::to_string(reply.status) + " " + internal::Loggable(reply.body)).c_str());
        return false;
    }
    // A null pointer means the caller does not want the peer's answer.
    if (answer != nullptr) {
        *answer = reply.body;
    }
    return true;
}

bool PeerConnections::ConnectToPeerSender(const std::string& peerKey, const std::string& peerSenderId,
                                          const std::string& localReceiverId, bool userRequest)
{
    Peer_t peer;
    const std::string senderUuid = NodeModel::FromDotted(peerSenderId);
    // The dotted id must convert to a UUID and be listed among that peer's senders; otherwise no
    // request is made.
    if (senderUuid.empty() || !FindPeer(peerKey, peerSenderId, true, peer)) {
        SW_LOG_DEBUG(m_Log, "connect receiver %s: no sender %s of peer %s known", localReceiverId.c_str(),
                     peerSenderId.c_str(), peerKey.c_str());
        return false;
    }
    SW_LOG_INFO(m_Log, "connect receiver %s to sender %s of peer %s (%s)", localReceiverId.c_str(),
                peerSenderId.c_str(), peerKey.c_str(), userRequest ? "user request" : "reconnect");
    const std::chrono::milliseconds timeout = Timeout();
    // The connection base ends in '/', so the URL reads base +
    // "single/senders/<uuid>/transportfile".
    const std::string fileUrl = peer.address.connectionBase + "single/senders/" + senderUuid + "/transportfile";
    const internal::PeerAnswer_t file = internal::PeerRequest("GET", fileUrl, "", timeout, MAX_PEER_ANSWER, nullptr);
    // A 200 with an empty body is treated as unread as well, so no empty file is ever staged.
    if (file.status != 200 || file.body.empty()) {
        SW_LOG_WARN(m_Log, "transport file of sender %s of peer %s not read: %s", peerSenderId.c_str(), peerKey.c_str(),
                    file.status == 0 ? file.error.c_str() : std::to_string(file.status).c_str());
        return false;
    }
    // The peer's file is staged whole as our receiver's SDP, with the sender's UUID rather than
    // its dotted id as sender_id.
    const json patch{{"sender_id", senderUuid},
                     {"master_enable", true},
                     {"activation", Immediate()},
                     {"transport_file", {{"data", file.body}, {"type", "application/sdp"}}}};
    // m_Uuid maps our record id to the UUID that the Connection API uses in its paths.
    const NodeServer::Reply_t reply =
        Local("PATCH", LocalPath(false, m_Uuid("receiver", localReceiverId), "staged"), patch.dump());
    // Locally only 200 counts, while a peer PATCH also takes 202.
    if (reply.status != 200) {
        SW_LOG_WARN(m_Log, "receiver %s not connected: %u %s", localReceiverId.c_str(), reply.status,
                    reply.body.c_str());
        return false;
    }
    return true;
}

bool PeerConnections::ConnectToPeerReceiver(const std::string& peerKey, const std::string& peerReceiverId,
                                            const std::string& localSenderId)
{
    Peer_t peer;
    const std::string receiverUuid = NodeModel::FromDotted(peerReceiverId);
    if (receiverUuid.empty() || !FindPeer(peerKey, peerReceiverId, false, peer)) {
        SW_LOG_DEBUG(m_Log, "connect sender %s: no receiver %s of peer %s known", localSenderId.c_str(),
                     peerReceiverId.c_str(), peerKey.c_str());
        return false;
    }
    const std::string senderUuid = m_Uuid("sender", localSenderId);
    // Zero legs means no such sender here or unreadable staged parameters, and the connect stops
    // before any request reaches the peer.
    const size_t legs = LocalLegs(true, senderUuid);
    if (legs == 0) {
        SW_LOG_DEBUG(m_Log, "connect to receiver %s of peer %s: no sender %s here", peerReceiverId.c_str(),
                     peerKey.c_str(), localSenderId.c_str());
        return false;
    }
    SW_LOG_INFO(m_Log, "connect sender %s to receiver %s of peer %s", localSenderId.c_str(), peerReceiverId.c_str(),
                peerKey.c_str());
    // Where the peer receiver listens: our sender goes there first, so the transport file the
    // receiver then takes describes that unicast stream (a receiver takes its file's address).
    const std::string receiverBase = peer.address.connectionBase + "single/receivers/" + receiverUuid + "/";
    const std::chrono::milliseconds timeout = Timeout();
    // When this GET fails or its body does not parse, taken stays null, so the check below fails
    // and the warning there is logged.
    const internal::PeerAnswer_t active =
        internal::PeerRequest("GET", receiverBase + "active", "", timeout, MAX_PEER_ANSWER, nullptr);
    json taken;
    std::string why;
    if (active.status == 200 && !internal::ParsePeerJson(active.body, taken, why)) {
        SW_LOG_WARN(m_Log, "receiver %s of peer %s: active parameters refused: %s", receiverUuid.c_str(),
                    peerKey.c_str(), why.c_str());
    }
    std::string address;
    int64_t port = 0;
    if (active.status == 200 && taken.is_object() && taken.contains("transport_params") &&
        taken["transport_params"].is_array() && !taken["transport_params"].empty()) {
        // Only the first leg's interface_ip and destination_port are read, and only our sender's
        // first leg is aimed there.
        const json& leg = taken["transport_params"][0];
        address = Text(leg, "interface_ip");
        auto destination = leg.is_object() ? leg.find("destination_port") : leg.end();
        // A missing or non-integer port gives 0, which is refused below.
        port = destination != leg.end() && destination->is_number_integer() ? destination->get<int64_t>() : 0;
    }
    if (address.empty() || port <= 0 || port > 65535) {
        SW_LOG_WARN(m_Log, "receiver %s of peer %s names no interface address and port", peerReceiverId.c_str(),
                    peerKey.c_str());
        return false;
    }
    json params = json::array();
    // The other legs get empty objects so that the array keeps the leg count read from staged:
    // with 2 legs it is [{destination_ip, destination_port}, {}].
    params.push_back(json{{"destination_ip", address}, {"destination_port", port}});
    for (size_t i = 1; i < legs; ++i) {
        params.push_back(json::object());
    }
    const json patch{{"receiver_id", receiverUuid},
                     {"master_enable", true},
                     {"activation", Immediate()},
                     {"transport_params", params}};
    // Our sender is staged and activated before its transport file is read, so that the file
    // describes the stream toward the peer receiver.
    const NodeServer::Reply_t reply = Local("PATCH", LocalPath(true, senderUuid, "staged"), patch.dump());
    if (reply.status != 200) {
        SW_LOG_WARN(m_Log, "sender %s not connected: %u %s", localSenderId.c_str(), reply.status, reply.body.c_str());
        return false;
    }
    // Any status other than 200 ends the connect with our sender already enabled toward the peer
    // receiver.
    const NodeServer::Reply_t file = Local("GET", LocalPath(true, senderUuid, "transportfile"), "");
    if (file.status != 200) {
        SW_LOG_WARN(m_Log, "sender %s has no transport file for receiver %s of peer %s", localSenderId.c_str(),
                    peerReceiverId.c_str(), peerKey.c_str());
        return false;
    }
    const json peerPatch{{"sender_id", senderUuid},
                         {"master_enable", true},
                         {"activation", Immediate()},
                         {"transport_file", {{"data", file.body}, {"type", "application/sdp"}}}};
    // The peer PATCH decides the result; when it fails, our sender stays enabled toward the peer
    // receiver.
    return PatchPeer(receiverBase + "staged", peerPatch.dump(), nullptr);
}

bool PeerConnections::DisconnectToPeerSender(const std::string& localReceiverId)
{
    const std::string uuid = m_Uuid("receiver", localReceiverId);
    // The leg count only checks that the receiver exists here.
    if (LocalLegs(false, uuid) == 0) {
        SW_LOG_DEBUG(m_Log, "disconnect: no receiver %s here", localReceiverId.c_str());
        return false;
    }
    SW_LOG_INFO(m_Log, "disconnect receiver %s", localReceiverId.c_str());
    // The file goes with the sender: a disabled receiver that still carried it would hand it to
    // the unit's SDP upload path, which points the input at the sender's group again.
    const json patch{{"sender_id", nullptr},
                     {"master_enable", false},
                     {"activation", Immediate()},
                     {"transport_file", {{"data", nullptr}, {"type", nullptr}}}};
    const NodeServer::Reply_t reply = Local("PATCH", LocalPath(false, uuid, "staged"), patch.dump());
    if (reply.status != 200) {
        SW_LOG_WARN(m_Log, "receiver %s not disconnected: %u %s", localReceiverId.c_str(), reply.status,
                    reply.body.c_str());
        return false;
    }
    return true;
}

bool PeerConnections::DisconnectToPeerReceiver(const std::string& localSenderId)
{
    const std::string uuid = m_Uuid("sender", localSenderId);
    // The active receiver_id is read before staging, since the disable below clears it.
    const NodeServer::Reply_t active = Local("GET", LocalPath(true, uuid, "active"), "");
    if (active.status != 200) {
        SW_LOG_DEBUG(m_Log, "disconnect: no sender %s here", localSenderId.c_str());
        return false;
    }
    // A body that does not parse or a null receiver_id gives an empty id, and then only our side
    // is disabled.
    const std::string fed = Text(json::parse(active.body, nullptr, false), "receiver_id");
    SW_LOG_INFO(m_Log, "disconnect sender %s", localSenderId.c_str());
    const json patch{{"receiver_id", nullptr}, {"master_enable", false}, {"activation", Immediate()}};
    const NodeServer::Reply_t reply = Local("PATCH", LocalPath(true, uuid, "staged"), patch.dump());
    // Whether or not the local PATCH failed, the peer receiver is still asked to disable, and done
    // carries the local failure through.
    bool done = reply.status == 200;
    if (!done) {
        SW_LOG_WARN(m_Log, "sender %s not disconnected: %u %s", localSenderId.c_str(), reply.status,
                    reply.body.c_str());
    }
    Peer_t peer;
    // The receiver is searched for in every peer of the table by its UUID, because active
    // parameters carry no peer key.
    if (!fed.empty() && FindReceiverOwner(fed, peer)) {
        const json peerPatch{{"sender_id", nullptr}, {"master_enable", false}, {"activation", Immediate()}};
        // PatchPeer stands on the left of &&, so it runs even when done is already false.
        done =
            PatchPeer(peer.address.connectionBase + "single/receivers/" + fed + "/staged", peerPatch.dump(), nullptr) &&
            done;
    }
    return done;
}

} // namespace Nmos
