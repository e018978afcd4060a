/*
 * Finds other NMOS nodes and reads each one's devices, senders and receivers into a report for the
 * library. A schedule thread runs Round once at start and then at every interval. A round takes
 * its candidates from the registry's node list when a registry is named and yields some, otherwise
 * from DNS-SD browsing. It then reads each candidate's Node API resources and, from its Connection
 * API, the first-leg active parameters of each stream. m_Known keeps each peer's last good read
 * and its count of misses from round to round, so a peer leaves the report only after missesToDrop
 * failed reads in a row. A report is handed on only when it differs from the last one or one was
 * asked for. Note logs each peer's warning text once until a good read of that peer forgets it.
 */
#include "nmos/PeerDiscovery.h"

#include "nmos/NodeModel.h"
#include "nmos/internal/PeerHttp.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <arpa/inet.h>
#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

namespace Nmos {

namespace {

using nlohmann::json;

const char* const NODE_TYPE = "_nmos-node._tcp";
const char* const NODE_API = "/x-nmos/node/v1.3/";
const char* const CONNECTION_API = "/x-nmos/connection/v1.1/";
const char* const CONNECTION_CONTROL = "urn:x-nmos:control:sr-ctrl/v1.1";
const char* const THREAD_NAME = "NMOS-PEERS";
// A peer that stopped answering is tried only every this many rounds, so that a few dead
// announcements do not stretch every round by their time-outs.
constexpr uint64_t RETRY_ROUNDS = 8;

bool IsAddress(const std::string& text)
{
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::string Text(const json& object, const char* name)
{
    if (!object.is_object()) {
        return "";
    }
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int32_t Number(const json& object, const char* name)
{
    if (!object.is_object()) {
        return 0;
    }
    auto it = object.find(name);
    // Anything that is not an integer gives 0, which callers treat as no port.
    return it != object.end() && it->is_number_integer() ? it->get<int32_t>() : 0;
}

int32_t MediaTypeOf(const std::string& format)
{
    if (format == "urn:x-nmos:format:video") {
        return MEDIA_TYPE_VIDEO;
    }
    if (format == "urn:x-nmos:format:audio") {
        return MEDIA_TYPE_AUDIO;
    }
    if (format == "urn:x-nmos:format:data") {
        return MEDIA_TYPE_ANC;
    }
    // An unknown or missing format gives MEDIA_TYPE_NONE.
    return MEDIA_TYPE_NONE;
}

// The library's encoding codes (see NmosBroadcaster::StreamInfo_t).
int32_t FormatCodeOf(const std::string& mediaType)
{
    // A media type that is not listed gives 0; H264 and H265 share one code.
    static const std::map<std::string, int32_t> CODES = {
        {"video/H264", 2}, {"video/H265", 2}, {"video/jxsv", 4}, {"audio/L16", 5},
        {"audio/L20", 6},  {"audio/L24", 7},  {"audio/L32", 8},  {"video/smpte291", 3},
    };
    auto it = CODES.find(mediaType);
    return it == CODES.end() ? 0 : it->second;
}

// "00-1b-c5-..." as the interface documents have it, to "00:1b:c5:...".
std::string MacOf(const std::string& portId)
{
    std::string mac = portId;
    for (char& c : mac) {
        c = c == '-' ? ':' : c;
    }
    return mac;
}

// The IS-05 base a device's controls name, at the peer's own address: only its port and path
// are taken, so that a peer cannot send our requests to another host.
std::string ConnectionBaseOf(const json& devices, const std::string& address, uint16_t port)
{
    // Used when no device names a connection control, or when none of those controls' hrefs can be
    // used.
    const std::string fallback = internal::PeerOrigin(address, port) + CONNECTION_API;
    for (const json& device : devices) {
        auto controls = device.is_object() ? device.find("controls") : device.end();
        if (!device.is_object() || controls == device.end() || !controls->is_array()) {
            continue;
        }
        for (const json& control : *controls) {
            // Only controls of the sr-ctrl v1.1 type are taken; other types and versions are
            // passed over.
            if (Text(control, "type") != CONNECTION_CONTROL) {
                continue;
            }
            const std::string href = Text(control, "href");
            const size_t scheme = href.find("http://");
            const size_t slash = scheme == 0 ? href.find('/', 7) : std::string::npos;
            if (slash == std::string::npos) {
                continue;
            }
            const std::string authority = href.substr(7, slash - 7);
            const size_t colon = authority.rfind(':');
            unsigned long hrefPort = port;
            if (colon != std::string::npos && authority.back() != ']') {
                try {
                    hrefPort = std::stoul(authority.substr(colon + 1));
                } catch (const std::exception&) {
                    continue;
                }
            }
            if (hrefPort == 0 || hrefPort > 65535) {
                continue;
            }
            // "/x-nmos/connection/v1.1" becomes "/x-nmos/connection/v1.1/", so callers can append
            // "single/..." directly.
            std::string path = href.substr(slash);
            if (path.back() != '/') {
                path += '/';
            }
            // The host named in the href is dropped, and the base always stays at the candidate's
            // address.
            return internal::PeerOrigin(address, static_cast<unsigned>(hrefPort)) + path;
        }
    }
    return fallback;
}

} // namespace

std::string PeerDiscovery::Candidate_t::Key() const
{
    // The origin text identifies a candidate from round to round: it keys m_Known and Note, and
    // duplicate candidates share it.
    return internal::PeerOrigin(address, port);
}

PeerDiscovery::PeerDiscovery(Source_t source, const Options_t& options, std::function<void(const Report_t&)> report)
    : m_Log(log4cpp::Category::getInstance("sw.nmos.peers")),
      m_Source(std::move(source)),
      m_Options(options),
      m_Report(std::move(report))
{
}

PeerDiscovery::~PeerDiscovery()
{
    Stop();
}

bool PeerDiscovery::Start()
{
    // A second Start first stops any running schedule and thread.
    Stop();
    m_Stopping = false;
    auto schedule = std::make_shared<XP::CSchedule>(THREAD_NAME);
    (void)schedule->AddEvent([this] { Round(); }, 0);
    (void)schedule->AddEvent([this] { Round(); }, static_cast<uint32_t>(m_Options.interval.count()), true);
    // The lambda holds its own reference to the schedule, which keeps the schedule alive while the
    // thread runs it.
    auto thread = std::make_unique<XP::CThread>([schedule] { return schedule->ProcessSchedule(); }, THREAD_NAME);
    // On failure neither the schedule nor the thread is kept, so a later Stop has nothing to
    // cancel.
    if (!thread->Run()) {
        SW_LOG_ERROR(m_Log, "peer discovery not started: no thread");
        return false;
    }
    m_Schedule = std::move(schedule);
    m_Thread = std::move(thread);
    return true;
}

void PeerDiscovery::Stop()
{
    // Set first, so that a round under way sees it at its next check, and so do the requests that
    // were handed the flag.
    m_Stopping = true;
    if (m_Schedule) {
        m_Schedule->Stop();
    }
    if (m_Thread) {
        m_Thread->Cancel();
    }
    m_Thread.reset();
    m_Schedule.reset();
}

void PeerDiscovery::Note(const std::string& peer, const std::string& what)
{
    // A "peer text" pair is logged only once: a peer that fails the same way every round gives one
    // warning, not one per round.
    if (m_Noted.insert(peer + " " + what).second) {
        SW_LOG_WARN(m_Log, "peer %s: %s", peer.c_str(), what.c_str());
    }
}

void PeerDiscovery::Forget(const std::string& peer)
{
    const std::string prefix = peer + " ";
    // Erases every noted line of the peer by a prefix scan; the space ends the prefix, so
    // forgetting peer "A" leaves the lines of a peer "AB" alone.
    for (auto it = m_Noted.lower_bound(prefix); it != m_Noted.end() && it->compare(0, prefix.size(), prefix) == 0;) {
        it = m_Noted.erase(it);
    }
}

bool PeerDiscovery::GetJson(const std::string& url, const std::string& what, const std::string& peer, json& out)
{
    const internal::PeerAnswer_t answer =
        internal::PeerRequest("GET", url, "", m_Options.requestTimeout, m_Options.maxAnswer, &m_Stopping);
    // An oversized answer is noted apart from other failures, with the limit that refused it.
    if (answer.tooLarge) {
        Note(peer, what + " refused: answer over " + std::to_string(m_Options.maxAnswer) + " bytes");
        return false;
    }
    if (answer.status != 200) {
        // Status 0 means no HTTP answer came, so the request's error text is noted in its place.
        Note(peer, what + " unanswered: " + (answer.status == 0 ? answer.error : std::to_string(answer.status)));
        return false;
    }
    std::string why;
    if (!internal::ParsePeerJson(answer.body, out, why)) {
        Note(peer, what + " refused: " + why);
        return false;
    }
    return true;
}

std::vector<PeerDiscovery::Candidate_t> PeerDiscovery::FromRegistry(const std::string& registry)
{
    std::vector<Candidate_t> found;
    json nodes;
    // Asks the registry's Query API for its node list; its warnings are noted under "registry
    // <host>".
    if (!GetJson("http://" + registry + "/x-nmos/query/v1.3/nodes", "node list", "registry " + registry, nodes)) {
        return found;
    }
    if (!nodes.is_array()) {
        Note("registry " + registry, "node list is no array");
        return found;
    }
    for (const json& node : nodes) {
        auto endpoints = node.is_object() ? node.find("api") : node.end();
        if (endpoints == node.end() || !endpoints->is_object() || !endpoints->contains("endpoints") ||
            !(*endpoints)["endpoints"].is_array()) {
            continue;
        }
        for (const json& endpoint : (*endpoints)["endpoints"]) {
            const std::string host = Text(endpoint, "host");
            const int32_t port = Number(endpoint, "port");
            // Per node, only the first endpoint with protocol http, a literal address and a port
            // of 1 to 65535 is taken; a node with none of these is left out.
            if (Text(endpoint, "protocol") == "http" && IsAddress(host) && port > 0 && port < 65536) {
                found.push_back(Candidate_t{host, static_cast<uint16_t>(port)});
                break;
            }
        }
    }
    // Warns only when nodes were listed but none could be used; an empty list stays quiet.
    if (found.empty() && !nodes.empty()) {
        Note("registry " + registry, "no node with an http endpoint at an address");
    }
    return found;
}

std::vector<PeerDiscovery::Candidate_t> PeerDiscovery::Candidates()
{
    const std::string registry = m_Source.registry ? m_Source.registry() : std::string();
    // Falls back to DNS-SD when no registry is named or the registry gave no candidate, whether
    // its read failed or it listed nothing usable.
    if (!registry.empty()) {
        std::vector<Candidate_t> found = FromRegistry(registry);
        if (!found.empty()) {
            return found;
        }
    }
    std::vector<Candidate_t> found;
    for (const auto& browser : m_Source.browsers) {
        // Once stopping, the browsers not yet asked are skipped.
        if (browser.dnsSd == nullptr || m_Stopping) {
            continue;
        }
        for (const DnsSdInstance_t& instance : browser.dnsSd->Browse(NODE_TYPE, browser.domain, m_Options.browseTime)) {
            // Instances without a literal address or with port 0 are passed over.
            if (IsAddress(instance.address) && instance.port != 0) {
                found.push_back(Candidate_t{instance.address, instance.port});
            }
        }
    }
    return found;
}

std::vector<NmosBroadcaster::TransportParam_t>
PeerDiscovery::ActiveLeg(const std::string& base, bool sender, const std::string& uuid, const std::string& peer)
{
    json active;
    const std::string what = std::string(sender ? "sender " : "receiver ") + uuid + " active parameters";
    // The URL reads base + "single/senders/<uuid>/active" or base +
    // "single/receivers/<uuid>/active".
    if (!GetJson(base + "single/" + (sender ? "senders/" : "receivers/") + uuid + "/active", what, peer, active)) {
        return {};
    }
    auto params = active.is_object() ? active.find("transport_params") : active.end();
    // The first leg must be an object; a stream without it gets no transport.
    if (params == active.end() || !params->is_array() || params->empty() || !(*params)[0].is_object()) {
        Note(peer, what + " without transport_params");
        return {};
    }
    const json& leg = (*params)[0];
    NmosBroadcaster::TransportParam_t transport;
    transport.destinationPort = Number(leg, "destination_port");
    transport.sourcePort = Number(leg, "source_port");
    transport.sourceIp = Text(leg, "source_ip");
    transport.interfaceIp = Text(leg, "interface_ip");
    // What a unit connects to: a sender's destination, or the address a receiver listens on.
    transport.destinationIp = sender ? Text(leg, "destination_ip") : transport.interfaceIp;
    auto rtp = leg.find("rtp_enabled");
    // Only a boolean true gives 1; a missing member or any other value gives 0.
    transport.rtpEnabled = rtp != leg.end() && rtp->is_boolean() && rtp->get<bool>() ? 1 : 0;
    return {transport};
}

PeerDiscovery::Read_e PeerDiscovery::ReadPeer(const Candidate_t& candidate, const std::string& ownId, std::string& key,
                                              NmosBroadcaster::DeviceInfo_t& device, PeerAddress_t& address)
{
    const std::string peer = candidate.Key();
    const std::string base = internal::PeerOrigin(candidate.address, candidate.port) + NODE_API;
    json self;
    // The self resource is read first, since its id alone decides whether the candidate is our own
    // node.
    if (!GetJson(base + "self", "self", peer, self)) {
        return READ_FAILED;
    }
    key = Text(self, "id");
    // The id must convert to a dotted id, the form the stream ids in the report use.
    if (key.empty() || NodeModel::ToDotted(key).empty()) {
        Note(peer, "self without a node id");
        return READ_FAILED;
    }
    // Our own node, when announced, is skipped before its other lists are asked for.
    if (key == ownId) {
        return READ_OWN;
    }
    json devices;
    json flows;
    json senders;
    json receivers;
    // A failure on any of the four lists fails the whole read, so a peer is never reported
    // half-read.
    if (!GetJson(base + "devices/", "devices", peer, devices) || !GetJson(base + "flows/", "flows", peer, flows) ||
        !GetJson(base + "senders/", "senders", peer, senders) ||
        !GetJson(base + "receivers/", "receivers", peer, receivers)) {
        return READ_FAILED;
    }
    // Each pair carries a pointer, so the trimming below changes the local lists themselves.
    for (auto [list, what] : {std::pair{&devices, "devices"}, std::pair{&flows, "flows"},
                              std::pair{&senders, "senders"}, std::pair{&receivers, "receivers"}}) {
        if (!list->is_array()) {
            Note(peer, std::string(what) + " is no array");
            return READ_FAILED;
        }
        if (list->size() > m_Options.maxResources) {
            Note(peer, "more than " + std::to_string(m_Options.maxResources) + " " + what + ": the rest left out");
            // Keeps the first maxResources entries: with a limit of 64 and 70 senders, the first
            // 64 stay.
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(m_Options.maxResources), list->end());
        }
    }
    // Flows are many per sender only on other kinds of node: a peer with more than the limit
    // loses the flows past it, and the senders of those flows show no format.
    std::map<std::string, const json*> flowsById;
    for (const json& flow : flows) {
        // The map points into flows, which is not changed from here on, so the pointers stay valid
        // for this read.
        flowsById[Text(flow, "id")] = &flow;
    }
    std::map<std::string, std::string> portIds; // interface name -> MAC
    if (self.contains("interfaces") && self["interfaces"].is_array()) {
        for (const json& nic : self["interfaces"]) {
            // Interface names map to MACs, which are looked up below for a stream's first
            // interface binding.
            portIds[Text(nic, "name")] = MacOf(Text(nic, "port_id"));
        }
    }
    auto tagsText = [](const json& resource) {
        auto tags = resource.find("tags");
        // A resource's tags are kept as JSON text, "{}" when it has none.
        return tags != resource.end() && tags->is_object() ? tags->dump() : std::string("{}");
    };

    // Starts empty, so that nothing from an earlier read is carried over.
    device = NmosBroadcaster::DeviceInfo_t{};
    device.ip = candidate.address;
    device.port = candidate.port;
    device.name = Text(self, "label");
    for (const json& item : devices) {
        const std::string id = Text(item, "id");
        if (id.empty()) {
            Note(peer, "a device without an id left out");
            continue;
        }
        device.deviceIds.push_back(id);
        device.tags[id] = tagsText(item);
    }
    // The connection base is found once per peer and shared by the active read of every stream.
    address =
        PeerAddress_t{candidate.address, candidate.port, ConnectionBaseOf(devices, candidate.address, candidate.port)};
    for (bool sender : {true, false}) {
        for (const json& item : sender ? senders : receivers) {
            // Checked per stream, since each stream costs a request.
            if (m_Stopping) {
                return READ_FAILED;
            }
            const std::string id = Text(item, "id");
            const std::string dotted = NodeModel::ToDotted(id);
            const std::string deviceId = Text(item, "device_id");
            // A stream without a convertible id or a device_id is left out and noted.
            if (dotted.empty() || deviceId.empty()) {
                Note(peer, std::string(sender ? "a sender" : "a receiver") + " without id or device_id left out");
                continue;
            }
            NmosBroadcaster::StreamInfo_t stream;
            stream.id = dotted;
            stream.deviceId = deviceId;
            if (sender) {
                // A sender's media type and format come from its flow; a sender whose flow is
                // unknown or was trimmed keeps StreamInfo_t's defaults.
                auto flow = flowsById.find(Text(item, "flow_id"));
                if (flow != flowsById.end()) {
                    stream.mediaType = MediaTypeOf(Text(*flow->second, "format"));
                    stream.format = FormatCodeOf(Text(*flow->second, "media_type"));
                }
            } else {
                // A receiver's media type comes from its own format, its format code from the
                // first media type its caps list.
                stream.mediaType = MediaTypeOf(Text(item, "format"));
                auto caps = item.find("caps");
                if (caps != item.end() && caps->is_object() && caps->contains("media_types") &&
                    (*caps)["media_types"].is_array() && !(*caps)["media_types"].empty() &&
                    (*caps)["media_types"][0].is_string()) {
                    stream.format = FormatCodeOf((*caps)["media_types"][0].get<std::string>());
                }
            }
            // A failed active read leaves the stream without transports but keeps it in the list.
            stream.transports = ActiveLeg(address.connectionBase, sender, id, peer);
            auto bindings = item.find("interface_bindings");
            // A MAC is set only when there is a transport; an interface name that self does not
            // list gives an empty MAC.
            if (!stream.transports.empty() && bindings != item.end() && bindings->is_array() && !bindings->empty() &&
                (*bindings)[0].is_string()) {
                auto mac = portIds.find((*bindings)[0].get<std::string>());
                stream.transports[0].macAddress = mac == portIds.end() ? "" : mac->second;
            }
            // A stream's tags are keyed by its dotted id, a device's tags by its own id.
            device.tags[dotted] = tagsText(item);
            (sender ? device.senders : device.receivers).push_back(std::move(stream));
        }
    }
    // The counts are taken after the left-out streams are skipped, so they match the lists.
    device.senderCount = static_cast<int32_t>(device.senders.size());
    device.receiverCount = static_cast<int32_t>(device.receivers.size());
    return READ_OK;
}

void PeerDiscovery::Round()
{
    if (m_Stopping) {
        return;
    }
    // The round number drives the retry schedule below.
    ++m_Round;
    // Taken as the round starts, so that the report asked for shows what was read after the ask.
    const bool asked = m_Source.takeReportAsked && m_Source.takeReportAsked();
    const std::string ownId = m_Source.ownNodeId ? m_Source.ownNodeId() : std::string();
    std::map<std::string, Known_t> next;
    for (const Candidate_t& candidate : Candidates()) {
        const std::string where = candidate.Key();
        if (m_Stopping) {
            return;
        }
        // The same origin found both in the registry and by DNS-SD, or by two browsers, is read
        // once per round.
        if (next.count(where) != 0) {
            continue;
        }
        // Peers carried with misses count toward the limit too, while our own node does not, since
        // it is never added.
        if (next.size() >= m_Options.maxPeers) {
            Note("list", "more than " + std::to_string(m_Options.maxPeers) + " peers: the rest left out");
            break;
        }
        auto known = m_Known.find(where);
        // A peer at missesToDrop or more misses is read only on rounds that are multiples of
        // RETRY_ROUNDS, such as rounds 8, 16 and 24; between those its misses still rise, which
        // keeps it out of the report.
        if (known != m_Known.end() && known->second.misses >= m_Options.missesToDrop && m_Round % RETRY_ROUNDS != 0) {
            Known_t kept = known->second;
            ++kept.misses;
            next[where] = kept;
            continue;
        }
        Known_t read;
        // Read into a fresh entry, so a good read starts with no misses.
        const Read_e result = ReadPeer(candidate, ownId, read.key, read.device, read.address);
        if (m_Stopping) {
            return;
        }
        if (result == READ_OWN) {
            // Our own node is not carried over into the next round.
            continue;
        }
        if (result == READ_OK) {
            // A good read clears the peer's noted warnings, so a later failure is logged again.
            Forget(where);
            next[where] = std::move(read);
            continue;
        }
        // A failed read keeps the last good device and address, so a peer with fewer than
        // missesToDrop misses stays in the report with its previous data.
        Known_t missed = known != m_Known.end() ? known->second : Known_t{};
        ++missed.misses;
        SW_LOG_DEBUG(m_Log, "peer %s: round %llu missed (%u in a row)", where.c_str(),
                     static_cast<unsigned long long>(m_Round), missed.misses);
        next[where] = std::move(missed);
    }
    // Candidates not found this round are dropped at once, however few their misses.
    m_Known = std::move(next);

    Report_t report;
    for (const auto& [where, known] : m_Known) {
        // The report is keyed by node id: when two origins carry the same id, only the first in
        // the map's order is reported, and an entry never read well, having no id, is left out.
        if (!known.key.empty() && known.misses < m_Options.missesToDrop &&
            report.status.devices.count(known.key) == 0) {
            report.status.devices[known.key] = known.device;
            report.addresses[known.key] = known.address;
        }
    }
    // An unchanged report is not sent again unless one was asked for; the first report is always
    // sent, even when empty.
    if (m_Reported && report.status == m_Last && !asked) {
        return;
    }
    m_Last = report.status;
    m_Reported = true;
    SW_LOG_DEBUG(m_Log, "peer report of round %llu: %zu peer(s)", static_cast<unsigned long long>(m_Round),
                 report.status.devices.size());
    // Called on the thread that runs Round.
    m_Report(report);
}

} // namespace Nmos
