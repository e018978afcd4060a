/*
 * Holds the node's state, that is, the general config, PTP status, served port and one map per
 * resource kind, and renders it as node API JSON on demand. Each Update* call goes through Apply,
 * which keys records by id (devices by deviceName) and stamps each with a version from
 * NextVersion. Every version is later than the one before. Touch and SetPtpStatus re-stamp entries
 * whose documents change. Resource UUIDs are never stored: IdOf derives them from a persisted seed
 * and "kind:key", so a record keeps its id across restarts while the seed file is readable.
 * ForEach builds every document of a kind; RenderList collects them and RenderOne picks one by
 * UUID.
 */
#include "nmos/NodeModel.h"

#include "nmos/internal/NodeDocuments.h"
#include "nmos/internal/SenderSdp.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/random.h>

namespace Nmos {

namespace {

using nlohmann::json;

// Resolved against the device root when loaded.
const char* const SEED_PATH = "/var/config/nmos/node_seed";

bool Sha1(const std::string& data, uint8_t (&digest)[20])
{
    unsigned int length = 0;
    // Success needs both OpenSSL's success code and a 20-byte digest.
    return EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr) == 1 && length == 20;
}

// A name-based UUID: the seed's 16 bytes followed by the name, hashed, marked version 5.
NodeModel::Uuid_t NameUuid(const NodeModel::Uuid_t& seed, const std::string& name)
{
    std::string data(seed.begin(), seed.end());
    data += name;
    uint8_t digest[20] = {};
    (void)Sha1(data, digest);
    NodeModel::Uuid_t uuid{};
    // Only the first 16 of the 20 digest bytes are kept. The version nibble then becomes 5 and the
    // variant bits 10, as RFC 4122 sets for name-based UUIDs.
    std::copy(digest, digest + 16, uuid.begin());
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x50);
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

NodeModel::Uuid_t RandomUuid()
{
    NodeModel::Uuid_t uuid{};
    size_t got = 0;
    while (got < uuid.size()) {
        // getrandom may return fewer bytes than asked for, or -1; the loop keeps asking until all
        // 16 bytes are filled.
        const ssize_t n = getrandom(uuid.data() + got, uuid.size() - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        }
    }
    // Version nibble 4 and RFC 4122 variant, as random UUIDs carry.
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

std::string VersionText(uint64_t seconds, uint32_t nanoseconds)
{
    // Example: 12 seconds and 500 nanoseconds give "12:500".
    return std::to_string(seconds) + ":" + std::to_string(nanoseconds);
}

int HexNibble(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool ParseWord(const std::string& text, uint32_t& word)
{
    // Ten digits are enough for 4294967295. Longer text is refused before the 64-bit sum could
    // overflow, and "4294967296" is refused by the check below.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull) {
        return false;
    }
    word = static_cast<uint32_t>(value);
    return true;
}

} // namespace

NodeModel::NodeModel() : m_Log(log4cpp::Category::getInstance("sw.nmos.model"))
{
    // The seed must be loaded before any id is derived. The clock identity starts at GmidOf's
    // fallback, and the node gets its first version.
    LoadSeed();
    m_Ptp.clockIdentity = GmidOf("");
    m_NodeVersion = NextVersion();
}

void NodeModel::LoadSeed()
{
    const std::string path = XP::DeviceRoot::Resolve(SEED_PATH);
    std::string text;
    {
        std::ifstream in(path);
        std::getline(in, text);
    }
    // A valid first line is reused, so ids survive restarts.
    if (auto seed = ParseUuid(text)) {
        m_Seed = *seed;
        return;
    }
    // A fresh seed is written to a side file and renamed over the path, so a partly written seed
    // never replaces the file.
    m_Seed = RandomUuid();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << UuidText(m_Seed) << "\n";
        // Flushing before the check makes write errors show up before the rename.
        out.flush();
        if (!out) {
            SW_LOG_ERROR(m_Log, "cannot write %s: resource ids hold for this run only", path.c_str());
            return;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        SW_LOG_ERROR(m_Log, "cannot write %s: resource ids hold for this run only", path.c_str());
    }
}

NodeModel::Version_t NodeModel::NextVersion()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    Version_t version{
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()),
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000)};
    // Versions must grow even when the wall clock steps back or two changes share a reading.
    const bool later = version.seconds > m_LastVersion.seconds ||
                       (version.seconds == m_LastVersion.seconds && version.nanoseconds > m_LastVersion.nanoseconds);
    if (!later) {
        // Example: after 5:999999999, an earlier or equal clock reading yields 6:0.
        version = m_LastVersion;
        if (++version.nanoseconds == 1000000000) {
            version.nanoseconds = 0;
            ++version.seconds;
        }
    }
    m_LastVersion = version;
    // Counts every version handed out.
    ++m_Changes;
    return version;
}

void NodeModel::SetGeneralConfig(const GeneralConfig_t& config)
{
    m_Config = config;
    // Any config change moves only the node's version.
    m_NodeVersion = NextVersion();
}

void NodeModel::SetPtpStatus(const NmosBroadcaster::PtpStatus_t& status)
{
    const bool ptpClock = internal::UsesPtpClock(status);
    // The sources name the clock their senders' transport files name, and the senders' files
    // name the grandmaster while locked: both change with either.
    const bool changed = ptpClock != m_PtpClock || (ptpClock && GmidOf(status.clockIdentity) != m_Ptp.clockIdentity);
    m_Ptp.locked = status.locked;
    m_Ptp.clockIdentity = GmidOf(status.clockIdentity);
    // The node version always moves, since the node document carries the lock state and the
    // grandmaster id.
    m_NodeVersion = NextVersion();
    m_PtpClock = ptpClock;
    if (!changed) {
        return;
    }
    // Each sender draws its own version, so all of them stay distinct and increasing; receivers
    // are left as they are.
    auto bump = [&](auto& map) {
        for (auto& [key, entry] : map) {
            entry.version = NextVersion();
        }
    };
    bump(m_VideoSenders);
    bump(m_AudioSenders);
    bump(m_AncSenders);
}

void NodeModel::SetServedPort(uint16_t port)
{
    m_ServedPort = port;
    m_NodeVersion = NextVersion();
}

template <typename Record>
bool NodeModel::Apply(Map_t<Record>& map, Update_e action, const std::string& key, const Record& record,
                      const char* what)
{
    // Example: a device with an empty deviceName is refused.
    if (key.empty()) {
        SW_LOG_ERROR(m_Log, "%s without id refused", what);
        return false;
    }
    auto it = map.find(key);
    switch (action) {
    case UPDATE_ADD:
        if (it != map.end()) {
            SW_LOG_WARN(m_Log, "%s %s added twice; the first stays", what, key.c_str());
            // A duplicate add keeps the first record and its version.
            return false;
        }
        map.emplace(key, Entry_t<Record>{record, NextVersion()});
        return true;
    case UPDATE_UPDATE:
        if (it == map.end()) {
            SW_LOG_WARN(m_Log, "update of unknown %s %s ignored", what, key.c_str());
            return false;
        }
        // An update replaces the whole record and gives it a new version.
        it->second = Entry_t<Record>{record, NextVersion()};
        return true;
    case UPDATE_REMOVE:
        if (it == map.end()) {
            SW_LOG_WARN(m_Log, "removal of unknown %s %s ignored", what, key.c_str());
            return false;
        }
        map.erase(it);
        (void)NextVersion();
        return true;
    }
    // Reached only for an action outside the three enum values, such as a cast integer.
    SW_LOG_ERROR(m_Log, "%s %s: unknown action %d refused", what, key.c_str(), static_cast<int>(action));
    return false;
}

bool NodeModel::UpdateDevice(Update_e action, const Device_t& device)
{
    return Apply(m_Devices, action, device.deviceName, device, "device");
}
bool NodeModel::UpdateVideoSender(Update_e action, const VideoSender_t& sender)
{
    return Apply(m_VideoSenders, action, sender.id, sender, "video sender");
}
bool NodeModel::UpdateAudioSender(Update_e action, const AudioSender_t& sender)
{
    return Apply(m_AudioSenders, action, sender.id, sender, "audio sender");
}
bool NodeModel::UpdateAncSender(Update_e action, const AncSender_t& sender)
{
    return Apply(m_AncSenders, action, sender.id, sender, "anc sender");
}
bool NodeModel::UpdateVideoReceiver(Update_e action, const VideoReceiver_t& receiver)
{
    return Apply(m_VideoReceivers, action, receiver.id, receiver, "video receiver");
}
bool NodeModel::UpdateAudioReceiver(Update_e action, const AudioReceiver_t& receiver)
{
    return Apply(m_AudioReceivers, action, receiver.id, receiver, "audio receiver");
}
bool NodeModel::UpdateAncReceiver(Update_e action, const AncReceiver_t& receiver)
{
    return Apply(m_AncReceivers, action, receiver.id, receiver, "anc receiver");
}

std::vector<NodeModel::Endpoint_t> NodeModel::Senders() const
{
    std::vector<Endpoint_t> out;
    auto add = [&](const auto& map) {
        for (const auto& [key, entry] : map) {
            // Senders carry their capability text; receivers below carry an empty one.
            out.push_back(Endpoint_t{key, entry.record.deviceName, entry.record.capabilities});
        }
    };
    add(m_VideoSenders);
    add(m_AudioSenders);
    add(m_AncSenders);
    return out;
}

std::vector<NodeModel::Endpoint_t> NodeModel::Receivers() const
{
    std::vector<Endpoint_t> out;
    auto add = [&](const auto& map) {
        for (const auto& [key, entry] : map) {
            out.push_back(Endpoint_t{key, entry.record.deviceName, ""});
        }
    };
    add(m_VideoReceivers);
    add(m_AudioReceivers);
    add(m_AncReceivers);
    return out;
}

std::string NodeModel::IdOf(const std::string& kind, const std::string& key) const
{
    // Example: IdOf("sender", "v1") hashes the seed followed by "sender:v1". The node uses "node"
    // with an empty key, which gives "node:".
    return UuidText(NameUuid(m_Seed, kind + ":" + key));
}

void NodeModel::SetSubscription(Kind_e kind, const std::string& key, const std::string& peerUuid, bool active)
{
    // This replaces any earlier subscription for the key. Touch then re-stamps the record with
    // that key in every map of the kind.
    m_Subscriptions[{kind, key}] = Subscription_t{peerUuid, active};
    Touch(kind, key);
}

void NodeModel::Touch(Kind_e kind, const std::string& key)
{
    auto bump = [&](auto& map) {
        auto it = map.find(key);
        if (it != map.end()) {
            it->second.version = NextVersion();
        }
    };
    // A key present in two maps of one kind, for example video and audio senders, is re-stamped in
    // both; other kinds re-stamp nothing.
    if (kind == KIND_SENDERS) {
        bump(m_VideoSenders);
        bump(m_AudioSenders);
        bump(m_AncSenders);
    } else if (kind == KIND_RECEIVERS) {
        bump(m_VideoReceivers);
        bump(m_AudioReceivers);
        bump(m_AncReceivers);
    }
}

void NodeModel::ForgetSubscription(Kind_e kind, const std::string& key)
{
    // Forgetting a subscription does not change any version.
    m_Subscriptions.erase({kind, key});
}

// The first adapter with an address names the node's APIs, as the node's own href does.
std::string NodeModel::ApiBase() const
{
    // A nonzero served port wins over the configured one.
    const uint16_t port = m_ServedPort != 0 ? m_ServedPort : m_Config.port;
    for (const auto& nic : m_Config.nics) {
        if (nic.ip.IsValid() && !nic.ip.IsZero()) {
            return "http://" + nic.ip.ToString() + ":" + std::to_string(port);
        }
    }
    return "http://127.0.0.1:" + std::to_string(port);
}

void NodeModel::AddConnectionFields(Kind_e kind, const std::string& key, json& document) const
{
    const std::string connection = ApiBase() + "/x-nmos/connection/v1.1/";
    if (kind == KIND_SENDERS) {
        // Built from the id already in the document, e.g.
        // ".../x-nmos/connection/v1.1/single/senders/<uuid>/transportfile".
        document["manifest_href"] =
            connection + "single/senders/" + document["id"].get<std::string>() + "/transportfile";
    }
    auto it = m_Subscriptions.find({kind, key});
    if (it != m_Subscriptions.end()) {
        // Only an active subscription names its peer.
        const bool named = it->second.active && !it->second.peerUuid.empty();
        const json peer = named ? json(it->second.peerUuid) : json();
        // With no subscription stored, the document keeps what its builder set.
        document["subscription"] =
            json{{kind == KIND_SENDERS ? "receiver_id" : "sender_id", peer}, {"active", it->second.active}};
    }
}

std::string NodeModel::RenderSelf() const
{
    internal::DocumentIds_t ids;
    // The node id comes from the seed alone, so it stays fixed for as long as the seed does.
    ids.id = IdOf("node", "");
    ids.version = VersionText(m_NodeVersion.seconds, m_NodeVersion.nanoseconds);
    const uint16_t port = m_ServedPort != 0 ? m_ServedPort : m_Config.port;
    return internal::NodeDocument(m_Config, m_Ptp, port, ids).dump();
}

template <typename Visit>
void NodeModel::ForEach(Kind_e kind, Visit&& visit) const
{
    auto idsOf = [&](const std::string& key, const std::string& deviceName, const Version_t& version,
                     const char* kindName) {
        internal::DocumentIds_t ids;
        ids.id = IdOf(kindName, key);
        ids.version = VersionText(version.seconds, version.nanoseconds);
        // Source and flow ids come from the same key as the sender's. The device id comes from
        // deviceName, which is exactly how device documents derive their own id, so the documents
        // reference one another consistently.
        ids.deviceId = IdOf("device", deviceName);
        ids.sourceId = IdOf("source", key);
        ids.flowId = IdOf("flow", key);
        ids.ptpClock = m_PtpClock;
        return ids;
    };
    auto senders = [&](const auto& map, auto&& source, auto&& flow) {
        for (const auto& [key, entry] : map) {
            // One sender record yields a source, a flow or a sender document, depending on the
            // kind asked for.
            if (kind == KIND_SOURCES) {
                auto ids = idsOf(key, entry.record.deviceName, entry.version, "source");
                visit(ids.id, source(entry.record, ids));
            } else if (kind == KIND_FLOWS) {
                auto ids = idsOf(key, entry.record.deviceName, entry.version, "flow");
                visit(ids.id, flow(entry.record, ids));
            } else {
                auto ids = idsOf(key, entry.record.deviceName, entry.version, "sender");
                json document = internal::SenderDocument(entry.record, ids, m_Log);
                AddConnectionFields(KIND_SENDERS, key, document);
                visit(ids.id, document);
            }
        }
    };
    auto receivers = [&](const auto& map, auto&& document) {
        for (const auto& [key, entry] : map) {
            auto ids = idsOf(key, entry.record.deviceName, entry.version, "receiver");
            json doc = document(entry.record, ids);
            AddConnectionFields(KIND_RECEIVERS, key, doc);
            visit(ids.id, doc);
        }
    };
    switch (kind) {
    case KIND_DEVICES:
        for (const auto& [key, entry] : m_Devices) {
            // A device's key is its deviceName, so it serves as both.
            auto ids = idsOf(key, key, entry.version, "device");
            json document = internal::DeviceDocument(entry.record, IdOf("node", ""), ids);
            document["controls"] = internal::DeviceControls(m_Config, m_ServedPort != 0 ? m_ServedPort : m_Config.port);
            visit(ids.id, document);
        }
        break;
    case KIND_SOURCES:
    case KIND_FLOWS:
    case KIND_SENDERS:
        senders(m_VideoSenders, internal::VideoSourceDocument, internal::VideoFlowDocument);
        senders(m_AudioSenders, internal::AudioSourceDocument, internal::AudioFlowDocument);
        senders(m_AncSenders, internal::AncSourceDocument, internal::AncFlowDocument);
        break;
    case KIND_RECEIVERS:
        receivers(m_VideoReceivers, internal::VideoReceiverDocument);
        receivers(m_AudioReceivers, internal::AudioReceiverDocument);
        receivers(m_AncReceivers, internal::AncReceiverDocument);
        break;
    }
}

std::string NodeModel::RenderList(Kind_e kind) const
{
    json list = json::array();
    // The uuid passed to visit is not used here.
    ForEach(kind, [&](const std::string&, const json& doc) { list.push_back(doc); });
    return list.dump();
}

std::string NodeModel::RenderOne(Kind_e kind, const std::string& uuid) const
{
    std::string found;
    ForEach(kind, [&](const std::string& id, const json& doc) {
        // The first match is kept, but ForEach still builds every document of the kind.
        if (found.empty() && id == uuid) {
            found = doc.dump();
        }
    });
    return found;
}

std::string NodeModel::UuidText(const Uuid_t& uuid)
{
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < uuid.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 form.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += HEX[uuid[i] >> 4];
        text += HEX[uuid[i] & 0x0F];
    }
    return text;
}

std::optional<NodeModel::Uuid_t> NodeModel::ParseUuid(const std::string& text)
{
    // Exactly 36 characters: dashes at 8, 13, 18 and 23 and hex pairs elsewhere, in either case.
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid_t uuid{};
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = HexNibble(text[i]);
        const int low = HexNibble(text[i + 1]);
        if (high < 0 || low < 0 || byte >= uuid.size()) {
            return std::nullopt;
        }
        uuid[byte++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
    }
    return uuid;
}

std::string NodeModel::ToDotted(const std::string& uuid)
{
    auto parsed = ParseUuid(uuid);
    if (!parsed) {
        return "";
    }
    std::string text;
    for (size_t word = 0; word < 4; ++word) {
        uint32_t value = 0;
        for (size_t b = 0; b < 4; ++b) {
            value = (value << 8) | (*parsed)[word * 4 + b];
        }
        text += (word == 0 ? "" : ".") + std::to_string(value);
    }
    return text;
}

std::string NodeModel::FromDotted(const std::string& dotted)
{
    Uuid_t uuid{};
    size_t start = 0;
    for (size_t word = 0; word < 4; ++word) {
        const size_t end = word == 3 ? dotted.size() : dotted.find('.', start);
        uint32_t value = 0;
        if (end == std::string::npos || !ParseWord(dotted.substr(start, end - start), value)) {
            return "";
        }
        for (size_t b = 0; b < 4; ++b) {
            uuid[word * 4 + b] = static_cast<uint8_t>(value >> (24 - 8 * b));
        }
        start = end + 1;
    }
    return UuidText(uuid);
}

std::string NodeModel::GmidOf(const std::string& clockIdentity)
{
    // Eight hex pairs separated by '-' or ':' are accepted and turned into lower case with dashes.
    // Example: "AA:BB:CC:DD:EE:FF:00:11" gives "aa-bb-cc-dd-ee-ff-00-11". Anything else gives this
    // fallback.
    const std::string zeros = "00-00-00-00-00-00-00-00";
    if (clockIdentity.size() != zeros.size()) {
        return zeros;
    }
    std::string gmid;
    for (size_t i = 0; i < clockIdentity.size(); ++i) {
        const char c = clockIdentity[i];
        if (i % 3 == 2 ? c != '-' && c != ':' : !std::isxdigit(static_cast<unsigned char>(c))) {
            return zeros;
        }
        gmid += i % 3 == 2 ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return gmid;
}

} // namespace Nmos
