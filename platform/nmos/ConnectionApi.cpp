/*
 * Serves the Connection API tree: Answer cuts ROOT off the path, splits it and routes it under the
 * shared lock, then hands the statuses it collected to m_Report once the lock is released.
 * TakeRecord builds and refreshes one Endpoint_t per sender or receiver record, holding the staged
 * and active JSON documents. A PATCH is checked by CheckStagePatch and merged into staged, then
 * either activated at once or queued on the CSchedule. A generation counter turns a stale queued
 * event into a no-op. Activate copies staged to active with resolved transport params and sets the
 * model's subscription; TransportFile renders a sender's SDP from active, the PTP status and the
 * record's format.
 */
#include "nmos/ConnectionApi.h"

#include "nmos/NodeModel.h"
#include "nmos/internal/ConnectionParams.h"
#include "nmos/internal/SenderSdp.h"
#include "xp/CClock.h"
#include "xp/CIpAddress.h"
#include "xp/CLogLimiter.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>

namespace Nmos {

using nlohmann::json;
using Reports_t = std::vector<NmosBroadcaster::ResourceStatus_t>;

// Per-resource state, owned by m_Endpoints under its UUID and touched only with m_Lock held.
struct ConnectionApi::Endpoint_t {
    bool sender = true;
    std::string key;
    std::string uuid;
    // Parallel to legs: DefaultsOf reads interfaces[i] for legs[i], so TakeRecord always sets both
    // together and at the same length.
    std::vector<ConnectionConfig_t> legs;
    std::vector<std::string> interfaces;
    // Filled from sender records only; receivers get a default SdpFormat_t that nothing reads.
    internal::SdpFormat_t format;
    // The staged/ document that PATCHes merge into, and the active/ document that activations and
    // record updates write.
    json staged;
    json active;
    // Counts the PATCHes: a scheduled activation runs only while no newer one came.
    uint64_t generation = 0;
    // Handle of the queued activation event; PatchJson, Stop and a remove cancel it through this.
    XP::CSchedule::CEvent pending;
    // The pending activation's announced TAI time and the toolkit clock's microsecond it is due at.
    uint64_t announcedNs = 0;
    uint64_t dueUs = 0;
    // The SDP session version: raised when a record is taken, on each activation and when the PTP
    // reference clock changes.
    uint64_t fileVersion = 0;
    // A controller may activate one resource hundreds of times a second: its activations write
    // the first line, then one per interval with the count held back.
    XP::CLogLimiter activationLog{ACTIVATION_LOG_INTERVAL_S, [] { return XP::CClock::NowMs(); }};
};

namespace {

const char* const VERSION = "v1.1";
const char* const READ_METHODS = "GET, HEAD, OPTIONS";
const char* const STAGED_METHODS = "GET, HEAD, OPTIONS, PATCH";
const char* const BULK_METHODS = "POST, OPTIONS";
const char* const TRANSPORT_RTP = "urn:x-nmos:transport:rtp";
const uint64_t NS_PER_S = 1000000000ull;

// The IS-05 error shape, always with a null debug field.
std::string ErrorBody(unsigned code, const std::string& error)
{
    return json{{"code", code}, {"error", error}, {"debug", nullptr}}.dump();
}

// allow, when given, is passed on as the reply's list of permitted methods.
NodeServer::Reply_t Error(unsigned code, const std::string& error, const char* allow = nullptr)
{
    return NodeServer::Reply_t{code, ErrorBody(code, error), allow};
}

NodeServer::Reply_t Json(const json& document, unsigned status = 200)
{
    return NodeServer::Reply_t{status, document.dump(), nullptr};
}

// A read-only listing or document: OPTIONS, GET and HEAD; anything else is 405.
NodeServer::Reply_t Read(const std::string& method, const json& document)
{
    if (method == "OPTIONS") {
        // OPTIONS answers with an empty body and the permitted methods.
        return NodeServer::Reply_t{200, "", READ_METHODS};
    }
    if (method != "GET" && method != "HEAD") {
        return Error(405, "method not allowed", READ_METHODS);
    }
    return Json(document);
}

uint64_t ClockNs(clockid_t clock)
{
    timespec now{};
    (void)clock_gettime(clock, &now);
    // Seconds and nanoseconds folded into one count, e.g. 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(now.tv_sec) * NS_PER_S + static_cast<uint64_t>(now.tv_nsec);
}

// The TAI time activations are announced and stamped in. While the toolkit clock is manual
// (tests), it is the TAI time of the first reading moved on by virtual time, so that announced
// times and the schedule that keeps them agree to the microsecond.
uint64_t TaiAt(uint64_t clockUs)
{
    if (!XP::CClock::IsManual()) {
        return ClockNs(CLOCK_TAI);
    }
    // Computed once, on the first manual-mode call, as the TAI time minus the virtual clock at
    // that moment. If TAI read 1000 s while the clock stood at 0 us, a later clockUs of 1500 gives
    // 1000.0015 s. In real-clock mode clockUs is ignored.
    static const uint64_t offsetNs = ClockNs(CLOCK_TAI) - XP::CClock::NowUs() * 1000;
    return offsetNs + clockUs * 1000;
}

std::string TaiText(uint64_t ns)
{
    // Splits nanoseconds back into whole seconds and a remainder below one second.
    return internal::TaiTimeText(ns / NS_PER_S, static_cast<uint32_t>(ns % NS_PER_S));
}

uint64_t TaiNs(const std::string& text)
{
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;
    (void)internal::ParseTaiTime(text, seconds, nanoseconds);
    // Seconds are clamped so that seconds * NS_PER_S plus up to 999999999 ns stays below the
    // uint64 maximum: the limit is 18446744072 s.
    const uint64_t limit = std::numeric_limits<uint64_t>::max() / NS_PER_S - 1;
    return (seconds < limit ? seconds : limit) * NS_PER_S + nanoseconds;
}

// Empty segments are dropped, so "//v1.1//single/" gives ["v1.1", "single"] and a trailing slash
// changes nothing.
std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string Text(const json& value)
{
    // Null, numbers and any other non-string give "".
    return value.is_string() ? value.get<std::string>() : "";
}

// An address for the status: "auto" left unresolved (an adapter without address) is none.
std::string Address(const json& value)
{
    const std::string text = Text(value);
    return text == "auto" ? "" : text;
}

uint16_t Port(const json& value)
{
    // Negative, fractional, missing or null values give 0.
    return value.is_number_unsigned() ? value.get<uint16_t>() : 0;
}

uint8_t PayloadType(const ConnectionConfig_t& leg, MediaType_e media)
{
    // A record code in the dynamic range 96..127 is kept. Otherwise each media has a fixed type:
    // audio 97, ancillary 100, video 96. A video leg with code 33 therefore gets 96.
    if (leg.mediaCode >= 96 && leg.mediaCode <= 127) {
        return leg.mediaCode;
    }
    return media == MEDIA_TYPE_AUDIO ? 97 : media == MEDIA_TYPE_ANC ? 100 : 96;
}

internal::SdpFormat_t FormatOf(const VideoSender_t& r)
{
    internal::SdpFormat_t f;
    f.media = MEDIA_TYPE_VIDEO;
    f.payloadType = PayloadType(r.primary, f.media);
    f.videoFormat = r.format;
    f.width = r.width;
    f.height = r.height;
    f.frameRate = r.frameRate;
    f.sampling = r.sampling;
    f.colorimetry = r.colorimetry;
    f.bitDepth = r.bitDepth;
    f.interlaced = r.interlaced;
    f.hdr = r.hdr;
    f.bitrate = r.bitrate;
    f.profile = r.profile;
    f.level = r.level;
    f.sublevel = r.sublevel;
    f.codec = r.codec;
    return f;
}

internal::SdpFormat_t FormatOf(const AudioSender_t& r)
{
    internal::SdpFormat_t f;
    f.media = MEDIA_TYPE_AUDIO;
    f.payloadType = PayloadType(r.primary, f.media);
    f.sampleRate = r.sampleRate;
    f.audioDepth = r.bitDepth;
    f.channelCount = r.channelCount;
    f.packetTime = r.packetTime;
    return f;
}

internal::SdpFormat_t FormatOf(const AncSender_t& r)
{
    internal::SdpFormat_t f;
    f.media = MEDIA_TYPE_ANC;
    f.payloadType = PayloadType(r.primary, f.media);
    return f;
}

// Receivers produce no SDP of their own, so their format stays default.
template <typename Receiver>
internal::SdpFormat_t FormatOf(const Receiver&)
{
    return internal::SdpFormat_t{};
}

const GeneralConfig_t::EthNic_t* NicOf(const GeneralConfig_t& config, const std::string& name)
{
    for (const auto& nic : config.nics) {
        // An empty name matches nothing, even a NIC whose own name is empty.
        if (!name.empty() && nic.name == name) {
            return &nic;
        }
    }
    return nullptr;
}

std::vector<internal::LegDefaults_t> DefaultsOf(const ConnectionApi::Endpoint_t& endpoint,
                                                const GeneralConfig_t& config)
{
    std::vector<internal::LegDefaults_t> defaults;
    for (size_t i = 0; i < endpoint.legs.size(); ++i) {
        const ConnectionConfig_t& leg = endpoint.legs[i];
        internal::LegDefaults_t d;
        const GeneralConfig_t::EthNic_t* nic = NicOf(config, endpoint.interfaces[i]);
        if (nic != nullptr && nic->ip.IsValid() && !nic->ip.IsZero()) {
            d.interfaceIp = nic->ip.ToString();
        }
        d.destinationIp = leg.address.IsValid() ? leg.address.ToString() : "0.0.0.0";
        d.destinationPort = leg.port;
        d.sourcePort = leg.pathPort;
        d.enabled = leg.enabled;
        defaults.push_back(d);
    }
    return defaults;
}

// A receiver leg's group, or none (unicast, parked or unset).
bool OnGroup(const json& leg)
{
    // A missing key yields null, which counts as no group.
    const json group = leg.value("multicast_ip", json());
    return group.is_string() && XP::CIpAddress(group.get<std::string>()).IsMulticast();
}

// The record has no source filter. The unit keeps the one it was activated with while a leg
// stays where it was and when it follows a sender that moved to another group; a leg taken off
// every group (parked) filters nothing.
void KeepSourceFilters(const json& before, json& after)
{
    // When the leg count changed, the old filters cannot be paired with the new legs, so the
    // resolved values stand.
    if (!before.is_array() || before.size() != after.size()) {
        return;
    }
    for (size_t i = 0; i < after.size(); ++i) {
        // The old source_ip is kept when the group is unchanged or the leg is now on a multicast
        // group. A leg moved to unicast or parked keeps the resolved value.
        if (before[i].value("multicast_ip", json()) == after[i].value("multicast_ip", json()) || OnGroup(after[i])) {
            after[i]["source_ip"] = before[i].value("source_ip", json());
        }
    }
}

const char* PeerKey(bool sender)
{
    // The field that names the other end of the connection: a sender points at a receiver and the
    // reverse.
    return sender ? "receiver_id" : "sender_id";
}

NmosBroadcaster::ResourceStatus_t StatusOf(const ConnectionApi::Endpoint_t& endpoint)
{
    NmosBroadcaster::ResourceStatus_t status;
    status.id = endpoint.key;
    // A missing master_enable reads as false.
    status.masterEnable = endpoint.active.value("master_enable", false);
    const std::string peer = Text(endpoint.active[PeerKey(endpoint.sender)]);
    status.peerId = peer.empty() ? "" : NodeModel::ToDotted(peer);
    // Senders report destination and source ports per leg; receivers report the group or
    // interface, the port and the source filter.
    for (const json& leg : endpoint.active["transport_params"]) {
        if (endpoint.sender) {
            NmosBroadcaster::SenderConnection_t connection;
            connection.destinationIp = Address(leg["destination_ip"]);
            connection.destinationPort = Port(leg["destination_port"]);
            connection.sourcePort = Port(leg["source_port"]);
            status.senderConnections.push_back(connection);
        } else {
            NmosBroadcaster::ReceiverConnection_t connection;
            // A unicast stream is sent to the interface the receiver listens on.
            connection.destinationIp =
                leg["multicast_ip"].is_string() ? Address(leg["multicast_ip"]) : Address(leg["interface_ip"]);
            connection.destinationPort = Port(leg["destination_port"]);
            connection.sourceIp = Address(leg["source_ip"]);
            status.receiverConnections.push_back(connection);
        }
    }
    if (!endpoint.sender) {
        // Only receivers carry transport_file in their documents.
        status.sdp = Text(endpoint.active["transport_file"]["data"]);
    }
    return status;
}

} // namespace

// No thread runs yet: until Start sets m_Schedule, PatchJson refuses scheduled activations with
// 503.
ConnectionApi::ConnectionApi(std::mutex& lock, NodeModel& model, Report_t report)
    : m_Lock(lock),
      m_Model(model),
      m_Report(std::move(report)),
      m_Log(log4cpp::Category::getInstance("sw.nmos.connection"))
{
}

ConnectionApi::~ConnectionApi()
{
    Stop();
}

bool ConnectionApi::Start()
{
    // A second Start first tears down the earlier schedule and thread and cancels their pending
    // activations.
    Stop();
    auto schedule = std::make_shared<XP::CSchedule>("NMOS-ACTIVATE");
    // The lambda holds its own share of the schedule, so the schedule outlives m_Schedule being
    // cleared while the thread still runs.
    auto thread = std::make_unique<XP::CThread>([schedule] { return schedule->ProcessSchedule(); }, "NMOS-ACTIVATE");
    const bool running = thread->Run();
    if (!running) {
        SW_LOG_ERROR(m_Log, "%s()%d: activation thread not started", __func__, __LINE__);
    }
    // Both are stored even when the thread failed to run, so PATCHes still queue events.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Schedule = schedule;
    m_Thread = std::move(thread);
    return running;
}

void ConnectionApi::Stop()
{
    std::shared_ptr<XP::CSchedule> schedule;
    std::unique_ptr<XP::CThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Raising the generation makes an event that already fired, and waits for the lock, return
        // without activating. The staged activation falls back to none.
        for (auto& [uuid, endpoint] : m_Endpoints) {
            if (endpoint->pending.IsPending()) {
                endpoint->pending.Cancel();
                ++endpoint->generation;
                endpoint->staged["activation"] = internal::NoActivation();
            }
        }
        // Moved out under the lock so m_Schedule is null from here on: PatchJson answers 503, and
        // Activated no longer queues the rest of an early event.
        schedule = std::move(m_Schedule);
        thread = std::move(m_Thread);
    }
    // Joined with the lock free: an activation in flight still takes it to finish.
    if (schedule) {
        schedule->Stop();
    }
    if (thread) {
        thread->Cancel();
    }
}

void ConnectionApi::SetGeneralConfigLocked(const GeneralConfig_t& config)
{
    m_Config = config;
}

void ConnectionApi::SetPtpStatusLocked(const NmosBroadcaster::PtpStatus_t& status)
{
    // Every transport file names the reference clock: a new one is a new version of each.
    const bool changed = internal::UsesPtpClock(status) != internal::UsesPtpClock(m_Ptp) ||
                         (internal::UsesPtpClock(status) && status.clockIdentity != m_Ptp.clockIdentity);
    m_Ptp = status;
    if (changed) {
        for (auto& [uuid, endpoint] : m_Endpoints) {
            ++endpoint->fileVersion;
        }
    }
}

void ConnectionApi::RecordLocked(Update_e action, const VideoSender_t& record)
{
    // Sender records pass true; the receiver overloads below pass false.
    TakeRecord(action, record, true);
}
void ConnectionApi::RecordLocked(Update_e action, const AudioSender_t& record)
{
    TakeRecord(action, record, true);
}
void ConnectionApi::RecordLocked(Update_e action, const AncSender_t& record)
{
    TakeRecord(action, record, true);
}
void ConnectionApi::RecordLocked(Update_e action, const VideoReceiver_t& record)
{
    TakeRecord(action, record, false);
}
void ConnectionApi::RecordLocked(Update_e action, const AudioReceiver_t& record)
{
    TakeRecord(action, record, false);
}
void ConnectionApi::RecordLocked(Update_e action, const AncReceiver_t& record)
{
    TakeRecord(action, record, false);
}

template <typename Record>
void ConnectionApi::TakeRecord(Update_e action, const Record& record, bool sender)
{
    // The model derives the UUID from the record id, so every update of one record finds the same
    // endpoint.
    const std::string uuid = m_Model.IdOf(sender ? "sender" : "receiver", record.id);
    const NodeModel::Kind_e kind = sender ? NodeModel::KIND_SENDERS : NodeModel::KIND_RECEIVERS;
    auto it = m_Endpoints.find(uuid);
    // The subscription is forgotten even when no endpoint existed for the record.
    if (action == UPDATE_REMOVE) {
        if (it != m_Endpoints.end()) {
            it->second->pending.Cancel();
            m_Endpoints.erase(it);
        }
        m_Model.ForgetSubscription(kind, record.id);
        return;
    }
    if (it == m_Endpoints.end()) {
        it = m_Endpoints.emplace(uuid, std::make_unique<Endpoint_t>()).first;
    }
    Endpoint_t& endpoint = *it->second;
    // A just-emplaced endpoint still has an empty uuid, which tells a new resource from an update.
    const bool fresh = endpoint.uuid.empty();
    const size_t legsBefore = endpoint.legs.size();
    endpoint.sender = sender;
    endpoint.key = record.id;
    endpoint.uuid = uuid;
    // Legs are rebuilt on every update; a second leg exists only while the record names a
    // secondary interface.
    endpoint.legs = {record.primary};
    endpoint.interfaces = {record.primaryInterface};
    if (!record.secondaryInterface.empty()) {
        endpoint.legs.push_back(record.secondary);
        endpoint.interfaces.push_back(record.secondaryInterface);
    }
    endpoint.format = FormatOf(record);
    ++endpoint.fileVersion;
    const auto defaults = DefaultsOf(endpoint, m_Config);
    const json params = internal::RecordParams(sender, defaults);
    // A new resource starts with no peer, master_enable from the primary leg, no activation and
    // the record's params, and active begins as an identical copy.
    if (fresh) {
        endpoint.staged = json{{PeerKey(sender), nullptr},
                               {"master_enable", record.primary.enabled},
                               {"activation", internal::NoActivation()},
                               {"transport_params", params}};
        if (!sender) {
            endpoint.staged["transport_file"] = json{{"data", nullptr}, {"type", nullptr}};
        }
        endpoint.active = endpoint.staged;
    } else if (legsBefore != endpoint.legs.size()) {
        endpoint.staged["transport_params"] = params;
    }
    // The unit changed the stream itself: active shows what it now does, and no status follows.
    json resolved = internal::ResolveParams(sender, params, defaults);
    if (!sender && !fresh) {
        KeepSourceFilters(endpoint.active["transport_params"], resolved);
    }
    endpoint.active["transport_params"] = resolved;
    endpoint.active["master_enable"] = record.primary.enabled;
    // A new endpoint has no peer yet, so the subscription is only written on updates.
    if (!fresh) {
        m_Model.SetSubscription(kind, record.id, Text(endpoint.active[PeerKey(sender)]), record.primary.enabled);
    }
}

ConnectionApi::Endpoint_t* ConnectionApi::Find(bool sender, const std::string& uuid)
{
    auto it = m_Endpoints.find(uuid);
    // A UUID of the other kind gives null, so a receiver's UUID under senders/ is a 404.
    return it != m_Endpoints.end() && it->second->sender == sender ? it->second.get() : nullptr;
}

NodeServer::Reply_t ConnectionApi::Answer(const std::string& method, const std::string& path, const std::string& body)
{
    const std::string root = ROOT;
    // ROOT's length is cut off without comparing the prefix:
    // "/x-nmos/connection/v1.1/single/senders" gives ["v1.1", "single", "senders"]. A path no
    // longer than ROOT gives the root listing.
    const std::vector<std::string> parts = Split(path.substr(std::min(path.size(), root.size())));
    Reports_t reports;
    NodeServer::Reply_t reply;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Statuses are gathered under the lock and passed to m_Report only after it is released.
        reply = Route(method, parts, body, reports);
    }
    for (const auto& status : reports) {
        m_Report(status);
    }
    return reply;
}

NodeServer::Reply_t ConnectionApi::Route(const std::string& method, const std::vector<std::string>& parts,
                                         const std::string& body, Reports_t& reports)
{
    const size_t n = parts.size();
    if (n == 0) {
        return Read(method, json::array({std::string(VERSION) + "/"}));
    }
    if (parts[0] != VERSION) {
        return Error(404, "not found");
    }
    if (n == 1) {
        return Read(method, json::array({"bulk/", "single/"}));
    }
    const bool single = parts[1] == "single";
    if (!single && parts[1] != "bulk") {
        return Error(404, "not found");
    }
    if (n == 2) {
        return Read(method, json::array({"senders/", "receivers/"}));
    }
    if (parts[2] != "senders" && parts[2] != "receivers") {
        return Error(404, "not found");
    }
    const bool sender = parts[2] == "senders";
    // Bulk accepts only the exact .../bulk/senders or .../bulk/receivers path, with OPTIONS and
    // POST.
    if (!single) {
        if (n != 3) {
            return Error(404, "not found");
        }
        if (method == "OPTIONS") {
            return NodeServer::Reply_t{200, "", BULK_METHODS};
        }
        return method == "POST" ? Bulk(sender, body, reports) : Error(405, "method not allowed", BULK_METHODS);
    }
    // Lists the UUIDs of this kind only, in map order.
    if (n == 3) {
        json list = json::array();
        for (const auto& [uuid, endpoint] : m_Endpoints) {
            if (endpoint->sender == sender) {
                list.push_back(uuid + "/");
            }
        }
        return Read(method, list);
    }
    if (n > 5) {
        return Error(404, "not found");
    }
    // Four parts name the resource itself, giving its listing; five parts name one of its leaves.
    return Resource(method, sender, parts[3], n == 5 ? parts[4] : "", body, reports);
}

NodeServer::Reply_t ConnectionApi::Resource(const std::string& method, bool sender, const std::string& id,
                                            const std::string& leaf, const std::string& body, Reports_t& reports)
{
    Endpoint_t* endpoint = Find(sender, id);
    if (endpoint == nullptr) {
        return Error(404, std::string("no ") + (sender ? "sender" : "receiver") + " of that id");
    }
    if (leaf.empty()) {
        json leaves = json::array({"constraints/", "staged/", "active/", "transporttype/"});
        if (sender) {
            leaves.push_back("transportfile/");
        }
        return Read(method, leaves);
    }
    if (leaf == "staged") {
        if (method == "PATCH") {
            return Patch(*endpoint, body, reports);
        }
        if (method == "OPTIONS") {
            return NodeServer::Reply_t{200, "", STAGED_METHODS};
        }
        // Unlike the other leaves, staged also accepts PATCH, so it cannot go through Read.
        return method == "GET" || method == "HEAD" ? Json(endpoint->staged)
                                                   : Error(405, "method not allowed", STAGED_METHODS);
    }
    if (leaf == "active") {
        return Read(method, endpoint->active);
    }
    if (leaf == "constraints") {
        return Read(method, internal::Constraints(sender, DefaultsOf(*endpoint, m_Config)));
    }
    if (leaf == "transporttype") {
        return Read(method, TRANSPORT_RTP);
    }
    // A receiver has no transportfile leaf and falls through to the 404.
    if (leaf == "transportfile" && sender) {
        // Read with an empty document only settles the method. Only a plain GET or HEAD 200 (no
        // allow list) gets the SDP body; OPTIONS and 405 go out as Read made them.
        NodeServer::Reply_t reply = Read(method, json());
        if (reply.status == 200 && reply.allow == nullptr) {
            reply.body = TransportFile(*endpoint);
            reply.contentType = "application/sdp";
        }
        return reply;
    }
    return Error(404, "not found");
}

NodeServer::Reply_t ConnectionApi::Bulk(bool sender, const std::string& body, Reports_t& reports)
{
    // Parsing without exceptions: invalid JSON is discarded, which is no array, so it gets the
    // 400.
    const json request = json::parse(body, nullptr, false);
    if (!request.is_array()) {
        return Error(400, "the body must be a JSON array of {id, params}");
    }
    // Every entry is checked before any is applied, so one malformed entry refuses the whole
    // request unchanged.
    for (const json& item : request) {
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string() || !item.contains("params")) {
            return Error(400, "each entry needs an id text and params");
        }
    }
    json results = json::array();
    // Entries are patched in order, each with its own code in the results, while the reply itself
    // stays 200.
    for (const json& item : request) {
        const std::string id = item["id"];
        Endpoint_t* endpoint = Find(sender, id);
        const NodeServer::Reply_t reply =
            endpoint != nullptr ? PatchJson(*endpoint, item["params"], reports)
                                : Error(404, std::string("no ") + (sender ? "sender" : "receiver") + " of that id");
        json result{{"id", id}, {"code", reply.status}};
        if (reply.status >= 400) {
            // The error text is read back from the per-entry error body.
            const json error = json::parse(reply.body, nullptr, false);
            result["error"] = error.is_object() ? error.value("error", "") : "";
            result["debug"] = nullptr;
        }
        results.push_back(result);
    }
    return Json(results);
}

NodeServer::Reply_t ConnectionApi::Patch(Endpoint_t& endpoint, const std::string& body, Reports_t& reports)
{
    const json patch = json::parse(body, nullptr, false);
    if (patch.is_discarded()) {
        return Error(400, "the body is no JSON");
    }
    return PatchJson(endpoint, patch, reports);
}

NodeServer::Reply_t ConnectionApi::PatchJson(Endpoint_t& endpoint, const json& patch, Reports_t& reports)
{
    // The check comes before any change, so a refused PATCH leaves staged, active and any pending
    // activation as they were.
    const std::string why = internal::CheckStagePatch(endpoint.sender, DefaultsOf(endpoint, m_Config), patch);
    if (!why.empty()) {
        return Error(400, why);
    }
    // Any newer PATCH replaces what a pending activation would have applied.
    endpoint.pending.Cancel();
    ++endpoint.generation;
    internal::MergeStage(endpoint.staged, patch);
    // Reset even when this PATCH asks for an activation; a scheduled one is written back below.
    endpoint.staged["activation"] = internal::NoActivation();
    const json activation = patch.value("activation", json::object());
    const std::string mode = Text(activation.value("mode", json()));
    // Without a mode this is plain staging, answered 200 with the new staged document.
    if (mode.empty()) {
        return Json(endpoint.staged);
    }
    const std::string requested = Text(activation.value("requested_time", json()));
    const uint64_t nowUs = XP::CClock::NowUs();
    const uint64_t now = TaiAt(nowUs);
    uint64_t delay = 0;
    // An absolute time in the past gives delay 0. A relative time is taken as a duration, e.g. 2.5
    // s gives 2500000000 ns.
    if (mode == "activate_scheduled_absolute") {
        const uint64_t at = TaiNs(requested);
        delay = at > now ? at - now : 0;
    } else if (mode == "activate_scheduled_relative") {
        delay = TaiNs(requested);
    }
    // requested_time is null when none was given.
    const json wanted{{"mode", mode}, {"requested_time", requested.empty() ? json() : json(requested)}};
    // Immediate, or scheduled with nothing left to wait, activates now. The scheduled cases still
    // answer 202.
    if (mode == "activate_immediate" || delay == 0) {
        reports.push_back(Activate(endpoint, wanted, now));
        json answer = endpoint.staged;
        // staged's activation was reset by Activate, so the answer shows the one active now holds.
        answer["activation"] = endpoint.active["activation"];
        return Json(answer, mode == "activate_immediate" ? 200 : 202);
    }
    if (!m_Schedule) {
        return Error(503, "the node is stopping");
    }
    json scheduled = wanted;
    // The announced TAI time is kept for Activated, which stamps with it.
    endpoint.announcedNs = now + delay;
    scheduled["activation_time"] = TaiText(endpoint.announcedNs);
    endpoint.staged["activation"] = scheduled;
    Schedule(endpoint, nowUs, delay);
    return Json(endpoint.staged, 202);
}

void ConnectionApi::Schedule(Endpoint_t& endpoint, uint64_t nowUs, uint64_t delayNs)
{
    // Nanoseconds are rounded up to microseconds so the due time is never early: a 1500 ns delay
    // gives 2 us.
    endpoint.dueUs = nowUs + (delayNs + 999) / 1000;
    Queue(endpoint, nowUs);
}

void ConnectionApi::Queue(Endpoint_t& endpoint, uint64_t nowUs)
{
    // The schedule counts whole milliseconds from the current one, already partly gone, so the
    // event may come up to a millisecond early: Activated then queues the rest.
    const uint64_t ms = (endpoint.dueUs - std::min(nowUs, endpoint.dueUs) + 999) / 1000;
    // Clamped to the schedule's 32-bit millisecond range, about 49.7 days; a longer wait is queued
    // again by Activated.
    const uint32_t bounded =
        ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(ms);
    // The event captures the UUID and generation, not the endpoint, because the endpoint may be
    // erased before it fires; Activated looks it up again.
    const std::string uuid = endpoint.uuid;
    const uint64_t generation = endpoint.generation;
    endpoint.pending = m_Schedule->AddEvent([this, uuid, generation] { Activated(uuid, generation); }, bounded);
}

void ConnectionApi::Activated(const std::string& uuid, uint64_t generation)
{
    std::optional<NmosBroadcaster::ResourceStatus_t> status;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_Endpoints.find(uuid);
        // The resource is gone, or a newer PATCH or Stop came since this event was queued.
        if (it == m_Endpoints.end() || it->second->generation != generation) {
            return;
        }
        Endpoint_t& endpoint = *it->second;
        const uint64_t nowUs = XP::CClock::NowUs();
        // Woke before the due microsecond: the rest is queued, or dropped when stopping.
        if (nowUs < endpoint.dueUs) {
            if (m_Schedule) {
                Queue(endpoint, nowUs);
            }
            return;
        }
        // staged's activation holds mode, requested_time and the announced activation_time; the
        // last is dropped and Activate stamps it again.
        json wanted = endpoint.staged["activation"];
        wanted.erase("activation_time");
        // Stamped with when it took effect: the announced time and however late the thread ran.
        const uint64_t lateNs = nowUs > endpoint.dueUs ? (nowUs - endpoint.dueUs) * 1000 : 0;
        status = Activate(endpoint, wanted, endpoint.announcedNs + lateNs);
    }
    // Every path that leaves status empty returned above, so it is set here.
    m_Report(*status);
}

NmosBroadcaster::ResourceStatus_t ConnectionApi::Activate(Endpoint_t& endpoint, const json& activation, uint64_t taiNs)
{
    const auto defaults = DefaultsOf(endpoint, m_Config);
    // active is a full copy of staged whose transport params are then resolved against the
    // record's defaults.
    endpoint.active = endpoint.staged;
    endpoint.active["transport_params"] =
        internal::ResolveParams(endpoint.sender, endpoint.staged["transport_params"], defaults);
    endpoint.active["activation"] = activation;
    endpoint.active["activation"]["activation_time"] = TaiText(taiNs);
    endpoint.staged["activation"] = internal::NoActivation();
    ++endpoint.fileVersion;
    const NodeModel::Kind_e kind = endpoint.sender ? NodeModel::KIND_SENDERS : NodeModel::KIND_RECEIVERS;
    // The model's subscription follows the activated peer and master_enable.
    const bool enabled = endpoint.active["master_enable"].get<bool>();
    m_Model.SetSubscription(kind, endpoint.key, Text(endpoint.active[PeerKey(endpoint.sender)]), enabled);
    // The mode text is only built when info lines can be written.
    if (m_Log.isInfoEnabled()) {
        const std::string mode = Text(activation["mode"]);
        SW_LOG_LIMITED_AT(m_Log, XP::Log::LEVEL_INFO, endpoint.activationLog, "%s %s activated (%s), master_enable %d",
                          endpoint.sender ? "sender" : "receiver", endpoint.key.c_str(), mode.c_str(), enabled ? 1 : 0);
    }
    return StatusOf(endpoint);
}

std::string ConnectionApi::TransportFile(const Endpoint_t& endpoint) const
{
    std::vector<internal::SdpLeg_t> legs;
    // Legs come from active: a source of "auto" becomes empty, and rtp_enabled counts as enabled
    // unless it is exactly false (missing or null counts as enabled).
    for (const json& leg : endpoint.active["transport_params"]) {
        const std::string source = Text(leg["source_ip"]);
        legs.push_back(internal::SdpLeg_t{source == "auto" ? "" : source, Text(leg["destination_ip"]),
                                          Port(leg["destination_port"]), leg["rtp_enabled"] != false});
    }
    internal::SdpSession_t session;
    session.name = endpoint.key;
    // The session id is the UUID's first eight hex digits, e.g. "0a1b2c3d-..." gives 0x0a1b2c3d.
    session.sessionId = std::stoull(endpoint.uuid.substr(0, 8), nullptr, 16);
    session.version = endpoint.fileVersion;
    session.originAddress = legs.empty() || legs.front().sourceIp.empty() ? "0.0.0.0" : legs.front().sourceIp;
    session.ptp = m_Ptp;
    session.ptpDomain = m_Config.ptpDomain;
    // The MAC is that of the primary leg's interface, when such a NIC is configured.
    const GeneralConfig_t::EthNic_t* nic = NicOf(m_Config, endpoint.interfaces.front());
    if (nic != nullptr) {
        session.localMac = nic->mac.ToString(true);
    }
    return internal::SenderSdp(session, endpoint.format, legs);
}

} // namespace Nmos
