#pragma once
// The NMOS side of the unit: it owns the node library object, describes the unit to it with
// records built from parameters, runs the parameter group "Nmos" with its lists "NmosDevice"
// and "NmosDeviceStream", and mirrors what the library reports back into parameters and into
// the components the server wires to it.
//
// Threads: the server constructs it, calls Start and destroys it on its main thread (a Start
// that finds no carrier retries itself every 1000 ms on the shared schedule). The parameter
// server calls HandleEvent and the ICsfHandler slots on its threads, the node library its
// callbacks on its own, other components ProcessVarsEvent and their notifications on theirs.
// None of them does the work: each packs it into an NmosEvent_t and queues it, and the one
// thread "NMOS-EVENT-PROC" runs the events in arrival order, never two at once (a peer report
// replaces one still queued, in its place: only the newest waits; an IS-05 status replaces one
// still queued for the same resource, the newest going to the back). Locks:
// m_EventMutex guards only the queue and the stop flag and is never held while an event runs;
// m_ResourceMutex the device record and its pushes to the node; m_PeerMutex (re-entrant) the
// peer and stream state, never held across a request to a peer or a client operation;
// m_PeerAddressLock the private-control peer's address; m_FtpMutex the remote-profile apply
// flag and m_ProfileLock the locations queued for the profile worker. No lock is held while a
// subscriber or the library is called back into.
//
// Failures: results of group creation, sink registration and parameter writes are not
// examined (a missing parameter reads as 0 or ""); an event's action reports its own failure
// and the thread goes on with the next event. The destructor first withdraws the controller
// from the parameter server and the node library (each waits for a call still running), then
// stops the event thread, so nothing reaches a member that is already gone.
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "ipmx/IpmxCommon.h"
#include "csf/CDbThread.h"
#include "csf/CParam.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "nmos/GeneralConfig.h"
#include "nmos/NmosBroadcaster.h"
#include "nmos/NmosConfigurator.h"
#include "nmos/NmosRecords.h"
#include "nmos/NmosStreamTypes.h"
#include "nmos/NmosValidator.h"
#include "xp/CClock.h"
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CLogLimiter.h"
#include "xp/CMutex.h"
#include "xp/CRemoteDownload.h"
#include "xp/CPtrRef.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace CSF {
class CCsfClient;
class CCsfServer;
class CServerDataEngine;
} // namespace CSF

class IpFpgaHal;
namespace NmosRecordBuild {
class TagWriter;
} // namespace NmosRecordBuild

class NmosSubsystemController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    // nmosRegistrationMode: 2 registers with the configured registry only.
    enum RegistrationMode_e : uint32_t {
        REGISTRATION_MODE_NONE = 0,
        REGISTRATION_MODE_AUTO = 1,
        REGISTRATION_MODE_MANUAL = 2,
    };

    // Which record an update event (type 7) pushes; only the device is acted upon.
    enum NmosResourceType_e : uint32_t { NMOS_RESOURCE_DEVICE = 0 };

    // The kinds of record a tag belongs to.
    enum TagType_e : uint32_t { TAG_TYPE_DEVICE = 0, TAG_TYPE_STREAM = 1, TAG_TYPE_VIDEO = 2, TAG_TYPE_AUDIO = 3 };
    // Every tag the unit publishes (NmosTagKeys.h lists them).
    enum TagsKey_e : uint32_t;
    using TagNames_t = std::map<TagType_e, std::map<TagsKey_e, std::string>>;
    using TagSources_t = std::map<TagType_e, std::map<TagsKey_e, std::map<UnitMode_e, std::string>>>;

    // The name of every tag, by group and key.
    static const TagNames_t m_TagsKeyMap;
    // Per tag and unit mode the parameter whose value the tag carries ("" for none); a key
    // without a row is filled by code only.
    static const TagSources_t m_TagsRegisterMap;
    // The instances of the stream-tag parameters that feed tags, in subscription order.
    static constexpr const char* STREAM_TAG_INSTANCES[6] = {".1.1.1.1", ".1.1.2.1", ".1.1.3.1",
                                                            ".2.1.1.1", ".2.1.2.1", ".2.1.3.1"};

    static constexpr const char* GROUP_HINT_TAG = "urn:x-nmos:tag:grouphint/v1.0";
    static constexpr const char* MDNS_ADDRESS = "224.0.0.251";
    static constexpr uint16_t MDNS_PORT = 5353;
    static constexpr const char* PARKED_ADDRESS = "255.255.255.254";
    static constexpr const char* SIGNAL_PRESENT = "signal_present";
    static constexpr const char* NO_SIGNAL = "no_signal";
    static constexpr const char* UPLOAD_DIR = "/mnt/upload/";
    static constexpr const char* EDID_UPLOAD_DIR = "/srv/edid/upload/";
    // Private control: the one message a unit sends, how far apart the encoder's group of
    // pictures is restarted at most, and how long a request to the peer may take.
    static constexpr const char* PRIVATE_CTL_MESSAGE = "ReStartVcuGop";
    static constexpr uint64_t GOP_RESTART_SPACING_MS = 300;
    static constexpr long PRIVATE_CTL_TIMEOUT_MS = 5000;
    static constexpr uint32_t PRIVATE_CTL_LOG_INTERVAL_S = 10;

    // The kinds of queued work; the record's other fields belong to one kind each.
    enum EventType_e : int32_t {
        EVENT_CONNECT = 0,
        EVENT_DISCONNECT = 1,
        EVENT_RE_REGISTER = 2,
        EVENT_APPLY_REMOTE_PROFILE = 3,
        EVENT_P2P_INFO = 4,
        EVENT_RESOURCE_STATUS = 5,
        EVENT_VARS = 6,
        EVENT_UPDATE_RESOURCE = 7,
        EVENT_PRIVATE_CTL = 8,
        EVENT_RECONNECT_RETRY = 9,
    };

    // One piece of queued work. Copied into the queue and out of it.
    struct NmosEvent_t {
        int32_t type = 0;
        std::string peer;                                       // 0, 1: NmosDeviceStream row instance
        std::string name;                                       // 6: the changed variable
        CSF::COid oid;                                          // 6: its instance
        std::string value;                                      // 6: its new text
        Nmos::NmosBroadcaster::ResourceStatus_t resourceStatus; // 5
        Nmos::NmosBroadcaster::P2pStatus_t p2pStatus;           // 4
        Nmos::Update_e updateType = Nmos::UPDATE_ADD;           // 7
        NmosResourceType_e resourceType = NMOS_RESOURCE_DEVICE; // 7
        bool updateFlag = false;                                // 7: only tags changed
        std::string ip;                                         // 8: the peer to post to
        std::string port;                                       // 8
        std::string message;                                    // 8
    };

    // One queued remote-profile download; the two counters are shared by the alternatives
    // of one request.
    using FtpThreadArgs = XP::CRemoteDownload::FtpThreadArgs;

    // What peer discovery learned of one peer sender stream.
    struct StreamP2pInfo_t {
        std::string ip;
        std::string port;
        bool changed = false;
    };

    using StreamRow_t = std::tuple<std::string, NmosStreamType_e, StreamChannel_e, std::string, Nmos::MediaType_e>;
    using RestartGopFunctor_t = XP::CFunctor<void()>;
    using ApplyEdidFunctor_t = XP::CFunctor<void(const std::string&)>;

    static constexpr uint32_t START_RETRY_MS = 1000;
    static constexpr uint32_t RE_REGISTER_DELAY_MS = 800;
    static constexpr uint32_t RE_REGISTER_RETRY_MS = 1000;
    // An automatic reconnect that no activation confirmed is tried again, first after this
    // long, then each time twice as long up to the cap, until one is confirmed or the user
    // connects or disconnects.
    static constexpr uint32_t RECONNECT_FIRST_RETRY_MS = 500;
    static constexpr uint32_t RECONNECT_MAX_RETRY_MS = 4000;
    static constexpr const char* LOG_FILE = "/var/log/server/nmos.log";
    static constexpr uint64_t LOG_FILE_SIZE = 10485760;

    // Creates the group "Nmos" and its lists, registers the sinks and the port validator, and
    // configures the node library without starting it.
    NmosSubsystemController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal);
    ~NmosSubsystemController() override;
    NmosSubsystemController(const NmosSubsystemController&) = delete;
    NmosSubsystemController& operator=(const NmosSubsystemController&) = delete;

    // Variable changes of the subscribed parameters: node settings are applied here, and
    // every change is queued for the event thread.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    void HandleCsfEvent(CsfEvent_e event) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet ExecuteRowCreate(CSF::CRowS& row, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet ExecuteRowDestroy(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // Right before the parameter server serves: without carrier on the NMOS interface it only
    // posts itself again 1000 ms later on the shared schedule; with carrier it builds the
    // records, starts the node when nmosStartup is 1 and runs the event thread.
    void Start();
    // True when the interface nmosNic names reports carrier; a missing or unreadable carrier
    // file counts as none (logged, at most once a minute).
    bool CheckNicStatus();
    // nmosStartup at ".0" is 1.
    bool CheckStartUpFlag();
    // Debounced re-registration: 800 ms after the last call while the link is up (the node
    // counts as stopped meanwhile); while it is down, the check repeats every 1000 ms.
    void ReRegister();
    // Makes the adapter named newName the first of the node's interfaces; one not among them
    // is refused and nmosNic is written back to the number of previousName.
    void HandleNicUpdate(const std::string& previousName, const std::string& newName);
    // Opens receive-filter entry 6 of connectors 1 to 3 for mDNS (224.0.0.251, port 5353).
    void EnableMdnsNetworkFilter();
    // Temporary profiles, made and removed through the profile service's operations.
    void CreateProfile(const std::string& name);
    void DeleteProfile(const std::string& name);

    // Subscribers, called on the event thread or the node library's threads.
    void SubscribeRestartEncoderStreamGop(const RestartGopFunctor_t& functor);
    void UnsubscribeRestartEncoderStreamGop(const RestartGopFunctor_t& functor);
    void SubscribeApplyEdid(const ApplyEdidFunctor_t& functor);
    void UnsubscribeApplyEdid(const ApplyEdidFunctor_t& functor);

    // Notifications of other components and of the node library; each returns at once.
    void ProcessVarsEvent(const std::string& name, const std::string& inst, const std::string& value);
    void SendPrivateCtl();
    // The export side's "UsbDevice" rows into the device tags of the USB products (count and
    // names in row order), then a device update is queued. On the USB subsystem's thread, under
    // m_ResourceMutex.
    void UpdateUsbIpServerStatus();
    void InsertResourceStatusEvent(const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    void InsertReceiveP2pInfoEvent(const Nmos::NmosBroadcaster::P2pStatus_t& status);
    void HandlePrivateCtl(const Nmos::NmosBroadcaster::PrivateCtlStatus_t& status);
    void HandleIs11ConstraintsUpdate(const Nmos::NmosBroadcaster::Is11ConstraintsStatus_t& status);

    // The queue. Any thread; neither waits for the work.
    void InsertNmosEvent(const NmosEvent_t& event);
    // Drops every queued event without running it.
    void ClearNmosEvent();
    void InsertNmosReRegisterEvent();
    void InsertHandleVarsEvent(const std::string& name, const std::string& inst, const std::string& value);
    void InsertUpdateResourceEvent(Nmos::Update_e updateType, NmosResourceType_e resourceType, bool updateFlag);
    void InsertPrivateCtlEvent(const std::string& ip, const std::string& port, const std::string& message);

    // A parameter's text as a number: its leading decimal number (0 when none); a text that is
    // not exactly that number reads "true"/"false" (any case) as 1/0. Every handler uses it.
    static int64_t SettingNumber(const std::string& text);

    // The node library's codes for the unit's values; pure, any thread. A value outside a
    // table gets the library's fallback: no manual registration, sampling 0 (4:4:4), width
    // 3840, height 2160, frame-rate code 4 (30), progressive, 8 bits, BT.709 (code 1).
    bool Translate(RegistrationMode_e mode) const;
    uint32_t Translate(VideoChromaFormat_e chroma) const;
    uint32_t TranslateWidth(int width) const;
    uint32_t TranslateHeight(int height) const;
    uint32_t Translate(VideoFrameRate_e rate) const;
    uint32_t Translate(VideoScanType_e scan) const;
    uint8_t Translate(VideoColorDepth_e depth) const;
    uint32_t GetTranslatedColorimetry(Colorimetry_e colorimetry) const;

private:
    // Tests reach the members through this class (tests/support/NmosControllerAccess.h).
    friend class NmosControllerAccess;

    // Thread body: runs one event; false once the stop flag is set.
    bool HandleNmosEvent();
    void RunEventAction(const NmosEvent_t& event);
    // Event type 7: pushes the device under m_ResourceMutex.
    void UpdateResource(Nmos::Update_e updateType, NmosResourceType_e resourceType, bool updateFlag);
    // Event type 6: the handler the name calls for, then the tags it feeds.
    void HandleVarsEvent(const std::string& name, const std::string& inst, const std::string& value);
    void UpdateTagsOf(const std::string& name, const std::string& inst, const std::string& value);
    // The tag updates of the event thread (NmosSubsystemControllerTags.cpp): the value goes into
    // the tag of the record the parameter instance feeds, and that record is pushed again. An
    // instance that feeds no record changes nothing.
    void UpdateDeviceTag(const std::string& name, const std::string& inst, const std::string& value, TagsKey_e key);
    void UpdateStreamTag(const std::string& name, const CSF::COid& inst, const std::string& value, TagsKey_e key);
    void UpdateVideoTag(const std::string& name, const std::string& inst, const std::string& value, TagType_e type,
                        TagsKey_e key);
    void UpdateAudioTag(const std::string& name, const std::string& inst, const std::string& value, TagType_e type,
                        TagsKey_e key);
    void UpdateAncTag(const std::string& name, const std::string& inst, const std::string& value, TagType_e type,
                      TagsKey_e key);
    // False for the bit-rate changes that the one-in-five sampling drops.
    bool SampleBitrate(TagsKey_e key);
    // An adapter's last value of a network-interface tag; "" when none is known. Under
    // m_ResourceMutex.
    std::string StoredNicTag(const std::string& adapter, TagsKey_e key) const;
    // Dispatch rows: nmosTagUpdateEnable, and the name servers (re-register while started).
    void HandleTagUpdateEnable(const std::string& name, const std::string& inst, const std::string& value);
    void HandleNameserver(const std::string& name, const std::string& inst, const std::string& value);
    // The dispatch table of HandleVarsEvent (NmosSubsystemControllerEvents.cpp).
    struct VarsRoute_t;
    static const std::vector<VarsRoute_t>& VarsRoutes();

    // The actions of the other event types and their helpers; they arrive with their
    // features.
    void DisconnectAllStreams();
    void ConnectToAllStreams(const std::string& peer, bool userRequest);
    // The node library's peer-connection calls a connect needs, decided under m_PeerMutex and
    // run after it is released: each may wait on the peer for seconds.
    using PeerCalls_t = std::vector<std::function<void()>>;
    PeerCalls_t AllStreamsCalls(const std::string& peer, bool userRequest);
    PeerCalls_t SingleStreamCalls(const std::string& peer, bool userRequest);
    static void RunPeerCalls(const PeerCalls_t& calls);
    // Event type 2: stop, remove every record, forget the peers, rebuild the records from the
    // parameters, hand over the settings, add, start and report the PTP state. A failing step
    // does not stop the next ones; the node ends started.
    void ExecuteReRegister();
    // Empties the lists "NmosDevice" and "NmosDeviceStream" and the peer state.
    void ForgetPeers();
    void ApplyRemoteProfile();
    // Connects the unit to the NmosDeviceStream row's stream; userRequest false for a
    // reconnection.
    void ConnectToSingleStream(const std::string& streamInst, bool userRequest);

    // Peer discovery (NmosSubsystemControllerPeers.cpp), on the event thread.
    // Event type 4: one pass over the report under m_PeerMutex: known peers updated or removed
    // with their streams, stale streams removed, new peers and streams inserted, the link ids
    // followed; then, with the lock released, the last connected streams met as new are
    // reconnected and the inputs follow. Nothing in it can fail.
    void ReceiveP2pInfo(const Nmos::NmosBroadcaster::P2pStatus_t& status);
    struct P2pPass_t;
    void UpdateKnownPeers(P2pPass_t& pass);
    void RemovePeerStreams(const std::string& key);
    // Removes a stream's row (video only) and its transport entry; inst has its leading dot.
    void ForgetStream(const std::string& inst, Nmos::MediaType_e mediaType);
    void RemoveStaleStreams(P2pPass_t& pass);
    void InsertNewPeers(P2pPass_t& pass);
    // A stream of a known peer: new, or its row updated. A stream whose id is not dotted digits
    // is skipped (no row, no map entry).
    void KnownStream(P2pPass_t& pass, const std::string& key, const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                     const Nmos::NmosBroadcaster::StreamInfo_t& stream, NmosStreamType_e type);
    void NewStream(P2pPass_t& pass, const std::string& key, const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                   const Nmos::NmosBroadcaster::StreamInfo_t& stream, NmosStreamType_e type);
    // The first transport of a peer sender stream into m_StreamP2pInfo, changed unless the same.
    void StoreSenderTransport(const Nmos::NmosBroadcaster::StreamInfo_t& stream);
    // The reconnections of the streams met again (with no lock held); their rows show connected
    // only once an activation confirms them.
    void ReconnectStreams(const P2pPass_t& pass);
    // The reconnects still unconfirmed, tried again on the event thread (EVENT_RECONNECT_RETRY,
    // queued by the shared schedule's timer); forgotten on a user's connect or disconnect.
    void ScheduleReconnectRetry();
    void InsertReconnectRetryEvent();
    void RetryReconnects();
    void ForgetReconnects();
    // The "NmosDevice" columns of a peer other than its mode.
    CSF::CParam PeerColumns(const Nmos::NmosBroadcaster::DeviceInfo_t& peer) const;
    // Decides the channel of a newly met stream and inserts the row of a video stream that has
    // one; a stream that is the last connected of its media type joins the reconnect list.
    void InsertVideoStreamToDb(const std::string& key, const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                               const Nmos::NmosBroadcaster::StreamInfo_t& stream, NmosStreamType_e type,
                               StreamChannel_e& channel, std::vector<std::string>& reconnect);
    void UpdateVideoStreamDb(const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                             const Nmos::NmosBroadcaster::StreamInfo_t& stream);
    void InsertAudioStream(const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                           const Nmos::NmosBroadcaster::StreamInfo_t& stream, StreamChannel_e& channel,
                           std::vector<std::string>& reconnect);
    void InsertAncStream(const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                         const Nmos::NmosBroadcaster::StreamInfo_t& stream, StreamChannel_e& channel,
                         std::vector<std::string>& reconnect);
    // The channel a four-digit "streamInst" tag names (its first digit), else channel.
    StreamChannel_e ChannelFromTag(const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                                   const Nmos::NmosBroadcaster::StreamInfo_t& stream, StreamChannel_e channel) const;
    std::string StreamTransportMode(const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                                    const Nmos::NmosBroadcaster::StreamInfo_t& stream) const;
    std::string JpegXsName(const Nmos::NmosBroadcaster::DeviceInfo_t& peer) const;
    std::string H26xName(const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                         const Nmos::NmosBroadcaster::StreamInfo_t& stream) const;
    std::string KvmSupport(const Nmos::NmosBroadcaster::DeviceInfo_t& peer,
                           const Nmos::NmosBroadcaster::StreamInfo_t& stream) const;
    // One tag value of one peer resource (an element of an array by index); "" for a missing
    // resource, tag or element and for a text that is not a JSON object. Never throws.
    static std::string GetValueFromTags(const std::map<std::string, std::string>& tags, const std::string& resourceId,
                                        const std::string& tagName, unsigned int index);
    // Except in unit mode 2: the changed transport of the last connected peer sender streams
    // goes to the unit's own primary IPMX inputs of the matching channel, as client writes. What
    // to write is taken under m_PeerMutex (ChangedInputTransports, which marks it sent); the
    // writes, which may wait for the parameter server, are made with no lock held.
    struct InputPush_t {
        CSF::COid inst;
        std::string peerIp;
        StreamP2pInfo_t info;
    };
    std::vector<InputPush_t> ChangedInputTransports();
    void UpdateP2pInfoToDevice(const std::vector<InputPush_t>& pushes);
    void PushInputTransport(CSF::CCsfClient& client, const CSF::COid& inst, const std::string& peerIp,
                            const StreamP2pInfo_t& info);

    // The links of a receiver (NmosSubsystemControllerLinks.cpp): the device id of the peer whose
    // address the USB/IP export server or the serial link names becomes nmosUsbConnectId or
    // nmosSerialConnectId (state 1; an address no peer has keeps the id), "" when the link is
    // off (state 2). Never in unit mode 2. Callers hold m_PeerMutex.
    void UpdateUsbSubscriptionId();
    void UpdateSerialSubscriptionId();
    void UpdateLinkSubscriptionId(const char* stateName, const char* addressName, const char* idName);
    // Dispatch rows of the four link parameters.
    void HandleUsbLink(const std::string& name, const std::string& inst, const std::string& value);
    void HandleSerialLink(const std::string& name, const std::string& inst, const std::string& value);
    void UpdateEnabledStatus(const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    void UpdateConnectionInfo(const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    void UpdateSdpInfo(const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    // Event type 8: one POST of the message to the peer; an address that is not a dotted IPv4
    // address, or a port that is neither empty nor 1-65535, sends nothing (debug line).
    void SendPrivateCtlHttpReq(const std::string& ip, const std::string& port, const std::string& message) const;
    // A restart request held back by the spacing, served on the shared schedule.
    void ServeHeldGopRestart();
    // True, with the normalised path, for a file that lies in the EDID store ("/srv/edid/",
    // links resolved) and ends in ".bin".
    static bool EdidPathAllowed(const std::string& path, std::string& accepted);
    // The dispatch rows of NmosSubsystemControllerDispatch.cpp.
    void HandleHostnameNew(const std::string& name, const std::string& inst, const std::string& value);
    void HandleApplyNew(const std::string& name, const std::string& inst, const std::string& value);
    void HandleNmosStartup(const std::string& name, const std::string& inst, const std::string& value);
    void HandlePtpState(const std::string& name, const std::string& inst, const std::string& value);
    void HandleHdmiInputRefresh(const std::string& name, const std::string& inst, const std::string& value);
    void HandleHdmiOutputRefresh(const std::string& name, const std::string& inst, const std::string& value);
    void HandleEffectiveEdid(const std::string& name, const std::string& inst, const std::string& value);
    void HandleGroupName(const std::string& name, const std::string& inst, const std::string& value);
    // nmosStartup is 1 and the node was started: IS-11 records are pushed.
    bool NodePushWanted();
    // unitMode is 1; every other value is the transmitter side.
    bool IsReceiverUnit() const;
    // The node stopped: the peers' "NmosDevice" rows (not the unit's own ".0"), every
    // "NmosDeviceStream" row and the peer maps go, under m_PeerMutex.
    void ForgetPeerRows();
    // Builds the device record and its tags (reads first, then the writes under
    // m_ResourceMutex), runs the record builders of the unit's side and writes row ".0" of
    // "NmosDevice". Reports nothing; missing values read as "".
    void DeviceConfig();
    // Orders the adapters by their "eth" number; any name without one leaves the table order.
    void SortNetworkAdapters(std::vector<std::pair<std::string, CSF::CParam>>& adapters);
    static bool CompareNetworkAdapters(const std::pair<std::string, CSF::CParam>& left,
                                       const std::pair<std::string, CSF::CParam>& right);
    // Registration walks, one library call per record in key order: the device first and
    // last, senders before receivers, video, audio, ancillary data. RemoveDevice keeps IS-11.
    void AddDevice();
    void RemoveDevice();
    void AddSender();
    void RemoveSender();
    void AddReceiver();
    void RemoveReceiver();
    void AddInput();
    void RemoveInput();
    void AddOutput();
    void RemoveOutput();
    // Publishes one stored record (update) while the node runs or nmosStartup is 1; nothing
    // for an unknown type or record.
    void UpdateSender(IpmxCommon::IpmxType_e type, const CSF::COid& record);
    void UpdateReceiver(IpmxCommon::IpmxType_e type, const CSF::COid& record);
    // The live handlers of the event thread: the changed value goes into the record it
    // concerns, which is published again.
    void HandleConnectionInfo(const std::string& name, const std::string& inst, const std::string& value);
    void HandleEnabled(const std::string& name, const std::string& inst, const std::string& value);
    void HandleReceiverConnectionInfo(const std::string& name, const std::string& inst, const std::string& value);
    void HandleReceiverEnabled(const std::string& name, const std::string& inst, const std::string& value);
    void HandleSenderVideoInfo(const std::string& name, const std::string& inst, const std::string& value);
    void HandleSenderAudioInfo(const std::string& name, const std::string& inst, const std::string& value);
    // ipmxoutputConnectionStatus g.1.s.1: the status of the sender g.s as decimal text.
    void HandleIpmxConnectionStatus(const std::string& name, const std::string& inst, const std::string& value);
    // Hands the status to the library for the sender under record; nothing when none is.
    void UpdateSenderIpmxConnectionStatus(const CSF::COid& record, const std::string& status);
    // Registers the controller on the leg parameters of every IpmxOutput row and the output
    // format of every VideoEncode row; false (logged) when either list is missing, the
    // registrations made so far staying.
    bool IpmxOutputConfig();
    // Builds the sender records and their indexes from the IpmxOutput rows; records of rows
    // gone stay, and no rows leave everything as it was. Runs while the node is stopped.
    void NmosConnectionConfig();
    // Registers the leg sinks of every IpmxInput row; false (logged) when there is none.
    bool IpmxInputConfig();
    // Builds the receiver records and their indexes from the IpmxInput rows, as the senders'.
    void NmosReceiverConnectionConfig();
    // The HDMI inputs (transmitter) and outputs (receiver) as IS-11 records, each pushed to the
    // node: added the first time its instance is met, updated after.
    void NmosInputConfig();
    void NmosOutputConfig();
    // The EDID store file of an EDID list entry ("/srv/edid/<group folder>/<name>.bin"); empty
    // for an empty instance or file name. Only names the file.
    std::string GetEdidFilePath(const std::string& edidInst) const;

    // One IPMX row with the instances derived from it (internal/NmosRecordBuild.h).
    struct IpmxRow_t;
    // The row's digits and instances, and its connector, state, link and stream mode read
    // under the list's column prefix ("ipmxoutput", "ipmxinput").
    IpmxRow_t ReadIpmxRow(const std::string& text, const std::string& prefix) const;
    void BuildSender(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg);
    void BuildReceiver(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg);
    void FillVideoSender(const IpmxRow_t& row, Nmos::VideoSender_t& sender) const;
    // The codec and the RTP payload type the H.264/H.265 encoder sends with, as its parameters
    // now stand.
    Nmos::Codec_e CodecSenderCodec() const;
    uint8_t CodecSenderPayloadType() const;
    void FillAudioSender(const IpmxRow_t& row, Nmos::AudioSender_t& sender) const;
    // The tags of a path-1 row, with their tag-source entries.
    void FillSenderTags(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg, Nmos::Tags_t& tags,
                        std::map<std::string, CSF::COid>& vars) const;
    void FillReceiverTags(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg, Nmos::Tags_t& tags);
    // Stream tags 106 to 113 and the group hint, common to both sides; connector is the text
    // of the row's connector parameter.
    void FillStreamTags(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg, const std::string& connector,
                        NmosRecordBuild::TagWriter& writer) const;
    std::string GroupHint(uint32_t group, uint32_t type) const;
    // The profile worker's body: waits for the next location set, then writes uploadFileStatus
    // "0" and starts its download ("3" at once when it is refused); false once stopped.
    bool DownloadRemoteProfile();
    // Each location set is queued for the worker and gets one outcome; the worker is started on
    // the first. StopRemoteProfiles drops what is queued and joins the worker.
    void QueueRemoteProfile(const std::string& location);
    void StopRemoteProfiles();
    // The download helper's functors, on a worker: the winner hands its file to the upload
    // row "Profile"; the last failure of a request writes its uploadFileStatus "3".
    void TakeOverRemoteProfile(const FtpThreadArgs& winner);
    void PublishRemoteProfileFailed();

    void CreateDataGroup();
    void InitConfig(unsigned long instance);
    // InitConfig's steps on the node settings, and its walk of the network adapters.
    void InitNodeNames(const CSF::COid& inst, Nmos::GeneralConfig_t& config);
    void InitNics(const CSF::COid& inst, Nmos::GeneralConfig_t& config);
    // Hands a copy of the node settings, taken under their lock, to the library.
    void SetGeneralConfig();
    // The first search domain of the resolver, "auto" when it has none; value itself when it
    // is neither empty nor "auto".
    static std::string ResolveUnicastDomain(const std::string& value);
    // HandleEvent's settings: true when a node setting was applied.
    bool ApplySetting(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                      const std::string& newVal);
    void HandleAdapterAddress(const CSF::COid& inst, const std::string& address);
    // A transaction's effects wait for its commit (event 7) and go with its refusal (6).
    void HoldUntilCommit(std::function<void()> effect);
    void CommitHeldEffects();
    void DropHeldEffects();
    // Whether a SerialCustomerCmd row is known, counting the held creations and removals;
    // under m_ResourceMutex.
    bool SerialCmdKnown(const std::string& inst) const;
    void AddSerialCmd(const std::string& inst, const CSF::CParam& rowData);
    void RemoveSerialCmd(const std::string& inst);
    // Start's and the destructor's walk of the tag tables for the unit mode.
    void RegisterTagSinks();
    void UnregisterTagSinks();
    void UnregisterFixedSinks();
    // Removes the sinks that the record builders registered per row of their groups.
    void UnregisterRowSinks();
    uint32_t GetUInt(const std::string& name, const CSF::COid& inst) const;
    std::string GetText(const std::string& name, const CSF::COid& inst) const;

    CSF::CServerDataEngine* m_DataEngine;
    CSF::CDbThread m_ProfileThread;
    std::mutex m_EventMutex;
    XP::CSchedule& m_Schedule;
    NmosValidator m_Validator;
    Nmos::GeneralConfig_t m_GeneralConfig;
    Nmos::Device_t m_Device;
    std::map<std::string, Nmos::VideoSender_t> m_VideoSenders;
    std::map<std::string, CSF::COid> m_VideoSenderTagVars;
    std::map<std::string, Nmos::AudioSender_t> m_AudioSenders;
    std::map<std::string, CSF::COid> m_AudioSenderTagVars;
    std::map<std::string, Nmos::AncSender_t> m_AncSenders;
    std::map<std::string, CSF::COid> m_AncSenderTagVars;
    std::map<std::string, Nmos::VideoReceiver_t> m_VideoReceivers;
    std::map<std::string, CSF::COid> m_VideoReceiverTagVars;
    std::map<std::string, Nmos::AudioReceiver_t> m_AudioReceivers;
    std::map<std::string, std::vector<CSF::COid>> m_AudioReceiverTagVars;
    std::map<std::string, Nmos::AncReceiver_t> m_AncReceivers;
    std::map<std::string, CSF::COid> m_AncReceiverTagVars;
    std::map<std::string, Nmos::Input_t> m_Inputs;
    std::map<std::string, Nmos::Output_t> m_Outputs;
    std::map<std::string, std::string> m_SenderOids;
    std::map<std::string, std::string> m_ReceiverOids;
    Nmos::NmosConfigurator m_NmosConfigurator;
    IpFpgaHal& m_IpFpgaHal;
    std::atomic<bool> m_SettingsChanged;
    std::atomic<bool> m_HostnameChanged;
    XP::CSchedule::CEvent m_ReRegisterEvent;
    std::atomic<bool> m_NmosStarted;
    std::atomic<bool> m_TagUpdateEnabled;
    bool m_ProfileApplyPending;
    // The locations the profile worker has still to take, and its stop flag; under m_ProfileLock.
    std::mutex m_ProfileLock;
    std::condition_variable m_ProfileWake;
    std::deque<std::string> m_ProfileLocations;
    bool m_ProfileStop = false;
    std::string m_TemporaryProfile;
    bool m_EventThreadStop;
    XP::CThread m_EventThread;
    std::condition_variable m_EventCondition;
    std::deque<NmosEvent_t> m_EventQueue;
    int32_t m_RxBitrateTagCount;
    int32_t m_TxBitrateTagCount;
    log4cpp::Category& m_Log;
    std::map<std::string, Nmos::NmosBroadcaster::DeviceInfo_t> m_P2pDevices;
    CSF::COid m_LastConnectId;
    CSF::COid m_LastConnectAudioId;
    CSF::COid m_LastConnectAncId;
    // The peer that private control posts to; under m_PeerAddressLock alone, so the decoder's
    // thread never waits for the peer state.
    mutable std::mutex m_PeerAddressLock;
    std::string m_PeerIp;
    std::string m_PeerPort;
    std::string m_AudioPeerIp;
    std::multimap<std::string, std::pair<TagType_e, TagsKey_e>> m_TagVars;
    std::map<std::string, std::map<TagsKey_e, std::string>> m_NicTags;
    // The adapters' instances in the order the device record lists them (that of
    // "networkInterfaceInst"); under m_ResourceMutex.
    std::vector<std::string> m_NicOrder;
    XP::CMutex m_FtpMutex;
    XP::CMutex m_PeerMutex;
    XP::CMutex m_ResourceMutex;
    // The download workers' queue and counters; closed first by the destructor.
    std::unique_ptr<XP::CRemoteDownload> m_RemoteDownload;
    std::map<std::string, unsigned long> m_SerialCmdIndex;
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> m_PeerSenders;
    std::map<std::string, StreamRow_t> m_StreamRows;
    std::map<std::string, StreamP2pInfo_t> m_StreamP2pInfo;
    XP::CDelegate<void()> m_RestartEncoderStreamGopDelegate;
    XP::CDelegate<void(const std::string&)> m_ApplyEdidDelegate;
    bool m_Feature1Supported;

    // The pending retries of Start and of ReRegister's carrier check, so the destructor can
    // cancel them; they and m_ReRegisterEvent change under m_ReRegisterLock.
    XP::CSchedule::CEvent m_StartRetryEvent;
    XP::CSchedule::CEvent m_ReRegisterRetryEvent;
    std::mutex m_ReRegisterLock;
    // The streams reconnected automatically whose activation has not come yet, and the delay
    // before they are tried again: the event thread's alone. The pending retry is cancelled by
    // the destructor while the event thread still runs, so it and the stop change under
    // m_ReconnectLock.
    std::vector<std::string> m_PendingReconnects;
    uint32_t m_ReconnectDelayMs = RECONNECT_FIRST_RETRY_MS;
    XP::CSchedule::CEvent m_ReconnectRetryEvent;
    bool m_ReconnectStopped = false;
    std::mutex m_ReconnectLock;
    // m_GeneralConfig is written on parameter-server threads and read by re-registration.
    std::mutex m_GeneralConfigLock;
    // The effects of the running transaction's operations and row handlers, and the
    // SerialCustomerCmd rows they create (true) or remove (false).
    mutable std::mutex m_HeldLock;
    std::vector<std::function<void()>> m_HeldEffects;
    std::map<std::string, bool> m_HeldSerialCmds;
    // The carrier check runs every second while the link is down: its errors are limited.
    XP::CLogLimiter m_CarrierOpenLog;
    XP::CLogLimiter m_CarrierReadLog;
    // Restarts of the encoder's group of pictures asked for by peers: when the last one ran, and
    // the one held back until the spacing is over (at most one).
    std::mutex m_GopLock;
    uint64_t m_LastGopMs = 0;
    bool m_GopRestarted = false;
    bool m_GopHeld = false;
    XP::CSchedule::CEvent m_GopHeldEvent;
    // Every POST to the node's private control writes a line: at most one per interval, on the
    // controller's clock, with the count held back.
    XP::CLogLimiter m_PrivateCtlLog{PRIVATE_CTL_LOG_INTERVAL_S, [] { return XP::CClock::NowMs(); }};
    // Tests shorten it.
    long m_PrivateCtlTimeoutMs = PRIVATE_CTL_TIMEOUT_MS;
    // Tests only: called on the event thread with each event before its action. Set before
    // Start, through NmosControllerAccess.
    std::function<void(const NmosEvent_t&)> m_EventObserver;

    // IS-05 peer connections (NmosSubsystemControllerConnect.cpp), the mirroring of activations
    // (…Status.cpp) and their SDP (…Sdp.cpp), all on the event thread. ConnectToAllStreams,
    // DisconnectAllStreams, UpdateEnabledStatus, UpdateConnectionInfo and UpdateSdpInfo are
    // declared with the other event actions above.
public:
    static constexpr const char* SDP_VIDEO_TEMP_FILE = "nmos_video_temp.sdp";
    static constexpr const char* SDP_AUDIO_TEMP_FILE = "nmos_audio_temp.sdp";

private:
    // Event type 5: the enable, transport and SDP steps of one activation, attached to the
    // engine. A status whose id no row feeds changes nothing.
    void ReceiveResourceStatus(const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    // The master enable of one row: the last connection of its media (primary rows only), the
    // records' enable flags, and the sender's media-source switch or the park address.
    void UpdateSenderEnabledStatus(const CSF::COid& inst, const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    void UpdateReceiverEnabledStatus(const CSF::COid& inst, const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    // Their common part for a row of video, audio or ancillary data: the last connection and
    // the record's enable flags. False for a secondary row, which the enable step leaves alone.
    bool FollowMasterEnable(const CSF::COid& inst, bool senderSide,
                            const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    // The transport leg of one row into its record and the IPMX destination parameters.
    void UpdateSenderConnection(const CSF::COid& inst, const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    void UpdateReceiverConnection(const CSF::COid& inst, const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    // Clears the previous connection of the media, records the one the status names, then
    // switches a receiver's input group to that stream's.
    void UpdateLastConnect(uint32_t mediaType, bool senderSide, const Nmos::NmosBroadcaster::ResourceStatus_t& status);
    // UpdateLastConnect's work under m_PeerMutex: returns the key the member keeps, and the
    // input group to switch to in inputGroup (0 for none).
    std::string MirrorLastConnect(uint32_t mediaType, bool senderSide,
                                  const Nmos::NmosBroadcaster::ResourceStatus_t& status, uint32_t& inputGroup);
    // The first peer stream with the id, among the peers' receivers or senders; false when none
    // (an empty id finds none). Under m_PeerMutex.
    bool FindPeerStream(const std::string& peerId, bool peerReceivers, std::string& streamKey,
                        std::string& peerKey) const;
    // The audio input group a peer audio stream belongs to, by its "streamInst" tag.
    uint32_t AudioIpGroupOf(const std::string& peerKey, const std::string& streamId) const;
    CSF::COid& LastConnectOf(uint32_t mediaType);
    static const char* LastConnectParameter(uint32_t mediaType);
    // Writes the SDP to the temporary file of the media and raises the upload row of the group;
    // a file that cannot be written whole leaves the parameters alone (logged).
    void HandSdpToUpload(const Nmos::NmosBroadcaster::ResourceStatus_t& status, uint32_t group, uint32_t mediaType);
    bool WriteSdpFile(const std::string& path, const std::string& text);
    // (ConnectToSingleStream, declared above, connects the one local resource of the stream's
    // media type; to a peer receiver only when its "streamMode" tag reads 2, not checked for a
    // peer no longer listed.)
    //
    // Drops the connection of the local resource that serves the stream.
    void DisconnectStream(const std::string& peer);
    // The id of the local receiver (or sender) record of the media type at the record instance;
    // "" when there is none.
    std::string LocalResourceId(bool receiver, uint32_t mediaType, const std::string& record) const;
    // A peer receiver takes a connection of its own only in unicast ("streamMode" 2); a peer no
    // longer listed is not asked. Under m_PeerMutex.
    bool PeerTakesUnicast(const std::string& peerKey, const std::string& streamId) const;
};
