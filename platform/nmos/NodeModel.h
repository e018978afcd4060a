#pragma once
// The node's resources as IS-04 v1.3 documents: the node itself (interfaces, endpoints and
// clocks from the general configuration and the PTP status), the devices, one source and one
// flow per sender, the senders and the receivers. Every resource gets a name-based UUID
// (version 5) from the node's seed and the record's `id`, so that its id stays the same across
// restarts; the seed is made once and kept in "/var/config/nmos/node_seed" under the device
// root. Each change gives the resource a version above every earlier one.
//
// Not thread-safe: its owner (NmosConfigurator) calls it under one lock. The document calls
// return a JSON text, or an empty text when no such resource exists.
#include "nmos/GeneralConfig.h"
#include "nmos/NmosBroadcaster.h"
#include "nmos/NmosRecords.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos {

class NodeModel {
public:
    // The kinds of resource a Node API path names.
    enum Kind_e { KIND_DEVICES, KIND_SOURCES, KIND_FLOWS, KIND_SENDERS, KIND_RECEIVERS };

    using Uuid_t = std::array<uint8_t, 16>;

    // Reads the seed, or makes and stores a new one when there is none (a seed that cannot be
    // stored is kept for this run and the failure logged).
    NodeModel();

    void SetGeneralConfig(const GeneralConfig_t& config);
    void SetPtpStatus(const NmosBroadcaster::PtpStatus_t& status);
    // The port the Node API answers on, for the node's href and endpoints; 0 takes the configured.
    void SetServedPort(uint16_t port);

    // Each returns false and changes nothing for a record without its key, a remove or update
    // of a key it does not hold, or an add of a key it holds.
    bool UpdateDevice(Update_e action, const Device_t& device);
    bool UpdateVideoSender(Update_e action, const VideoSender_t& sender);
    bool UpdateAudioSender(Update_e action, const AudioSender_t& sender);
    bool UpdateAncSender(Update_e action, const AncSender_t& sender);
    bool UpdateVideoReceiver(Update_e action, const VideoReceiver_t& receiver);
    bool UpdateAudioReceiver(Update_e action, const AudioReceiver_t& receiver);
    bool UpdateAncReceiver(Update_e action, const AncReceiver_t& receiver);

    // The IS-04 subscription of a sender or receiver after an IS-05 activation or a change of
    // its record (peerUuid empty for none); a held record gets a new version.
    void SetSubscription(Kind_e kind, const std::string& key, const std::string& peerUuid, bool active);
    void ForgetSubscription(Kind_e kind, const std::string& key);
    // A new version for a held sender or receiver whose document another API changed (IS-11).
    void Touch(Kind_e kind, const std::string& key);

    std::string RenderSelf() const;
    std::string RenderList(Kind_e kind) const;
    // uuid: the resource's id as the API shows it.
    std::string RenderOne(Kind_e kind, const std::string& uuid) const;

    // A sender or receiver as the APIs beside the Node API see it.
    struct Endpoint_t {
        std::string id;
        std::string deviceName;
        std::string capabilities; // a sender's capability text; empty for a receiver
    };
    std::vector<Endpoint_t> Senders() const;
    std::vector<Endpoint_t> Receivers() const;

    // The UUID of a record key within a kind ("sender", "receiver", "source", "flow", "device", "node").
    std::string IdOf(const std::string& kind, const std::string& key) const;
    uint64_t ChangeCount() const { return m_Changes; }

    static std::string UuidText(const Uuid_t& uuid);
    static std::optional<Uuid_t> ParseUuid(const std::string& text);
    // The four 32-bit words of a UUID in decimal, "a.b.c.d".
    static std::string ToDotted(const std::string& uuid);
    // Back from "a.b.c.d"; empty when the text is not four decimal 32-bit words.
    static std::string FromDotted(const std::string& dotted);
    // "00-1B-..." to the lower case the clock document wants; zeros when the text is no identity.
    static std::string GmidOf(const std::string& clockIdentity);

private:
    struct Version_t {
        uint64_t seconds = 0;
        uint32_t nanoseconds = 0;
    };
    template <typename Record>
    struct Entry_t {
        Record record;
        Version_t version;
    };
    template <typename Record>
    using Map_t = std::map<std::string, Entry_t<Record>>;
    struct Subscription_t {
        std::string peerUuid;
        bool active = false;
    };

    template <typename Record>
    bool Apply(Map_t<Record>& map, Update_e action, const std::string& key, const Record& record, const char* what);
    Version_t NextVersion();
    // Calls visit(uuid, document) for every resource of the kind.
    template <typename Visit>
    void ForEach(Kind_e kind, Visit&& visit) const;
    void LoadSeed();
    // The served hrefs and subscriptions the records do not carry.
    void AddConnectionFields(Kind_e kind, const std::string& key, nlohmann::json& document) const;
    std::string ApiBase() const;

    log4cpp::Category& m_Log;
    Uuid_t m_Seed{};
    GeneralConfig_t m_Config;
    NmosBroadcaster::PtpStatus_t m_Ptp;
    bool m_PtpClock = false; // the senders' transport files name the PTP clock
    uint16_t m_ServedPort = 0;
    Version_t m_NodeVersion;
    Version_t m_LastVersion;
    uint64_t m_Changes = 0;
    Map_t<Device_t> m_Devices;
    Map_t<VideoSender_t> m_VideoSenders;
    Map_t<AudioSender_t> m_AudioSenders;
    Map_t<AncSender_t> m_AncSenders;
    Map_t<VideoReceiver_t> m_VideoReceivers;
    Map_t<AudioReceiver_t> m_AudioReceivers;
    Map_t<AncReceiver_t> m_AncReceivers;
    std::map<std::pair<Kind_e, std::string>, Subscription_t> m_Subscriptions;

    friend class NodeModelRender;
};

} // namespace Nmos
