#pragma once
// Connects this node's senders and receivers to those of a discovered peer over IS-05: the
// peer's side through its Connection API (libcurl), ours through our own Connection API, so
// that an activation reports its status to the Info subscribers as any other does.
//
// - ConnectToPeerSender: the peer sender's transport file, then our receiver staged with the
//   sender's id, the file, enabled, activated at once.
// - ConnectToPeerReceiver: our sender toward the peer receiver's interface address and port
//   (read from its active endpoint), with its receiver_id, enabled and activated; then the peer
//   receiver staged with our sender's id and its transport file, which now describes that
//   unicast stream, enabled and activated.
// - The disconnects disable our side (a receiver also drops its transport file) and, for a sender,
//   the peer receiver it feeds.
//
// The peers come from the discovery's last report. An unknown peer key or id sends nothing (a
// debug line). Calls come from any thread and run their requests there, each bounded by the
// request time-out, with no lock held; the peer table has a lock of its own.
#include "nmos/NodeServer.h"
#include "nmos/PeerDiscovery.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos {

class PeerConnections {
public:
    // A request to our own Connection API (the full path, as the server gets it).
    using Local_t =
        std::function<NodeServer::Reply_t(const std::string& method, const std::string& path, const std::string& body)>;
    // The UUID of a record id of a kind ("sender", "receiver").
    using Uuid_t = std::function<std::string(const std::string& kind, const std::string& id)>;

    PeerConnections(Local_t local, Uuid_t uuid);

    void SetRequestTimeout(std::chrono::milliseconds timeout);
    void SetPeers(const PeerDiscovery::Report_t& report);
    void ClearPeers();

    // Each returns true when every request it made was taken.
    bool ConnectToPeerSender(const std::string& peerKey, const std::string& peerSenderId,
                             const std::string& localReceiverId, bool userRequest);
    bool ConnectToPeerReceiver(const std::string& peerKey, const std::string& peerReceiverId,
                               const std::string& localSenderId);
    bool DisconnectToPeerSender(const std::string& localReceiverId);
    bool DisconnectToPeerReceiver(const std::string& localSenderId);

private:
    struct Peer_t {
        PeerDiscovery::PeerAddress_t address;
        NmosBroadcaster::DeviceInfo_t device;
    };
    // The peer of that key, when it lists the stream (dotted id) on that side.
    bool FindPeer(const std::string& peerKey, const std::string& dottedId, bool sender, Peer_t& peer) const;
    // The peer (key) that lists a receiver of that UUID.
    bool FindReceiverOwner(const std::string& receiverUuid, Peer_t& peer) const;
    NodeServer::Reply_t Local(const std::string& method, const std::string& path, const std::string& body) const;
    bool PatchPeer(const std::string& url, const std::string& body, std::string* answer) const;
    std::string LocalPath(bool sender, const std::string& uuid, const char* leaf) const;
    size_t LocalLegs(bool sender, const std::string& uuid) const;
    std::chrono::milliseconds Timeout() const;

    log4cpp::Category& m_Log;
    Local_t m_Local;
    Uuid_t m_Uuid;
    mutable std::mutex m_Lock; // m_Peers, m_Timeout
    std::map<std::string, Peer_t> m_Peers;
    std::chrono::milliseconds m_Timeout{2000};
};

} // namespace Nmos
