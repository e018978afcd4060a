/*
 * Implements the configurator: every settings, record, IS-11 and journal call takes m_Lock,
 * applies itself to the model or the IS-11 state, and journals itself through RecordLocked before
 * letting go. StartNmos and StopNmos, serialized by m_ServerLock, tear down peer discovery before
 * the registration client it asks, and that client before the server. On start they build the
 * server first, then registration, which reads the bound port, then discovery, which reads the
 * registration client. ConfiguratorRequests is the server's handler: its reads render the model
 * under m_Lock, IS-05 requests go to ConnectionApi, and private-control and IS-11 reports reach
 * the waiting delegates with no lock held. PeerConnections is handed ConnectionApi::Answer and
 * GetResourceUuid as callbacks rather than the configurator itself.
 */
#include "nmos/NmosConfigurator.h"

#include "nmos/ConnectionApi.h"
#include "nmos/NmosLogFile.h"
#include "nmos/NodeModel.h"
#include "nmos/NodeServer.h"
#include "nmos/PeerConnections.h"
#include "nmos/StreamCompatibilityApi.h"
#include "nmos/internal/RegistrationResources.h"
#include "nmos/internal/WaitingDelegate.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <optional>
#include <type_traits>

namespace Nmos {

namespace internal {

// The server's requests, answered from the model under the configurator's lock; subscribers
// are called with no lock held.
class ConfiguratorRequests : public NodeServer::IHandler {
public:
    // Holds a reference to the configurator that owns it through m_Requests, so the owner always
    // outlives it.
    explicit ConfiguratorRequests(NmosConfigurator& owner) : m_Owner(owner) {}

    // Each render runs under m_Lock, so an Update on another thread cannot change the model
    // halfway through a reply.
    std::string Self() override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        return m_Owner.m_Model->RenderSelf();
    }
    std::string List(NodeModel::Kind_e kind) override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        return m_Owner.m_Model->RenderList(kind);
    }
    std::string One(NodeModel::Kind_e kind, const std::string& id) override
    {
        std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
        return m_Owner.m_Model->RenderOne(kind, id);
    }
    NodeServer::Reply_t Connection(const std::string& method, const std::string& path, const std::string& body) override
    {
        // No lock is taken here: ConnectionApi was handed m_Lock when it was built, so the locking
        // is left to it.
        return m_Owner.m_Connection->Answer(method, path, body);
    }
    // Decided under the lock; a file read or written after it, and a new base EDID reported
    // with no lock held.
    NodeServer::Reply_t StreamCompatibility(const std::string& method, const std::string& path, const std::string& body,
                                            const std::string& contentType) override
    {
        StreamCompatibilityApi::Answer_t answer;
        {
            std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
            answer = m_Owner.m_StreamCompat->Answer(method, path, body, contentType, *m_Owner.m_Model);
        }
        std::optional<NmosBroadcaster::Is11ConstraintsStatus_t> report;
        // WORK_NONE means the reply decided under the lock is final; otherwise Finish does the
        // EDID file work outside m_Lock, replaces the reply and may fill report.
        if (answer.work.kind != StreamCompatibilityApi::Work_t::WORK_NONE) {
            answer.reply = m_Owner.m_StreamCompat->Finish(answer.work, &report);
        }
        // Fired only after every lock is released, so a subscriber that calls back into the
        // configurator does not block on the non-recursive m_Lock.
        if (report) {
            m_Owner.m_Is11->Fire(*report);
        }
        const auto& reply = answer.reply;
        // Copied field by field into the server's own reply type.
        return NodeServer::Reply_t{reply.status, reply.body, reply.allow, reply.contentType};
    }
    void PrivateControl(const std::string& message, const std::string& client) override
    {
        // The client address the server passes becomes senderAddress; the delegate runs its
        // subscribers on this server thread.
        NmosBroadcaster::PrivateCtlStatus_t status{message, client};
        m_Owner.m_PrivateCtl->Fire(status);
    }
    void Answered(const std::string& method, const std::string& path, const std::string& client,
                  unsigned status) override
    {
        // A status of 400 or above logs as a warning, so a 404 is a warning and a 200 is info; the
        // IsEnabled check skips building the line when that level is off.
        const NmosLogLevel level = status >= 400 ? NMOS_LOG_WARNING : NMOS_LOG_INFO;
        if (m_Owner.m_LogFile->IsEnabled(level)) {
            m_Owner.m_LogFile->Write(level, "request " + method + " " + path + " from " + client + " " +
                                                std::to_string(status));
        }
    }

private:
    NmosConfigurator& m_Owner;
};

} // namespace internal

namespace {

// Gives the action text for the journal and log; any value outside the three enumerators, such as
// a cast integer, yields "unknown".
const char* ActionName(Update_e action)
{
    switch (action) {
    case UPDATE_ADD: return "add";
    case UPDATE_REMOVE: return "remove";
    case UPDATE_UPDATE: return "update";
    }
    return "unknown";
}

// tagsOnly true with streamModeChanged false gives FLAG_TAGS_ONLY alone; both false gives 0.
uint32_t FlagsOf(bool tagsOnly, bool streamModeChanged)
{
    return (tagsOnly ? NmosJournal::FLAG_TAGS_ONLY : 0u) | (streamModeChanged ? NmosJournal::FLAG_STREAM_MODE : 0u);
}

} // namespace

// Members are built in the header's declaration order, not this list's order: m_Connection
// dereferences m_Model here and its lambda later uses m_Info, so both must stay declared before
// it, and m_PeerConnections after it.
NmosConfigurator::NmosConfigurator()
    : m_Log(log4cpp::Category::getInstance("sw.nmos.configurator")),
      m_LogFile(std::make_unique<NmosLogFile>()),
      m_Model(std::make_unique<NodeModel>()),
      m_StreamCompat(std::make_unique<StreamCompatibilityApi>()),
      m_Requests(std::make_unique<internal::ConfiguratorRequests>(*this)),
      m_Info(std::make_unique<internal::WaitingDelegate<NmosBroadcaster::ResourceStatus_t>>()),
      m_P2p(std::make_unique<internal::WaitingDelegate<NmosBroadcaster::P2pStatus_t>>()),
      m_PrivateCtl(std::make_unique<internal::WaitingDelegate<NmosBroadcaster::PrivateCtlStatus_t>>()),
      m_Is11(std::make_unique<internal::WaitingDelegate<NmosBroadcaster::Is11ConstraintsStatus_t>>()),
      m_Connection(std::make_unique<ConnectionApi>(
          m_Lock, *m_Model, [this](const NmosBroadcaster::ResourceStatus_t& s) { m_Info->Fire(s); })),
      m_PeerConnections(std::make_unique<PeerConnections>(
          [this](const std::string& method, const std::string& path, const std::string& body) {
              return m_Connection->Answer(method, path, body);
          },
          [this](const std::string& kind, const std::string& id) { return GetResourceUuid(kind, id); }))
{
}

// StopNmos joins every thread that could call into the members first; PeerConnections then goes
// before the ConnectionApi its callback reaches.
NmosConfigurator::~NmosConfigurator()
{
    StopNmos();
    m_PeerConnections.reset();
    m_Connection.reset();
}

// Empty parts are dropped from the log line: operation "UpdateDevice", action "add" and an empty
// id with flags 0 give "call UpdateDevice add flags 0".
void NmosConfigurator::RecordLocked(const char* operation, const char* action, const std::string& id, uint32_t flags)
{
    m_Journal.Add(NmosJournal::Entry_t{operation, action, id, flags});
    // Any call carrying FLAG_REFUSED is logged as a warning, all others as info.
    const NmosLogLevel level = (flags & NmosJournal::FLAG_REFUSED) != 0 ? NMOS_LOG_WARNING : NMOS_LOG_INFO;
    if (m_LogFile->IsEnabled(level)) {
        std::string line = std::string("call ") + operation;
        for (const std::string& part : {std::string(action), id}) {
            if (!part.empty()) {
                line += " " + part;
            }
        }
        m_LogFile->Write(level, line + " flags " + std::to_string(flags));
    }
}

// The file is enabled before the call is recorded, so this call's own line can land in the new
// file; Enable's result is ignored and the path is journaled either way.
void NmosConfigurator::EnableLibNmosPrintFunc(const std::string& path, uint64_t size)
{
    (void)m_LogFile->Enable(path, size);
    std::lock_guard<std::mutex> lock(m_Lock);
    RecordLocked("EnableLibNmosPrintFunc", "", path, 0);
}

void NmosConfigurator::DisableLibNmosPrintFunc()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Recorded before the file is disabled, so this is the last line the file can get.
        RecordLocked("DisableLibNmosPrintFunc", "", "", 0);
    }
    m_LogFile->Disable();
}

void NmosConfigurator::SetGeneralConfig(const GeneralConfig_t& config)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The copy kept here is what StartRegistration and StartPeerDiscovery read, so those parts
    // follow a new configuration only at the next StartNmos; the model and ConnectionApi see it at
    // once, under the same lock.
    m_Config = config;
    m_Model->SetGeneralConfig(config);
    m_Connection->SetGeneralConfigLocked(config);
    RecordLocked("SetGeneralConfig", "", config.name, 0);
}

void NmosConfigurator::InitializeBaseEdidPaths(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_StreamCompat->SetBaseEdidFolder(directory);
    RecordLocked("InitializeBaseEdidPaths", "", directory, 0);
}

void NmosConfigurator::SetNmosLogLevel(NmosLogLevel level)
{
    // The level changes before the call is recorded, so this call's own line is filtered by the
    // new level.
    m_LogFile->SetLevel(level);
    std::lock_guard<std::mutex> lock(m_Lock);
    RecordLocked("SetNmosLogLevel", "", std::to_string(static_cast<int>(level)), 0);
}

bool NmosConfigurator::StartNmos()
{
    // m_ServerLock keeps a start from interleaving with a stop or a seam change; m_Lock is taken
    // only briefly inside it, so requests keep being answered.
    std::lock_guard<std::mutex> serverLock(m_ServerLock);
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        port = m_Config.port;
        RecordLocked("StartNmos", "", std::to_string(port), 0);
    }
    // A running node is started again: its discovery asks the registration client from its own
    // thread, so it is joined before that client goes.
    m_Discovery.reset();
    m_PeerDnsSd.clear();
    m_Registration.reset();
    // m_Started is cleared only when a server existed.
    if (m_Server) {
        m_Server.reset();
        m_Started = false;
    }
    (void)m_Connection->Start();
    auto server = std::make_unique<NodeServer>(*m_Requests);
    const bool served = server->Start(port);
    if (!served) {
        // The ConnectionApi started above is stopped again, so a failed start leaves nothing
        // running.
        m_Connection->Stop();
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!served) {
            SW_LOG_ERROR(m_Log, "NMOS node not started: port %u cannot be bound", static_cast<unsigned>(port));
            RecordLocked("StartNmos", "", std::to_string(port), NmosJournal::FLAG_REFUSED);
            m_Model->SetServedPort(0);
            return false;
        }
        // The port actually bound, so a configured port of 0 is replaced by the port that was
        // chosen.
        m_Model->SetServedPort(server->GetPort());
        m_Server = std::move(server);
        m_Started = true;
    }
    // Registration comes after m_Server is set because it reads the bound port; discovery comes
    // after registration because it keeps a pointer to that client.
    StartRegistration();
    StartPeerDiscovery();
    return true;
}

void NmosConfigurator::StopNmos()
{
    std::lock_guard<std::mutex> serverLock(m_ServerLock);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        RecordLocked("StopNmos", "", "", 0);
    }
    // Joined here, with no model lock held: a request in flight and the registration's
    // snapshots still need it to finish. The registry hears of the stop while the node serves.
    m_Discovery.reset();
    m_PeerDnsSd.clear();
    // Peers are cleared only after discovery is joined, so no late report can put them back.
    m_PeerConnections->ClearPeers();
    m_Registration.reset();
    m_Server.reset();
    // Stopped after the server, so no new request reaches it; the header notes this is where
    // pending activations are cancelled.
    m_Connection->Stop();
    m_Started = false;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Model->SetServedPort(0);
}

void NmosConfigurator::SetRegistrationSeams(std::shared_ptr<IDnsSd> dnsSd, const RegistrationClient::Options_t& options)
{
    std::lock_guard<std::mutex> serverLock(m_ServerLock);
    // Held for the next StartNmos; a running registration client keeps the seam it was built with.
    m_DnsSd = std::move(dnsSd);
    m_RegistrationOptions = options;
}

void NmosConfigurator::SetPeerDiscoveryOptions(const PeerDiscovery::Options_t& options)
{
    std::lock_guard<std::mutex> serverLock(m_ServerLock);
    m_PeerOptions = options;
    // The request time-out reaches PeerConnections at once, while the other discovery options wait
    // for the next start.
    m_PeerConnections->SetRequestTimeout(options.requestTimeout);
}

void NmosConfigurator::StartPeerDiscovery()
{
    GeneralConfig_t config;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        config = m_Config;
    }
    m_Discovery.reset();
    m_PeerDnsSd.clear();
    // With peer discovery off, the old discovery is still torn down and none is built.
    if (!config.peerDiscovery) {
        return;
    }
    PeerDiscovery::Source_t source;
    // Unicast browsing needs unicastDns and a peerDomain that is neither "auto" nor empty; with
    // peerDomain "auto" only the "local" browser can be added.
    const bool unicast = config.unicastDns && config.peerDomain != "auto" && !config.peerDomain.empty();
    if (m_DnsSd) {
        if (config.multicastDns) {
            source.browsers.push_back({m_DnsSd.get(), "local"});
        }
        if (unicast) {
            source.browsers.push_back({m_DnsSd.get(), config.peerDomain});
        }
    } else {
        // Seams of its own: the registration client's are asked from its thread only.
        GeneralConfig_t browse = config;
        // The copy is changed so that the browsers MakeSystemDnsSd builds follow the peer
        // settings: registrationMode 0, and unicastDomain set to peerDomain or "auto".
        browse.registrationMode = 0;
        browse.unicastDomain = unicast ? config.peerDomain : "auto";
        IDnsSd* publisher = nullptr;
        m_PeerDnsSd = internal::MakeSystemDnsSd(browse, source.browsers, publisher);
    }
    // A raw pointer: it stays valid because Start and Stop reset discovery before m_Registration;
    // a null pointer gives an empty registry.
    RegistrationClient* registration = m_Registration.get();
    source.registry = [registration] { return registration ? registration->CurrentRegistry() : std::string(); };
    source.ownNodeId = [this] { return GetResourceUuid("node", ""); };
    // Returns true once after each SubscribeP2pUpdate and clears the flag in the same atomic step.
    source.takeReportAsked = [this] { return m_P2pAsked.exchange(false); };
    m_Discovery = std::make_unique<PeerDiscovery>(std::move(source), m_PeerOptions,
                                                  [this](const PeerDiscovery::Report_t& report) {
                                                      // Runs on the discovery's thread: PeerConnections
                                                      // gets the peers before any subscriber sees them.
                                                      m_PeerConnections->SetPeers(report);
                                                      m_P2p->Fire(report.status);
                                                  });
    (void)m_Discovery->Start();
}

std::string NmosConfigurator::GetRegistry() const
{
    std::lock_guard<std::mutex> serverLock(m_ServerLock);
    // Under m_ServerLock, so the registration client cannot be torn down during the call.
    return m_Registration ? m_Registration->CurrentRegistry() : std::string();
}

void NmosConfigurator::StartRegistration()
{
    GeneralConfig_t config;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        config = m_Config;
    }
    std::vector<RegistrationClient::Browser_t> browsers;
    IDnsSd* publisher = nullptr;
    if (m_DnsSd) {
        publisher = m_DnsSd.get();
        // With a seam, "local" is browsed for multicastDns or for registrationMode 1; the unicast
        // domain is browsed only when unicastDns is set, the domain is not "auto" and the mode is
        // not 1.
        if (config.multicastDns || config.registrationMode == 1) {
            browsers.push_back({m_DnsSd.get(), "local"});
        }
        if (config.unicastDns && config.unicastDomain != "auto" && config.registrationMode != 1) {
            browsers.push_back({m_DnsSd.get(), config.unicastDomain});
        }
    } else {
        // The returned objects are held in m_SystemDnsSd so they stay alive while the client uses
        // them.
        m_SystemDnsSd = internal::MakeSystemDnsSd(config, browsers, publisher);
    }
    RegistrationClient::Source_t source;
    // Both the change count and the snapshot are taken under m_Lock on the client's thread, so
    // these reads cannot overlap an Update writing the model.
    source.changes = [this] {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Model->ChangeCount();
    };
    source.snapshot = [this] {
        std::lock_guard<std::mutex> lock(m_Lock);
        return internal::RegistrationResources(*m_Model);
    };
    // Captured once by value; StartNmos calls this only after m_Server is set, so it is the bound
    // port, and a restart builds a new client.
    const uint16_t port = m_Server ? m_Server->GetPort() : 0;
    source.servedPort = [port] { return port; };
    m_Registration = std::make_unique<RegistrationClient>(config, std::move(browsers), publisher, std::move(source),
                                                          m_RegistrationOptions);
    (void)m_Registration->Start();
}

bool NmosConfigurator::IsStarted() const
{
    // An atomic read without m_ServerLock, so it may lag a start or stop that is still running.
    return m_Started;
}

uint16_t NmosConfigurator::GetPort() const
{
    std::lock_guard<std::mutex> serverLock(m_ServerLock);
    return m_Server ? m_Server->GetPort() : 0;
}

void NmosConfigurator::SetPtpStatus(const NmosBroadcaster::PtpStatus_t& status)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Model->SetPtpStatus(status);
    m_Connection->SetPtpStatusLocked(status);
    // The action is "locked" or "unlocked"; an empty clockIdentity is left out of the log line.
    RecordLocked("SetPtpStatus", status.locked ? "locked" : "unlocked", status.clockIdentity, 0);
}

template <typename Record, typename Apply>
void NmosConfigurator::UpdateRecord(const char* operation, Update_e action, const Record& record, const std::string& id,
                                    uint32_t flags, Apply&& apply)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // apply returns whether the model took the record.
    const bool applied = apply(*m_Model, action, record);
    // Device_t records are kept out of ConnectionApi at compile time; every other type reaches it
    // only when the model accepted it.
    if constexpr (!std::is_same_v<Record, Device_t>) {
        if (applied) {
            m_Connection->RecordLocked(action, record);
        }
    }
    // A refused record adds FLAG_REFUSED: a remove of an unknown id journals "remove" with that
    // flag and leaves ConnectionApi untouched.
    RecordLocked(operation, ActionName(action), id, flags | (applied ? 0u : NmosJournal::FLAG_REFUSED));
}

void NmosConfigurator::UpdateDevice(Update_e action, const Device_t& device, bool tagsOnly)
{
    // The journal id for a device is its deviceName.
    UpdateRecord("UpdateDevice", action, device, device.deviceName, FlagsOf(tagsOnly, false),
                 [](NodeModel& m, Update_e a, const Device_t& r) { return m.UpdateDevice(a, r); });
}

void NmosConfigurator::UpdateVideoSender(Update_e action, const VideoSender_t& sender, bool tagsOnly,
                                         bool streamModeChanged)
{
    UpdateRecord("UpdateVideoSender", action, sender, sender.id, FlagsOf(tagsOnly, streamModeChanged),
                 [](NodeModel& m, Update_e a, const VideoSender_t& r) { return m.UpdateVideoSender(a, r); });
}

void NmosConfigurator::UpdateAudioSender(Update_e action, const AudioSender_t& sender, bool tagsOnly,
                                         bool streamModeChanged)
{
    UpdateRecord("UpdateAudioSender", action, sender, sender.id, FlagsOf(tagsOnly, streamModeChanged),
                 [](NodeModel& m, Update_e a, const AudioSender_t& r) { return m.UpdateAudioSender(a, r); });
}

void NmosConfigurator::UpdateAncSender(Update_e action, const AncSender_t& sender, bool tagsOnly)
{
    UpdateRecord("UpdateAncSender", action, sender, sender.id, FlagsOf(tagsOnly, false),
                 [](NodeModel& m, Update_e a, const AncSender_t& r) { return m.UpdateAncSender(a, r); });
}

void NmosConfigurator::UpdateVideoReceiver(Update_e action, const VideoReceiver_t& receiver, bool tagsOnly,
                                           bool streamModeChanged)
{
    UpdateRecord("UpdateVideoReceiver", action, receiver, receiver.id, FlagsOf(tagsOnly, streamModeChanged),
                 [](NodeModel& m, Update_e a, const VideoReceiver_t& r) { return m.UpdateVideoReceiver(a, r); });
}

void NmosConfigurator::UpdateAudioReceiver(Update_e action, const AudioReceiver_t& receiver, bool tagsOnly,
                                           bool streamModeChanged)
{
    UpdateRecord("UpdateAudioReceiver", action, receiver, receiver.id, FlagsOf(tagsOnly, streamModeChanged),
                 [](NodeModel& m, Update_e a, const AudioReceiver_t& r) { return m.UpdateAudioReceiver(a, r); });
}

void NmosConfigurator::UpdateAncReceiver(Update_e action, const AncReceiver_t& receiver, bool tagsOnly)
{
    UpdateRecord("UpdateAncReceiver", action, receiver, receiver.id, FlagsOf(tagsOnly, false),
                 [](NodeModel& m, Update_e a, const AncReceiver_t& r) { return m.UpdateAncReceiver(a, r); });
}

void NmosConfigurator::UpdateIs11Input(Update_e action, const Input_t& input)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const bool applied = m_StreamCompat->UpdateInput(action, input);
    // The error is logged on an empty id whatever UpdateInput returned; the journal flag follows
    // only the returned value.
    if (input.id.empty()) {
        SW_LOG_ERROR(m_Log, "IS-11 input without id refused");
    }
    RecordLocked("UpdateIs11Input", ActionName(action), input.id, applied ? 0u : NmosJournal::FLAG_REFUSED);
}

void NmosConfigurator::UpdateIs11Output(Update_e action, const Output_t& output)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const bool applied = m_StreamCompat->UpdateOutput(action, output);
    if (output.id.empty()) {
        SW_LOG_ERROR(m_Log, "IS-11 output without id refused");
    }
    RecordLocked("UpdateIs11Output", ActionName(action), output.id, applied ? 0u : NmosJournal::FLAG_REFUSED);
}

void NmosConfigurator::SetInputEffectiveEdidFile(const std::string& inputId, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // An input id the IS-11 state does not know is journaled as refused.
    const bool known = m_StreamCompat->SetEffectiveEdidFile(inputId, path, *m_Model);
    RecordLocked("SetInputEffectiveEdidFile", "", inputId, known ? 0u : NmosJournal::FLAG_REFUSED);
}

void NmosConfigurator::SetSenderIpmxConnectionStatus(const std::string& senderId, const std::string& status)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!senderId.empty()) {
        // An empty id is neither stored nor accepted; a repeated id overwrites the earlier status.
        m_SenderConnectionStatus[senderId] = status;
    }
    RecordLocked("SetSenderIpmxConnectionStatus", "", senderId, senderId.empty() ? NmosJournal::FLAG_REFUSED : 0u);
}

// The requests go out with no lock held; the outcome reaches the Info subscribers as the
// activation's status.
void NmosConfigurator::ConnectToPeerSender(const std::string& peerKey, const std::string& peerSenderId,
                                           const std::string& localReceiverId, bool userRequest)
{
    // The peer request completes before m_Lock is taken, so only the journal entry is written
    // under it; userRequest false leaves the action empty in the log line.
    const bool done = m_PeerConnections->ConnectToPeerSender(peerKey, peerSenderId, localReceiverId, userRequest);
    std::lock_guard<std::mutex> lock(m_Lock);
    RecordLocked("ConnectToPeerSender", userRequest ? "user" : "", localReceiverId,
                 done ? 0u : NmosJournal::FLAG_REFUSED);
}

void NmosConfigurator::ConnectToPeerReceiver(const std::string& peerKey, const std::string& peerReceiverId,
                                             const std::string& localSenderId)
{
    const bool done = m_PeerConnections->ConnectToPeerReceiver(peerKey, peerReceiverId, localSenderId);
    std::lock_guard<std::mutex> lock(m_Lock);
    RecordLocked("ConnectToPeerReceiver", "", localSenderId, done ? 0u : NmosJournal::FLAG_REFUSED);
}

void NmosConfigurator::DisconnectToPeerSender(const std::string& localReceiverId)
{
    const bool done = m_PeerConnections->DisconnectToPeerSender(localReceiverId);
    std::lock_guard<std::mutex> lock(m_Lock);
    RecordLocked("DisconnectToPeerSender", "", localReceiverId, done ? 0u : NmosJournal::FLAG_REFUSED);
}

void NmosConfigurator::DisconnectToPeerReceiver(const std::string& localSenderId)
{
    const bool done = m_PeerConnections->DisconnectToPeerReceiver(localSenderId);
    std::lock_guard<std::mutex> lock(m_Lock);
    RecordLocked("DisconnectToPeerReceiver", "", localSenderId, done ? 0u : NmosJournal::FLAG_REFUSED);
}

void NmosConfigurator::SubscribeInfo(const ResourceStatusFunctor& functor)
{
    m_Info->Subscribe(functor);
}
void NmosConfigurator::UnsubscribeInfo(const ResourceStatusFunctor& functor)
{
    (void)m_Info->Unsubscribe(functor);
}
void NmosConfigurator::SubscribeP2pUpdate(const P2pStatusFunctor& functor)
{
    m_P2p->Subscribe(functor);
    // A new subscriber (the controller after a re-registration) needs the whole set once.
    m_P2pAsked = true;
}
void NmosConfigurator::UnsubscribeP2pUpdate(const P2pStatusFunctor& functor)
{
    (void)m_P2p->Unsubscribe(functor);
}
void NmosConfigurator::SubscribePrivateCtl(const PrivateCtlFunctor& functor)
{
    m_PrivateCtl->Subscribe(functor);
}
void NmosConfigurator::UnsubscribePrivateCtl(const PrivateCtlFunctor& functor)
{
    (void)m_PrivateCtl->Unsubscribe(functor);
}
void NmosConfigurator::SubscribeIs11Constraints(const Is11ConstraintsFunctor& functor)
{
    m_Is11->Subscribe(functor);
}
void NmosConfigurator::UnsubscribeIs11Constraints(const Is11ConstraintsFunctor& functor)
{
    (void)m_Is11->Unsubscribe(functor);
}

std::vector<NmosJournal::Entry_t> NmosConfigurator::GetJournal() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A copy taken under the lock, oldest first, so the caller may keep it while new calls are
    // journaled.
    return m_Journal.Snapshot();
}

std::string NmosConfigurator::GetResourceUuid(const std::string& kind, const std::string& id) const
{
    // Takes m_Lock, and std::mutex is not recursive, so this must never be called while m_Lock is
    // held; the peer and discovery callbacks call it without holding it.
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Model->IdOf(kind, id);
}

} // namespace Nmos
