#pragma once
// The node library's one entry point: it holds the node's settings and resource records
// (NodeModel), serves them as the IS-04 Node API with the private-control endpoint
// (NodeServer), the IS-05 API (ConnectionApi) and the IS-11 API (StreamCompatibilityApi) while
// started, writes its own log (NmosLogFile) and keeps a journal of the calls made to it
// (NmosJournal).
//
// Any thread may call it. One lock guards the model, the IS-11 state, the settings and the
// journal (an IS-11 request reads or writes its EDID file after letting go of it); it is never
// held while a subscriber runs or the server starts, stops or waits on a socket. Subscribers
// are called on the server's threads; every Unsubscribe returns only once no call of that
// subscriber runs any more, so its owner may go right after (a subscriber may unsubscribe
// itself from inside its call). StartNmos and StopNmos must not be called from a subscriber.
// IS-05 activations (ConnectionApi) report to the Info subscribers, from the server's threads
// or the activation thread; StopNmos cancels the pending ones. While started (and peer discovery
// is set), PeerDiscovery reports the peers to the P2pUpdate subscribers, and once more after
// each SubscribeP2pUpdate; the peer connection calls (PeerConnections) make their requests on
// the caller's thread with no lock held, and their activations report to the Info subscribers.
// A record without its id is refused and logged; an update or removal of an unknown id
// changes nothing. The destructor stops the server before anything it uses goes.
#include "nmos/GeneralConfig.h"
#include "nmos/NmosBroadcaster.h"
#include "nmos/NmosJournal.h"
#include "nmos/NmosRecords.h"
#include "nmos/PeerDiscovery.h"
#include "nmos/RegistrationClient.h"
#include "xp/CFunctor.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos {

class ConnectionApi;
class NmosLogFile;
class NodeModel;
class NodeServer;
class PeerConnections;
class StreamCompatibilityApi;
namespace internal {
template <typename... Args>
class WaitingDelegate;
class ConfiguratorRequests;
} // namespace internal

class NmosConfigurator {
public:
    using ResourceStatusFunctor = XP::CFunctor<void(const NmosBroadcaster::ResourceStatus_t&)>;
    using P2pStatusFunctor = XP::CFunctor<void(const NmosBroadcaster::P2pStatus_t&)>;
    using PrivateCtlFunctor = XP::CFunctor<void(const NmosBroadcaster::PrivateCtlStatus_t&)>;
    using Is11ConstraintsFunctor = XP::CFunctor<void(const NmosBroadcaster::Is11ConstraintsStatus_t&)>;

    NmosConfigurator();
    ~NmosConfigurator();
    NmosConfigurator(const NmosConfigurator&) = delete;
    NmosConfigurator& operator=(const NmosConfigurator&) = delete;

    // path: absolute, under the device root; the file moves to path + ".1" past size bytes.
    void EnableLibNmosPrintFunc(const std::string& path, uint64_t size);
    void DisableLibNmosPrintFunc();
    void SetGeneralConfig(const GeneralConfig_t& config);
    void InitializeBaseEdidPaths(const std::string& directory);
    void SetNmosLogLevel(NmosLogLevel level);

    // Serves on the configured port (0: a free one). False when it cannot be bound: logged,
    // and the node stays stopped. The records stay across Stop and Start.
    bool StartNmos();
    void StopNmos();
    bool IsStarted() const;
    // The DNS-SD seam and the intervals the registration client of the next StartNmos uses,
    // instead of the system's (tests); the peer discovery browses the same seam, from its own
    // thread. A null seam goes back to the system's.
    void SetRegistrationSeams(std::shared_ptr<IDnsSd> dnsSd, const RegistrationClient::Options_t& options);
    // The peer discovery's intervals, time-outs and limits for the next StartNmos (tests); the
    // request time-out also bounds the peer connection requests.
    void SetPeerDiscoveryOptions(const PeerDiscovery::Options_t& options);
    // "address:port" of the registry that holds the node; empty while none does.
    std::string GetRegistry() const;
    // The port served; 0 while stopped.
    uint16_t GetPort() const;
    void SetPtpStatus(const NmosBroadcaster::PtpStatus_t& status);

    void UpdateDevice(Update_e action, const Device_t& device, bool tagsOnly);
    void UpdateVideoSender(Update_e action, const VideoSender_t& sender, bool tagsOnly, bool streamModeChanged);
    void UpdateAudioSender(Update_e action, const AudioSender_t& sender, bool tagsOnly, bool streamModeChanged);
    void UpdateAncSender(Update_e action, const AncSender_t& sender, bool tagsOnly);
    void UpdateVideoReceiver(Update_e action, const VideoReceiver_t& receiver, bool tagsOnly, bool streamModeChanged);
    void UpdateAudioReceiver(Update_e action, const AudioReceiver_t& receiver, bool tagsOnly, bool streamModeChanged);
    void UpdateAncReceiver(Update_e action, const AncReceiver_t& receiver, bool tagsOnly);
    void UpdateIs11Input(Update_e action, const Input_t& input);
    void UpdateIs11Output(Update_e action, const Output_t& output);
    void SetInputEffectiveEdidFile(const std::string& inputId, const std::string& path);
    void SetSenderIpmxConnectionStatus(const std::string& senderId, const std::string& status);

    void ConnectToPeerSender(const std::string& peerKey, const std::string& peerSenderId,
                             const std::string& localReceiverId, bool userRequest);
    void ConnectToPeerReceiver(const std::string& peerKey, const std::string& peerReceiverId,
                               const std::string& localSenderId);
    void DisconnectToPeerSender(const std::string& localReceiverId);
    void DisconnectToPeerReceiver(const std::string& localSenderId);

    void SubscribeInfo(const ResourceStatusFunctor& functor);
    void UnsubscribeInfo(const ResourceStatusFunctor& functor);
    void SubscribeP2pUpdate(const P2pStatusFunctor& functor);
    void UnsubscribeP2pUpdate(const P2pStatusFunctor& functor);
    void SubscribePrivateCtl(const PrivateCtlFunctor& functor);
    void UnsubscribePrivateCtl(const PrivateCtlFunctor& functor);
    void SubscribeIs11Constraints(const Is11ConstraintsFunctor& functor);
    void UnsubscribeIs11Constraints(const Is11ConstraintsFunctor& functor);

    // The last calls, oldest first (at most NmosJournal::CAPACITY).
    std::vector<NmosJournal::Entry_t> GetJournal() const;
    // The UUID the Node API shows for a record id of a kind ("sender", "receiver", "source",
    // "flow", "device"; "node" with an empty id).
    std::string GetResourceUuid(const std::string& kind, const std::string& id) const;

private:
    friend class internal::ConfiguratorRequests;

    // Journals and logs one call; under m_Lock.
    // Builds and starts the registration client for the configuration set; under m_ServerLock.
    void StartRegistration();
    // Builds and starts the peer discovery; under m_ServerLock, after StartRegistration.
    void StartPeerDiscovery();
    void RecordLocked(const char* operation, const char* action, const std::string& id, uint32_t flags);
    template <typename Record, typename Apply>
    void UpdateRecord(const char* operation, Update_e action, const Record& record, const std::string& id,
                      uint32_t flags, Apply&& apply);

    log4cpp::Category& m_Log;
    std::unique_ptr<NmosLogFile> m_LogFile;
    mutable std::mutex m_Lock; // the model, settings, IS-11 API and journal
    std::unique_ptr<NodeModel> m_Model;
    std::unique_ptr<StreamCompatibilityApi> m_StreamCompat;
    GeneralConfig_t m_Config;
    std::map<std::string, std::string> m_SenderConnectionStatus;
    NmosJournal m_Journal;

    mutable std::mutex m_ServerLock; // start and stop
    std::unique_ptr<internal::ConfiguratorRequests> m_Requests;
    std::unique_ptr<NodeServer> m_Server;
    std::shared_ptr<IDnsSd> m_DnsSd;
    RegistrationClient::Options_t m_RegistrationOptions;
    std::vector<std::shared_ptr<IDnsSd>> m_SystemDnsSd;
    std::unique_ptr<RegistrationClient> m_Registration;
    PeerDiscovery::Options_t m_PeerOptions;
    std::vector<std::shared_ptr<IDnsSd>> m_PeerDnsSd;
    std::unique_ptr<PeerDiscovery> m_Discovery; // stops before the registration it asks
    std::atomic<bool> m_P2pAsked{false};
    std::atomic<bool> m_Started{false};

    std::unique_ptr<internal::WaitingDelegate<NmosBroadcaster::ResourceStatus_t>> m_Info;
    std::unique_ptr<internal::WaitingDelegate<NmosBroadcaster::P2pStatus_t>> m_P2p;
    std::unique_ptr<internal::WaitingDelegate<NmosBroadcaster::PrivateCtlStatus_t>> m_PrivateCtl;
    std::unique_ptr<internal::WaitingDelegate<NmosBroadcaster::Is11ConstraintsStatus_t>> m_Is11;
    // The IS-05 state, guarded by m_Lock; declared last so that it stops before what it reports to.
    std::unique_ptr<ConnectionApi> m_Connection;
    std::unique_ptr<PeerConnections> m_PeerConnections;
};

} // namespace Nmos
