/*
 * Validates a staged-connection PATCH body for a sender or a receiver and merges it into the
 * staged state, with helpers that build each leg's transport parameters, their constraints and an
 * empty activation. CheckStagePatch walks each top-level key and hands activation,
 * transport_params and transport_file to their own checkers, which return the first problem as
 * text or an empty string. MergeStage then applies a receiver's SDP transport file before the
 * explicit parameters, so StageFileParams can set each leg's multicast address, source, port and
 * enable flag from its media description. RecordParams gives each leg its defaults with "auto"
 * where a value is open, and ResolveParams later swaps those "auto" values for concrete ones from
 * the same LegDefaults_t list.
 */
#include "nmos/internal/ConnectionParams.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>

namespace Nmos::internal {

namespace {

using nlohmann::json;

// The literal a parameter may hold to leave its value to the node; ResolveParams replaces it with
// a concrete one.
const char* const AUTO = "auto";
// The port ResolveParams puts in place of "auto" when a leg's defaults carry port 0.
const uint16_t DEFAULT_RTP_PORT = 5004;
// Appended to the peer id's error text by CheckStagePatch.
const char* const UUID_PATTERN_HELP = "a lower-case UUID or null";

// True only for 36 characters in the dash layout of SHAPE, with lower-case hex digits elsewhere, a
// '1' to '5' at index 14 and one of 8, 9, a, b at index 19. For
// "123e4567-e89b-12d3-a456-426614174000", index 14 is '1' and index 19 is 'a', so it passes; the
// same text in upper case fails on 'E'.
bool IsUuid(const std::string& text)
{
    static const char* const SHAPE = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // At a dash position of SHAPE the character must be '-', anywhere else a digit or a to f;
        // the cast keeps std::isdigit defined for bytes above 127.
        if (SHAPE[i] == '-' ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return text[14] >= '1' && text[14] <= '5' && std::string("89ab").find(text[19]) != std::string::npos;
}

// One media description of a transport file, as a receiver leg takes it.
struct FileLeg_t {
    std::string address; // the connection address, without "/ttl"
    // 0 when the m= line has no readable port or one above 65535; StageFileParams then leaves the
    // staged port as it was.
    uint16_t port = 0;
    std::string source; // the source filter's first source; empty without a filter
};

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
        const size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

// The media descriptions of an SDP text in their order, each with the session's connection
// address unless it has its own. Lines it cannot read leave their field empty.
std::vector<FileLeg_t> FileLegs(const std::string& sdp)
{
    std::vector<FileLeg_t> legs;
    std::string sessionAddress;
    size_t at = 0;
    while (at < sdp.size()) {
        size_t end = sdp.find('\n', at);
        std::string line = sdp.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A last line without a newline is still read, and the loop ends after it.
        at = end == std::string::npos ? sdp.size() : end + 1;
        // Lines ending in CRLF lose the CR, so their last word compares cleanly.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The words leave out the two-character type prefix, so for "m=video 5004 RTP/AVP 96"
        // words[0] is "video" and words[1] is the port.
        const std::vector<std::string> words = Words(line.size() > 2 ? line.substr(2) : "");
        if (line.rfind("m=", 0) == 0) {
            FileLeg_t leg;
            leg.address = sessionAddress;
            const unsigned long port = words.size() > 1 ? std::strtoul(words[1].c_str(), nullptr, 10) : 0;
            // strtoul yields 0 for text that is no number, and anything above 65535 is mapped to 0
            // as well.
            leg.port = port <= 65535 ? static_cast<uint16_t>(port) : 0;
            legs.push_back(leg);
        } else if (line.rfind("c=", 0) == 0 && words.size() >= 3) {
            const std::string address = words[2].substr(0, words[2].find('/'));
            (legs.empty() ? sessionAddress : legs.back().address) = address;
        } else if (line.rfind("a=source-filter:", 0) == 0 && !legs.empty() && words.size() >= 6 && words[1] == "incl") {
            legs.back().source = words[5];
        }
    }
    return legs;
}

bool IsMulticast(const std::string& address)
{
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 28) == 0xE;
    }
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && v6.s6_addr[0] == 0xFF;
}

// A receiver takes the stream a transport file describes: leg i the i-th media description's
// multicast address (none for a unicast stream, which comes to the interface), port and source,
// and is enabled. A leg the file has no description for is disabled: a file of one stream for a
// receiver of two legs is no redundant stream.
void StageFileParams(json& params, const std::string& sdp)
{
    // An SDP without any m= line changes nothing, not even rtp_enabled.
    const std::vector<FileLeg_t> legs = FileLegs(sdp);
    if (legs.empty()) {
        return;
    }
    // Media descriptions beyond the receiver's leg count are ignored, while receiver legs beyond
    // the file's descriptions are switched off.
    for (size_t i = 0; i < params.size(); ++i) {
        if (i >= legs.size()) {
            params[i]["rtp_enabled"] = false;
            continue;
        }
        const FileLeg_t& leg = legs[i];
        // A description without a usable numeric address leaves that leg's staged values
        // untouched, its enable flag included.
        if (!IsIpAddress(leg.address)) {
            continue;
        }
        // A unicast address clears multicast_ip, and a missing or non-IP source clears source_ip,
        // so values from an earlier file do not linger.
        params[i]["multicast_ip"] = IsMulticast(leg.address) ? json(leg.address) : json();
        params[i]["source_ip"] = IsIpAddress(leg.source) ? json(leg.source) : json();
        params[i]["rtp_enabled"] = true;
        if (leg.port != 0) {
            params[i]["destination_port"] = leg.port;
        }
    }
}

// Only the exact text "auto" counts; other JSON types and other letter case do not.
bool IsAuto(const json& value)
{
    return value.is_string() && value.get<std::string>() == AUTO;
}

// Empty when the value is acceptable, otherwise the phrase that follows the parameter name in the
// error. Null passes only when nullAllowed and "auto" only when autoAllowed; every other string
// must parse as a numeric IPv4 or IPv6 address.
std::string CheckAddress(const json& value, bool autoAllowed, bool nullAllowed)
{
    if (value.is_null() && nullAllowed) {
        return "";
    }
    if (!value.is_string()) {
        return "must be an address text";
    }
    if (autoAllowed && IsAuto(value)) {
        return "";
    }
    return IsIpAddress(value.get<std::string>()) ? "" : "is not an IP address";
}

// "auto" passes for every port; otherwise an integer from minimum to 65535. With minimum 1 a port
// of 0 is out of range, with minimum 0 it passes; floats and numeric text are refused.
std::string CheckPort(const json& value, int64_t minimum)
{
    if (IsAuto(value)) {
        return "";
    }
    if (!value.is_number_integer()) {
        return "must be a whole number or \"auto\"";
    }
    const int64_t port = value.get<int64_t>();
    return port >= minimum && port <= 65535 ? "" : "is out of range";
}

// One row per transport parameter a leg takes; anything else is refused.
struct ParamRule_t {
    // Matched exactly against the JSON key of a leg.
    const char* name;
    // The side a row applies to; the same name can have one row per side with different checks,
    // e.g. source_ip takes "auto" for a sender but null for a receiver.
    bool sender;
    // Returns empty when the value is fine, otherwise the reason text; the captureless lambdas in
    // PARAM_RULES convert to this pointer.
    std::string (*check)(const json& value);
};

// Sender rows first, then receiver rows; each name occurs at most once per side, so the order does
// not change what RuleOf finds.
const ParamRule_t PARAM_RULES[] = {
    {"source_ip", true, [](const json& v) { return CheckAddress(v, true, false); }},
    {"destination_ip", true, [](const json& v) { return CheckAddress(v, true, false); }},
    {"source_port", true, [](const json& v) { return CheckPort(v, 0); }},
    {"destination_port", true, [](const json& v) { return CheckPort(v, 1); }},
    {"rtp_enabled", true, [](const json& v) { return std::string(v.is_boolean() ? "" : "must be true or false"); }},
    {"source_ip", false, [](const json& v) { return CheckAddress(v, false, true); }},
    {"multicast_ip", false, [](const json& v) { return CheckAddress(v, false, true); }},
    {"interface_ip", false, [](const json& v) { return CheckAddress(v, true, false); }},
    {"destination_port", false, [](const json& v) { return CheckPort(v, 1); }},
    {"rtp_enabled", false, [](const json& v) { return std::string(v.is_boolean() ? "" : "must be true or false"); }},
};

// Linear search by side and name; nullptr marks a key that side does not take.
const ParamRule_t* RuleOf(bool sender, const std::string& name)
{
    for (const auto& rule : PARAM_RULES) {
        if (rule.sender == sender && name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
}

// The constraints name the adapter's address as the only local one a leg may take.
std::string CheckLocalAddress(bool sender, const LegDefaults_t& defaults, const json& leg)
{
    // An absent key counts as "auto".
    const json value = leg.value(sender ? "source_ip" : "interface_ip", json(AUTO));
    // Without an interface address in the defaults any address passes. CheckParams runs this after
    // the per-key checks, so a present value is already an address text or "auto".
    if (IsAuto(value) || defaults.interfaceIp.empty() || value == defaults.interfaceIp) {
        return "";
    }
    return std::string("transport parameter ") + (sender ? "source_ip" : "interface_ip") +
           " must be the address of the leg's interface, " + defaults.interfaceIp;
}

std::string CheckParams(bool sender, const std::vector<LegDefaults_t>& legs, const json& params)
{
    // A wrong type or leg count is reported with the expected count, e.g. "transport_params must
    // be an array of 2 leg(s)" for two legs. Keys may be left out, so an empty object for a leg
    // passes.
    if (!params.is_array() || params.size() != legs.size()) {
        return "transport_params must be an array of " + std::to_string(legs.size()) + " leg(s)";
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const json& leg = params[i];
        if (!leg.is_object()) {
            return "each leg of transport_params must be an object";
        }
        // The first bad key of the first bad leg ends the check, and the message names that key.
        for (const auto& [name, value] : leg.items()) {
            const ParamRule_t* rule = RuleOf(sender, name);
            if (rule == nullptr) {
                return "transport parameter " + name + " is not supported";
            }
            const std::string why = rule->check(value);
            if (!why.empty()) {
                return "transport parameter " + name + " " + why;
            }
        }
        const std::string why = CheckLocalAddress(sender, legs[i], leg);
        if (!why.empty()) {
            return why;
        }
    }
    return "";
}

std::string CheckActivation(const json& activation)
{
    // Only mode and requested_time may appear, and mode must.
    if (!activation.is_object() || !activation.contains("mode")) {
        return "activation must be an object with a mode";
    }
    for (const auto& [name, value] : activation.items()) {
        if (name != "mode" && name != "requested_time") {
            return "activation key " + name + " is not allowed";
        }
    }
    const json& mode = activation["mode"];
    // A null mode is accepted without any look at requested_time.
    if (mode.is_null()) {
        return "";
    }
    static const char* const MODES[] = {"activate_immediate", "activate_scheduled_absolute",
                                        "activate_scheduled_relative"};
    bool known = false;
    for (const char* name : MODES) {
        // The is_string test guards get<std::string>, which would throw for another JSON type.
        known = known || (mode.is_string() && mode.get<std::string>() == name);
    }
    if (!known) {
        return "unknown activation mode";
    }
    const json requested = activation.value("requested_time", json());
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;
    // A given requested_time must parse with ParseTaiTime; the parsed values are not kept here.
    if (!requested.is_null() &&
        (!requested.is_string() || !ParseTaiTime(requested.get<std::string>(), seconds, nanoseconds))) {
        return "requested_time must be \"<seconds>:<nanoseconds>\"";
    }
    // Reaching here means mode is a known string. Scheduled modes need a time, while
    // activate_immediate takes one or none.
    if (mode.get<std::string>() != "activate_immediate" && requested.is_null()) {
        return "a scheduled activation needs a requested_time";
    }
    return "";
}

// transport_file may hold only data and type, each null or text. Null or absent data passes with
// any type; otherwise type must be exactly "application/sdp" and data at most MAX_TRANSPORT_FILE
// bytes.
std::string CheckTransportFile(const json& file)
{
    if (!file.is_object()) {
        return "transport_file must be an object";
    }
    for (const auto& [name, value] : file.items()) {
        if ((name != "data" && name != "type") || !(value.is_null() || value.is_string())) {
            return "transport_file takes data and type, each a text or null";
        }
    }
    const json data = file.value("data", json());
    if (data.is_null()) {
        return "";
    }
    if (file.value("type", json()) != "application/sdp") {
        return "transport_file type must be application/sdp";
    }
    if (data.get<std::string>().size() > MAX_TRANSPORT_FILE) {
        return "transport_file data is over " + std::to_string(MAX_TRANSPORT_FILE) + " bytes";
    }
    return "";
}

} // namespace

// Numeric addresses only, no host names; the 16-byte buffer fits either family's binary form and
// is then discarded.
bool IsIpAddress(const std::string& text)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Accepts "<seconds>:<nanoseconds>" with only decimal digits besides one colon: 1 to 19 digits of
// seconds, which always fit in uint64_t, and 1 to 9 of nanoseconds. "123:500000000" gives 123 and
// 500000000, while ":5", "5:", "-1:0" and "1:2:3" fail. On an early false the outputs keep their
// values.
bool ParseTaiTime(const std::string& text, uint64_t& seconds, uint32_t& nanoseconds)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || colon > 19 ||
        text.size() - colon - 1 > 9) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // A second colon also fails here, as a non-digit.
        if (i != colon && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    seconds = std::strtoull(text.substr(0, colon).c_str(), nullptr, 10);
    nanoseconds = static_cast<uint32_t>(std::strtoul(text.substr(colon + 1).c_str(), nullptr, 10));
    return nanoseconds < 1000000000u;
}

// No padding, so 12 s and 5 ns give "12:5", which ParseTaiTime reads back as 5 ns.
std::string TaiTimeText(uint64_t seconds, uint32_t nanoseconds)
{
    return std::to_string(seconds) + ":" + std::to_string(nanoseconds);
}

// Returns the first problem found, or empty when every key is valid; an empty object passes. The
// peer id key is receiver_id for a sender and sender_id for a receiver, and only receivers take
// transport_file; a sender gets "unknown key transport_file".
std::string CheckStagePatch(bool sender, const std::vector<LegDefaults_t>& legs, const json& patch)
{
    if (!patch.is_object()) {
        return "the body must be a JSON object";
    }
    const char* const peerKey = sender ? "receiver_id" : "sender_id";
    for (const auto& [name, value] : patch.items()) {
        std::string why;
        if (name == peerKey) {
            why = value.is_null() || (value.is_string() && IsUuid(value.get<std::string>()))
                      ? ""
                      : name + " must be " + UUID_PATTERN_HELP;
        } else if (name == "master_enable") {
            why = value.is_boolean() ? "" : "master_enable must be true or false";
        } else if (name == "activation") {
            why = CheckActivation(value);
        } else if (name == "transport_params") {
            why = CheckParams(sender, legs, value);
        } else if (name == "transport_file" && !sender) {
            why = CheckTransportFile(value);
        } else {
            why = "unknown key " + name;
        }
        if (!why.empty()) {
            return why;
        }
    }
    return "";
}

// Applies a patch to the staged object key by key; activation is never copied here. A
// transport_file replaces the staged file as a whole, with absent data or type stored as null.
void MergeStage(json& staged, const json& patch)
{
    // The file first: transport parameters given in the same PATCH override what it says.
    const auto file = patch.find("transport_file");
    if (file != patch.end()) {
        const json data = file->value("data", json());
        staged["transport_file"] = json{{"data", data}, {"type", file->value("type", json())}};
        // Null data clears the file without changing the staged parameters.
        if (data.is_string()) {
            StageFileParams(staged["transport_params"], data.get<std::string>());
        }
    }
    for (const auto& [name, value] : patch.items()) {
        if (name == "activation" || name == "transport_file") {
            continue;
        }
        if (name == "transport_params") {
            // Only the keys each patch leg names are overwritten, so a leg patched with
            // destination_port alone keeps its other staged values.
            for (size_t i = 0; i < value.size(); ++i) {
                for (const auto& [key, param] : value[i].items()) {
                    staged["transport_params"][i][key] = param;
                }
            }
        } else {
            // master_enable and the peer id replace the staged value outright.
            staged[name] = value;
        }
    }
}

json RecordParams(bool sender, const std::vector<LegDefaults_t>& legs)
{
    json params = json::array();
    for (const LegDefaults_t& leg : legs) {
        const json port = leg.destinationPort != 0 ? json(leg.destinationPort) : json(AUTO);
        if (sender) {
            params.push_back(json{{"source_ip", leg.interfaceIp.empty() ? json(AUTO) : json(leg.interfaceIp)},
                                  {"destination_ip", leg.destinationIp},
                                  {"source_port", leg.sourcePort != 0 ? json(leg.sourcePort) : json(AUTO)},
                                  {"destination_port", port},
                                  {"rtp_enabled", leg.enabled}});
        } else {
            params.push_back(json{{"source_ip", nullptr},
                                  {"multicast_ip", leg.destinationIp == "0.0.0.0" ? json() : json(leg.destinationIp)},
                                  {"interface_ip", leg.interfaceIp.empty() ? json(AUTO) : json(leg.interfaceIp)},
                                  {"destination_port", port},
                                  {"rtp_enabled", leg.enabled}});
        }
    }
    return params;
}

// Returns a copy of params in which only "auto" values are replaced, leg by leg up to the shorter
// of both lists. A leg whose defaults have destinationPort 0 gets 5004, and with an empty
// interface address the local address stays "auto". A receiver's source_ip and multicast_ip are
// never touched.
json ResolveParams(bool sender, const json& params, const std::vector<LegDefaults_t>& legs)
{
    json resolved = params;
    for (size_t i = 0; i < resolved.size() && i < legs.size(); ++i) {
        const LegDefaults_t& leg = legs[i];
        json& out = resolved[i];
        auto resolve = [&](const char* key, const json& value) {
            if (IsAuto(out.value(key, json()))) {
                out[key] = value;
            }
        };
        resolve("destination_port", leg.destinationPort != 0 ? leg.destinationPort : DEFAULT_RTP_PORT);
        if (!leg.interfaceIp.empty()) {
            resolve(sender ? "source_ip" : "interface_ip", leg.interfaceIp);
        }
        if (sender) {
            resolve("destination_ip", leg.destinationIp);
            resolve("source_port", leg.sourcePort != 0 ? leg.sourcePort : DEFAULT_RTP_PORT);
        }
    }
    return resolved;
}

// One object per leg, an empty object meaning no constraint. A known interface address is the only
// enum entry, the same rule CheckLocalAddress enforces, and the port ranges match CheckPort, with
// 0 allowed only for source_port.
json Constraints(bool sender, const std::vector<LegDefaults_t>& legs)
{
    json constraints = json::array();
    for (const LegDefaults_t& leg : legs) {
        const json interfaceIp =
            leg.interfaceIp.empty() ? json::object() : json{{"enum", json::array({leg.interfaceIp})}};
        const json port = json{{"minimum", 1}, {"maximum", 65535}};
        if (sender) {
            constraints.push_back(json{{"source_ip", interfaceIp},
                                       {"destination_ip", json::object()},
                                       {"source_port", json{{"minimum", 0}, {"maximum", 65535}}},
                                       {"destination_port", port},
                                       {"rtp_enabled", json::object()}});
        } else {
            constraints.push_back(json{{"source_ip", json::object()},
                                       {"multicast_ip", json::object()},
                                       {"interface_ip", interfaceIp},
                                       {"destination_port", port},
                                       {"rtp_enabled", json::object()}});
        }
    }
    return constraints;
}

// An activation with every field null, meaning nothing is pending.
json NoActivation()
{
    return json{{"mode", nullptr}, {"requested_time", nullptr}, {"activation_time", nullptr}};
}

} // namespace Nmos::internal
