#pragma once
// Finds the other units (peers) and reads what they offer, again and again, while the node is
// started: a round every interval on its own schedule (thread "NMOS-PEERS") takes the peers
// from the registry's Query API while the node is registered, else browses "_nmos-node._tcp"
// through the DNS-SD seams given; it leaves out this node, reads each peer's Node API (self,
// devices, flows, senders, receivers) and the IS-05 active parameters of its senders and
// receivers, and reports the whole set when it or anything in it changed (or a subscriber
// asked for one).
//
// Bounds: every request its time-out and an answer of at most maxAnswer bytes; maxPeers peers,
// maxResources senders and as many receivers each. A peer that does not answer keeps its last
// state for the round; after missesToDrop rounds in a row it leaves the report and is then
// only tried every eighth round. A bad answer skips the peer (bad JSON, too large, nested
// deeper than any node document: refused before parsing) or the resource (fields missing),
// with one log line until it answers well again.
//
// Start and Stop come from the owner's thread; Stop ends a round within one request time-out
// and joins. The report runs on the thread with no lock of this class held.
#include "nmos/IDnsSd.h"
#include "nmos/NmosBroadcaster.h"
#include "nmos/RegistrationClient.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace XP {
class CSchedule;
class CThread;
} // namespace XP

namespace Nmos {

class PeerDiscovery {
public:
    struct Options_t {
        std::chrono::milliseconds interval{2000};
        std::chrono::milliseconds requestTimeout{2000};
        std::chrono::milliseconds browseTime{1000};
        size_t maxAnswer = 1024 * 1024;
        size_t maxPeers = 32;
        size_t maxResources = 64;
        unsigned missesToDrop = 3;
    };
    // Where a peer answers: its Node API and its IS-05 API.
    struct PeerAddress_t {
        std::string address;
        uint16_t port = 0;
        std::string connectionBase; // "http://a:p/x-nmos/connection/v1.1/"
    };
    struct Report_t {
        NmosBroadcaster::P2pStatus_t status;
        std::map<std::string, PeerAddress_t> addresses; // by peer key
    };
    struct Source_t {
        std::vector<RegistrationClient::Browser_t> browsers;
        // "address:port" of the registry that holds the node; empty while none does.
        std::function<std::string()> registry;
        // This node's id, left out of the peers.
        std::function<std::string()> ownNodeId;
        // True once after a subscriber asked for a report (the next round then reports).
        std::function<bool()> takeReportAsked;
    };

    PeerDiscovery(Source_t source, const Options_t& options, std::function<void(const Report_t&)> report);
    ~PeerDiscovery();
    PeerDiscovery(const PeerDiscovery&) = delete;
    PeerDiscovery& operator=(const PeerDiscovery&) = delete;

    // The first round runs at once. False when the thread cannot start (logged).
    bool Start();
    void Stop();

    // Internal to a round.
    struct Candidate_t {
        std::string address;
        uint16_t port = 0;
        std::string Key() const;
    };

private:
    void Round();
    std::vector<Candidate_t> Candidates();
    std::vector<Candidate_t> FromRegistry(const std::string& registry);
    enum Read_e { READ_OK, READ_FAILED, READ_OWN };
    // Reads one peer; READ_FAILED when it gave no usable answer (why logged once).
    Read_e ReadPeer(const Candidate_t& candidate, const std::string& ownId, std::string& key,
                    NmosBroadcaster::DeviceInfo_t& device, PeerAddress_t& address);
    bool GetJson(const std::string& url, const std::string& what, const std::string& peer, nlohmann::json& out);
    // The first leg of a sender's or receiver's IS-05 active parameters; empty when unread.
    std::vector<NmosBroadcaster::TransportParam_t> ActiveLeg(const std::string& base, bool sender,
                                                             const std::string& uuid, const std::string& peer);
    void Note(const std::string& peer, const std::string& what);
    void Forget(const std::string& peer);

    log4cpp::Category& m_Log;
    Source_t m_Source;
    Options_t m_Options;
    std::function<void(const Report_t&)> m_Report;
    std::atomic<bool> m_Stopping{false};

    // The thread's own state, touched only by rounds.
    struct Known_t {
        std::string key;
        NmosBroadcaster::DeviceInfo_t device;
        PeerAddress_t address;
        unsigned misses = 0;
    };
    std::map<std::string, Known_t> m_Known; // by candidate key
    NmosBroadcaster::P2pStatus_t m_Last;
    bool m_Reported = false;
    std::set<std::string> m_Noted; // "peer what" already logged
    uint64_t m_Round = 0;

    std::shared_ptr<XP::CSchedule> m_Schedule;
    std::unique_ptr<XP::CThread> m_Thread;
};

} // namespace Nmos
