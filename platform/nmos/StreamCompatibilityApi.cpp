/*
 * Serves the node's stream compatibility API by routing each request path to a fixed answer or a
 * handler, and it keeps the inputs, outputs, effective EDID paths and active constraints it is
 * given. Answer splits the path and matches it against the ROUTES table. Resolve turns the UUID in
 * the path into a record id and device name through NodeModel::IdOf. Handlers either reply at once
 * or return Work_t for a file step that Finish carries out later. Every stored change takes a
 * strictly growing version from NextVersion, and the senders that depend on the change are marked
 * in the model through Touch.
 */
#include "nmos/StreamCompatibilityApi.h"

#include "nmos/EdidFiles.h"
#include "nmos/NodeModel.h"
#include "xp/JsonNesting.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <set>

namespace Nmos {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const char* const VERSION = "v1.0";
const char* const OCTET_STREAM = "application/octet-stream";
const char* const READ_METHODS = "GET, HEAD, OPTIONS";
const char* const EDIT_METHODS = "GET, HEAD, OPTIONS, PUT, DELETE";
const char* const EDID_SUFFIX = ".bin";
const char* const EDID_TAG = "edid_file_path";
// A set of constraints nests a few levels; anything deeper is no set of constraints.
const int MAX_CONSTRAINT_DEPTH = 8;

// A state outside this list is published as the first entry, "no_signal".
const char* const INPUT_STATES[] = {"no_signal", "awaiting_signal", "signal_present"};
const char* const OUTPUT_STATES[] = {"no_signal", "default_signal", "signal_present"};
// Constraint keys with this prefix may hold plain values; every other key must map to an object.
const char* const META_PREFIX = "urn:x-nmos:cap:meta:";
// Texts from a request or a record may hold bytes that are no UTF-8; they must not stop an answer.
const json::error_handler_t REPLACE = json::error_handler_t::replace;

// An empty debug text becomes JSON null rather than an empty string, so {"code":404,"error":"not
// found","debug":null} is what a bare 404 carries.
std::string ErrorBody(unsigned code, const std::string& error, const std::string& debug = "")
{
    return json{{"code", code}, {"error", error}, {"debug", debug.empty() ? json(nullptr) : json(debug)}}.dump(
        -1, ' ', false, REPLACE);
}

// allow is only filled for a 405, where it becomes the Allow header; the work part stays WORK_NONE
// so Finish has nothing to do.
StreamCompatibilityApi::Answer_t Error(unsigned code, const std::string& error, const std::string& debug = "",
                                       const char* allow = nullptr)
{
    return StreamCompatibilityApi::Answer_t{{code, ErrorBody(code, error, debug), "application/json", allow}, {}};
}

// Every JSON success goes out as 200 with no Allow header and no work.
StreamCompatibilityApi::Answer_t Json(const json& document)
{
    return StreamCompatibilityApi::Answer_t{{200, document.dump(-1, ' ', false, REPLACE), "application/json", nullptr},
                                            {}};
}

// Splits on '/' and drops empty parts, so "/v1.0//inputs/" gives {"v1.0", "inputs"} and an empty
// path gives no segments.
std::vector<std::string> Segments(const std::string& path)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The bound is <= so that the text after the last slash, or the whole path when there is no
    // slash, is still taken once.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) {
            out.push_back(part);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return out;
}

// Picks the state when it is one of the allowed names and the first allowed name otherwise; for
// example, "lost" among INPUT_STATES becomes "no_signal".
template <size_t N>
std::string OneOf(const std::string& state, const char* const (&allowed)[N])
{
    return std::find(std::begin(allowed), std::end(allowed), state) != std::end(allowed) ? state : allowed[0];
}

// Each tag name maps to its whole list of values, the shape the properties answers publish.
json TagsOf(const Tags_t& tags)
{
    json out = json::object();
    for (const auto& [name, values] : tags) {
        out[name] = values;
    }
    return out;
}

// "application/octet-stream; charset=x" and any letter case name the same type.
bool IsContentType(const std::string& header, const std::string& type)
{
    // "Application/Octet-Stream ; charset=x" is cut at ';' to "Application/Octet-Stream ", loses
    // its spaces and is lowercased, so it then equals "application/octet-stream".
    std::string base = header.substr(0, header.find(';'));
    base.erase(std::remove_if(base.begin(), base.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               base.end());
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::tolower(c); });
    return base == type;
}

// The parameter URNs a capability text uses, in the order they first appear.
std::vector<std::string> UrnsOf(const std::string& capabilities)
{
    std::vector<std::string> urns;
    // Parsing without exceptions turns bad text into a discarded value, which fails is_object, so
    // text that is not a capability object yields an empty list.
    const ordered_json caps = ordered_json::parse(capabilities, nullptr, false);
    if (!caps.is_object() || !caps.contains("constraint_sets") || !caps["constraint_sets"].is_array()) {
        return urns;
    }
    for (const ordered_json& set : caps["constraint_sets"]) {
        if (!set.is_object()) {
            continue;
        }
        for (const auto& item : set.items()) {
            // A linear search keeps only the first place of each URN; ordered_json keeps each
            // set's keys in their written order.
            if (std::find(urns.begin(), urns.end(), item.key()) == urns.end()) {
                urns.push_back(item.key());
            }
        }
    }
    return urns;
}

// Empty when the body is a set of constraints that uses only the supported URNs; otherwise why not.
std::string CheckConstraints(const ordered_json& body, const std::vector<std::string>& supported)
{
    // Checks run set by set and stop at the first failure, so the text returned names only one
    // problem.
    if (!body.is_object() || !body.contains("constraint_sets") || !body["constraint_sets"].is_array()) {
        return "the body is no object with an array \"constraint_sets\"";
    }
    for (const ordered_json& set : body["constraint_sets"]) {
        if (!set.is_object()) {
            return "a constraint set is no object";
        }
        for (const auto& item : set.items()) {
            const std::string& urn = item.key();
            if (std::find(supported.begin(), supported.end(), urn) == supported.end()) {
                return "the sender does not support the constraint " + urn;
            }
            // rfind at position 0 is a prefix test.
            const bool meta = urn.rfind(META_PREFIX, 0) == 0;
            if (!meta && !item.value().is_object()) {
                return "the constraint " + urn + " is no object";
            }
        }
        // These meta keys have already passed the supported-URN test above; here only their value
        // types are checked.
        if (set.contains("urn:x-nmos:cap:meta:label") && !set["urn:x-nmos:cap:meta:label"].is_string()) {
            return "the label of a constraint set is no text";
        }
        if (set.contains("urn:x-nmos:cap:meta:enabled") && !set["urn:x-nmos:cap:meta:enabled"].is_boolean()) {
            return "\"enabled\" of a constraint set is no boolean";
        }
        if (set.contains("urn:x-nmos:cap:meta:preference")) {
            const ordered_json& preference = set["urn:x-nmos:cap:meta:preference"];
            // Only integers from -100 to 100 inclusive pass: a float such as 5.0 fails
            // is_number_integer, and 101 fails the bound.
            if (!preference.is_number_integer() || preference.get<int64_t>() < -100 ||
                preference.get<int64_t>() > 100) {
                return "the preference of a constraint set is no integer from -100 to 100";
            }
        }
    }
    return "";
}

} // namespace

// What a path names, filled in step by step while it is routed.
struct StreamCompatibilityApi::Context_t {
    std::string method;
    // body and contentType refer to Answer's arguments, so a context must not outlive that call.
    const std::string& body;
    const std::string& contentType;
    NodeModel& model;
    std::vector<std::string> segments;
    std::string key;        // the record id behind the UUID of the path
    std::string deviceName; // the device of that record
    // Filled only for senders and receivers; for inputs and outputs it stays empty.
    std::string capabilities;
};

// One row of ROUTES: a path pattern of up to four segments after the version, the methods its
// Allow header lists, and either a fixed listing or a handler.
struct StreamCompatibilityApi::Route_t {
    std::array<const char*, 4> pattern; // "*" takes a resource's UUID; unused places are null
    const char* methods;
    const char* listing; // a fixed answer, or null for the handler
    Handler_t handler;
};

// clang-format off
const StreamCompatibilityApi::Route_t StreamCompatibilityApi::ROUTES[] = {
    {{"inputs"}, READ_METHODS, nullptr, &StreamCompatibilityApi::InputList},
    {{"inputs", "*"}, READ_METHODS, R"(["edid/","properties/"])", nullptr},
    {{"inputs", "*", "properties"}, READ_METHODS, nullptr, &StreamCompatibilityApi::InputProperties},
    {{"inputs", "*", "edid"}, READ_METHODS, R"(["base/","effective/"])", nullptr},
    {{"inputs", "*", "edid", "base"}, EDIT_METHODS, nullptr, &StreamCompatibilityApi::BaseEdid},
    {{"inputs", "*", "edid", "effective"}, READ_METHODS, nullptr, &StreamCompatibilityApi::EffectiveEdid},
    {{"outputs"}, READ_METHODS, nullptr, &StreamCompatibilityApi::OutputList},
    {{"outputs", "*"}, READ_METHODS, R"(["edid/","properties/"])", nullptr},
    {{"outputs", "*", "properties"}, READ_METHODS, nullptr, &StreamCompatibilityApi::OutputProperties},
    {{"outputs", "*", "edid"}, READ_METHODS, nullptr, &StreamCompatibilityApi::OutputEdid},
    {{"senders"}, READ_METHODS, nullptr, &StreamCompatibilityApi::SenderList},
    {{"senders", "*"}, READ_METHODS, R"(["constraints/","inputs/","status/"])", nullptr},
    {{"senders", "*", "constraints"}, READ_METHODS, R"(["active/","supported/"])", nullptr},
    {{"senders", "*", "constraints", "active"}, EDIT_METHODS, nullptr, &StreamCompatibilityApi::ActiveConstraints},
    {{"senders", "*", "constraints", "supported"}, READ_METHODS, nullptr, &StreamCompatibilityApi::SupportedConstraints},
    {{"senders", "*", "status"}, READ_METHODS, nullptr, &StreamCompatibilityApi::SenderStatus},
    {{"senders", "*", "inputs"}, READ_METHODS, nullptr, &StreamCompatibilityApi::SenderInputs},
    {{"receivers"}, READ_METHODS, nullptr, &StreamCompatibilityApi::ReceiverList},
    {{"receivers", "*"}, READ_METHODS, R"(["outputs/","status/"])", nullptr},
    {{"receivers", "*", "status"}, READ_METHODS, nullptr, &StreamCompatibilityApi::ReceiverStatus},
    {{"receivers", "*", "outputs"}, READ_METHODS, nullptr, &StreamCompatibilityApi::ReceiverOutputs},
};
// clang-format on

StreamCompatibilityApi::StreamCompatibilityApi() : m_Log(log4cpp::Category::getInstance("sw.nmos.streamcompat"))
{
}

// Takes the wall clock as seconds plus the nanoseconds within that second, then forces it above
// the last version handed out.
StreamCompatibilityApi::Version_t StreamCompatibilityApi::NextVersion()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    Version_t version{
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()),
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000)};
    // Versions must grow even when the wall clock steps back or two changes share a reading.
    const bool later = version.seconds > m_LastVersion.seconds ||
                       (version.seconds == m_LastVersion.seconds && version.nanoseconds > m_LastVersion.nanoseconds);
    // For example, with the last version at {100, 999999999} and a reading of {100, 5}, the
    // reading is not later; the last version plus one nanosecond rolls over to {101, 0}.
    if (!later) {
        version = m_LastVersion;
        if (++version.nanoseconds == 1000000000) {
            version.nanoseconds = 0;
            ++version.seconds;
        }
    }
    // Stored whether taken from the clock or bumped, so the next call compares against what was
    // actually returned.
    m_LastVersion = version;
    return version;
}

void StreamCompatibilityApi::SetBaseEdidFolder(const std::string& folder)
{
    m_BaseEdidFolder = folder;
}

namespace {

// version is a callable, called only when a record is stored, so a refused add or update does not
// advance m_LastVersion.
template <typename Map, typename Record, typename Version>
bool ApplyRecord(Map& map, Update_e action, const Record& record, Version&& version)
{
    if (record.id.empty()) {
        return false;
    }
    auto it = map.find(record.id);
    if (action == UPDATE_ADD && it == map.end()) {
        // An add of an id already held falls through to false and leaves the held entry as it was.
        map.emplace(record.id, typename Map::mapped_type{record, version()});
        return true;
    }
    if (action == UPDATE_UPDATE && it != map.end()) {
        it->second = typename Map::mapped_type{record, version()};
        return true;
    }
    if (action == UPDATE_REMOVE && it != map.end()) {
        map.erase(it);
        return true;
    }
    // This is reached by an empty id, an update or remove of an unknown id, a duplicate add, or an
    // action not handled here.
    return false;
}

} // namespace

bool StreamCompatibilityApi::UpdateInput(Update_e action, const Input_t& input)
{
    const bool applied = ApplyRecord(m_Inputs, action, input, [this] { return NextVersion(); });
    // A removed input also loses its effective EDID path, so a later input with the same id starts
    // with none.
    if (applied && action == UPDATE_REMOVE) {
        m_EffectiveEdids.erase(input.id);
    }
    return applied;
}

bool StreamCompatibilityApi::UpdateOutput(Update_e action, const Output_t& output)
{
    return ApplyRecord(m_Outputs, action, output, [this] { return NextVersion(); });
}

bool StreamCompatibilityApi::SetEffectiveEdidFile(const std::string& inputId, const std::string& path, NodeModel& model)
{
    if (m_Inputs.count(inputId) == 0) {
        return false;
    }
    // An empty path is stored as it is; EffectiveEdid then answers 404 for it.
    m_EffectiveEdids[inputId] = path;
    TouchInput(inputId, model);
    return true;
}

// Precondition: at least two segments, a collection and a UUID. Each record's UUID is computed and
// compared in turn, so the cost grows with the number of records.
bool StreamCompatibilityApi::Resolve(Context_t& context) const
{
    const std::string& collection = context.segments[0];
    const std::string& uuid = context.segments[1];
    if (collection == "inputs") {
        for (const auto& [key, entry] : m_Inputs) {
            // Inputs are looked up by the "input" kind and outputs by "output", the same kinds the
            // list handlers use, so an id from a list resolves here.
            if (context.model.IdOf("input", key) == uuid) {
                context.key = key;
                context.deviceName = entry.record.deviceName;
                return true;
            }
        }
    } else if (collection == "outputs") {
        for (const auto& [key, entry] : m_Outputs) {
            if (context.model.IdOf("output", key) == uuid) {
                context.key = key;
                context.deviceName = entry.record.deviceName;
                return true;
            }
        }
    } else {
        // Any collection other than inputs, outputs and senders is searched as receivers; only
        // those four occur in ROUTES.
        const bool senders = collection == "senders";
        for (const auto& endpoint : senders ? context.model.Senders() : context.model.Receivers()) {
            if (context.model.IdOf(senders ? "sender" : "receiver", endpoint.id) == uuid) {
                context.key = endpoint.id;
                context.deviceName = endpoint.deviceName;
                context.capabilities = endpoint.capabilities;
                return true;
            }
        }
    }
    return false;
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::Answer(const std::string& method, const std::string& path,
                                                                const std::string& body, const std::string& contentType,
                                                                NodeModel& model)
{
    // Precondition: path starts with API_PATH, because substr throws when the path is shorter than
    // that prefix.
    std::vector<std::string> segments = Segments(path.substr(std::string(API_PATH).size()));
    Context_t context{method, body, contentType, model, {}, "", "", ""};
    // Defaults to 404, which stays the answer for a version other than VERSION and for a path no
    // route matches.
    Answer_t answer = Error(404, "not found");
    const char* methods = READ_METHODS;
    const Route_t* route = nullptr;
    if (segments.empty()) {
        answer = Json(json::array({std::string(VERSION) + "/"}));
    } else if (segments[0] == VERSION && segments.size() == 1) {
        answer = Json(json::array({"inputs/", "outputs/", "senders/", "receivers/"}));
    } else if (segments[0] == VERSION) {
        context.segments.assign(segments.begin() + 1, segments.end());
        // The first route whose length and literal segments match wins; "*" matches any segment,
        // including an unknown UUID, which Resolve rejects later.
        for (const Route_t& candidate : ROUTES) {
            // A pattern's length is the count of entries before its first null, so {"inputs", "*"}
            // has length 2.
            const size_t length = static_cast<size_t>(
                std::find(candidate.pattern.begin(), candidate.pattern.end(), nullptr) - candidate.pattern.begin());
            bool match = length == context.segments.size();
            for (size_t i = 0; match && i < length; ++i) {
                match = std::string(candidate.pattern[i]) == "*" || context.segments[i] == candidate.pattern[i];
            }
            if (match) {
                route = &candidate;
                methods = candidate.methods;
                break;
            }
        }
    }
    // The root listing and the version listing have no route but a 200 answer, so they go on to
    // the method checks.
    if (route == nullptr && answer.reply.status == 404) {
        return answer;
    }
    // OPTIONS is answered before the UUID is resolved, so it gives 200 with the route's Allow
    // header even for an unknown resource.
    if (method == "OPTIONS") {
        return Answer_t{{200, "", "application/json", methods}, {}};
    }
    const bool read = method == "GET" || method == "HEAD";
    // This compares pointers, so PUT and DELETE are allowed only on routes whose methods field is
    // the EDIT_METHODS constant itself.
    const bool edit = (method == "PUT" || method == "DELETE") && methods == EDIT_METHODS;
    if (!read && !edit) {
        return Error(405, "method not allowed", "", methods);
    }
    // Only the root and version listings reach here with no route.
    if (route == nullptr) {
        return answer;
    }
    // A path of one segment is a collection list and needs no lookup; for the error text,
    // "senders" loses its last letter to give "no sender of that id".
    if (context.segments.size() > 1 && !Resolve(context)) {
        const std::string& collection = context.segments[0];
        return Error(404, "no " + collection.substr(0, collection.size() - 1) + " of that id");
    }
    // Listing routes reply with their fixed text once the UUID has resolved, so an unknown
    // resource still gets 404.
    if (route->listing != nullptr) {
        return Answer_t{{200, route->listing, "application/json", nullptr}, {}};
    }
    // The handler runs with context.key already set whenever the path held a UUID, so m_Inputs.at
    // and m_Outputs.at in the handlers find their entry.
    return (this->*route->handler)(context);
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::InputList(const Context_t& context)
{
    json list = json::array();
    for (const auto& [key, entry] : m_Inputs) {
        list.push_back(context.model.IdOf("input", key) + "/");
    }
    return Json(list);
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::InputProperties(const Context_t& context)
{
    const Entry_t<Input_t>& entry = m_Inputs.at(context.key);
    const Input_t& input = entry.record;
    // The version is published as "seconds:nanoseconds", for example "12:5". Both edid_support and
    // base_edid_support come from baseEdidSupported.
    return Json(
        json{{"id", context.model.IdOf("input", input.id)},
             {"version", std::to_string(entry.version.seconds) + ":" + std::to_string(entry.version.nanoseconds)},
             {"label", input.label},
             {"description", input.description},
             {"tags", TagsOf(input.tags)},
             {"device_id", context.model.IdOf("device", input.deviceName)},
             {"connected", input.connected},
             {"edid_support", input.baseEdidSupported},
             {"base_edid_support", input.baseEdidSupported},
             {"adjust_to_caps", input.adjustToCaps},
             {"status", json{{"state", OneOf(input.signalState, INPUT_STATES)}}}});
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::BaseEdid(const Context_t& context)
{
    const Input_t& input = m_Inputs.at(context.key).record;
    Answer_t answer;
    answer.work.folder = m_BaseEdidFolder;
    answer.work.name = input.id + EDID_SUFFIX;
    answer.work.inputId = input.id;
    // A read is returned as work even when the folder is not set; Finish then answers 204.
    if (context.method == "GET" || context.method == "HEAD") {
        answer.work.kind = Work_t::WORK_READ_BASE;
        return answer;
    }
    // The Allow header of this 405 offers only the read methods, because this input refuses PUT
    // and DELETE.
    if (!input.baseEdidSupported) {
        return Error(405, "the input takes no base EDID", "", READ_METHODS);
    }
    if (context.method == "PUT") {
        // The content type is tested before the bytes, so a wrongly labelled body gets 400 without
        // being checked as an EDID.
        if (!IsContentType(context.contentType, OCTET_STREAM)) {
            return Error(400, "a base EDID is sent as application/octet-stream",
                         "content type: " + context.contentType);
        }
        // EdidFiles::Check returns an empty text for an acceptable EDID and otherwise a reason,
        // which is sent back as the debug text.
        const std::string wrong = EdidFiles::Check(context.body);
        if (!wrong.empty()) {
            return Error(400, "not a whole EDID", wrong);
        }
        answer.work.bytes = context.body;
        answer.work.kind = Work_t::WORK_WRITE_BASE;
    } else {
        answer.work.kind = Work_t::WORK_REMOVE_BASE;
    }
    // The folder is checked only for changes, after the method and the body have passed.
    if (m_BaseEdidFolder.empty()) {
        SW_LOG_ERROR(m_Log, "%s()%d: no folder for base EDIDs: base EDID of %s not changed", __func__, __LINE__,
                     input.id.c_str());
        return Error(500, "the node has no folder for base EDIDs");
    }
    // The input and its senders get new versions here, under the owner's lock, before Finish has
    // written or removed the file.
    TouchInput(context.key, context.model);
    return answer;
}

// Does nothing for an unknown input. Every sender in the model whose device name equals the
// input's is touched, because the input feeds each of them.
void StreamCompatibilityApi::TouchInput(const std::string& inputId, NodeModel& model)
{
    auto it = m_Inputs.find(inputId);
    if (it == m_Inputs.end()) {
        return;
    }
    it->second.version = NextVersion();
    for (const auto& sender : model.Senders()) {
        if (sender.deviceName == it->second.record.deviceName) {
            model.Touch(NodeModel::KIND_SENDERS, sender.id);
        }
    }
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::EffectiveEdid(const Context_t& context)
{
    auto it = m_EffectiveEdids.find(context.key);
    // A missing entry and an empty stored path both count as no effective EDID.
    if (it == m_EffectiveEdids.end() || it->second.empty()) {
        return Error(404, "the input has no effective EDID");
    }
    Answer_t answer;
    // WORK_READ takes name as the full path, with no folder joined, and a missing file becomes 404
    // in Finish.
    answer.work.kind = Work_t::WORK_READ;
    answer.work.name = it->second;
    return answer;
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::OutputList(const Context_t& context)
{
    json list = json::array();
    for (const auto& [key, entry] : m_Outputs) {
        list.push_back(context.model.IdOf("output", key) + "/");
    }
    return Json(list);
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::OutputProperties(const Context_t& context)
{
    const Entry_t<Output_t>& entry = m_Outputs.at(context.key);
    const Output_t& output = entry.record;
    return Json(
        json{{"id", context.model.IdOf("output", output.id)},
             {"version", std::to_string(entry.version.seconds) + ":" + std::to_string(entry.version.nanoseconds)},
             {"label", output.label},
             {"description", output.description},
             {"tags", TagsOf(output.tags)},
             {"device_id", context.model.IdOf("device", output.deviceName)},
             {"connected", output.connected},
             {"edid_support", output.edidSupported},
             {"status", json{{"state", OneOf(output.signalState, OUTPUT_STATES)}}}});
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::OutputEdid(const Context_t& context)
{
    const Output_t& output = m_Outputs.at(context.key).record;
    auto tag = output.tags.find(EDID_TAG);
    // The first value of the "edid_file_path" tag is the path; an output that does not support
    // EDIDs, or has no path there, answers 204 with no body.
    if (!output.edidSupported || tag == output.tags.end() || tag->second.empty() || tag->second.front().empty()) {
        return Answer_t{{204, "", OCTET_STREAM, nullptr}, {}};
    }
    Answer_t answer;
    answer.work.kind = Work_t::WORK_READ_OUTPUT;
    answer.work.name = tag->second.front();
    return answer;
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::SenderList(const Context_t& context)
{
    json list = json::array();
    for (const auto& sender : context.model.Senders()) {
        list.push_back(context.model.IdOf("sender", sender.id) + "/");
    }
    return Json(list);
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::ActiveConstraints(const Context_t& context)
{
    if (context.method == "PUT") {
        // The depth is measured on the raw text before parsing, so a deeply nested body is refused
        // without ever being parsed.
        if (XP::JsonNestingDepth(context.body) > MAX_CONSTRAINT_DEPTH) {
            return Error(400, "the constraints are nested too deeply");
        }
        // Parsing with exceptions off gives a discarded value for malformed text instead of
        // throwing.
        const ordered_json body = ordered_json::parse(context.body, nullptr, false);
        if (body.is_discarded()) {
            return Error(400, "the body is no JSON");
        }
        // A sender with no capabilities supports no URN, so any constraint set that holds a key is
        // refused for it, while an empty one passes.
        const std::string wrong = CheckConstraints(body, UrnsOf(context.capabilities));
        if (!wrong.empty()) {
            return Error(400, "constraints refused", wrong);
        }
        const ordered_json& sets = body["constraint_sets"];
        // An empty array clears the sender's constraints, just as DELETE does, so its status reads
        // "unconstrained".
        if (sets.empty()) {
            m_ActiveConstraints.erase(context.key);
        } else {
            m_ActiveConstraints[context.key] =
                sets.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        }
    } else if (context.method == "DELETE") {
        m_ActiveConstraints.erase(context.key);
    }
    // The sender is touched even when DELETE finds nothing to remove.
    if (context.method == "PUT" || context.method == "DELETE") {
        context.model.Touch(NodeModel::KIND_SENDERS, context.key);
    }
    // Kept as the client wrote them, members in its order.
    auto it = m_ActiveConstraints.find(context.key);
    // The stored text is an array dumped by nlohmann, so joining it into the object text still
    // yields valid JSON; a sender with nothing stored shows "[]".
    const std::string sets = it == m_ActiveConstraints.end() ? "[]" : it->second;
    return Answer_t{{200, R"({"constraint_sets":)" + sets + "}", "application/json", nullptr}, {}};
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::SupportedConstraints(const Context_t& context)
{
    // Lists the URNs found in the capability text, so a sender with none, or with text that cannot
    // be parsed, supports an empty list.
    return Json(json{{"parameter_constraints", UrnsOf(context.capabilities)}});
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::SenderStatus(const Context_t& context)
{
    // Only the presence of stored sets decides the state; an empty PUT erases them, so it never
    // reads as "constrained".
    return Json(json{{"state", m_ActiveConstraints.count(context.key) != 0 ? "constrained" : "unconstrained"}});
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::SenderInputs(const Context_t& context)
{
    // The unit's HDMI inputs feed every sender of their device.
    json list = json::array();
    // Input ids are listed without the trailing '/' that the collection lists add.
    for (const auto& [key, entry] : m_Inputs) {
        if (entry.record.deviceName == context.deviceName) {
            list.push_back(context.model.IdOf("input", key));
        }
    }
    return Json(list);
}

StreamCompatibilityApi::Answer_t StreamCompatibilityApi::ReceiverList(const Context_t& context)
{
    json list = json::array();
    for (const auto& receiver : context.model.Receivers()) {
        list.push_back(context.model.IdOf("receiver", receiver.id) + "/");
    }
    return Json(list);
}

// The answer is always "unknown", whatever the receiver.
StreamCompatibilityApi::Answer_t StreamCompatibilityApi::ReceiverStatus(const Context_t& /*context*/)
{
    // The node does not compare a received stream with the receiver's capabilities.
    return Json(json{{"state", "unknown"}});
}

// Matches on device name like SenderInputs, listing bare output ids.
StreamCompatibilityApi::Answer_t StreamCompatibilityApi::ReceiverOutputs(const Context_t& context)
{
    json list = json::array();
    for (const auto& [key, entry] : m_Outputs) {
        if (entry.record.deviceName == context.deviceName) {
            list.push_back(context.model.IdOf("output", key));
        }
    }
    return Json(list);
}

// Works only from work and the fixed limits, touching no stored record, so it can run outside the
// owner's lock. The reply it returns replaces the one Answer produced.
StreamCompatibilityApi::Reply_t
StreamCompatibilityApi::Finish(const Work_t& work,
                               std::optional<NmosBroadcaster::Is11ConstraintsStatus_t>* report) const
{
    std::string why;
    switch (work.kind) {
    case Work_t::WORK_NONE: break;
    case Work_t::WORK_READ:
    case Work_t::WORK_READ_OUTPUT:
    case Work_t::WORK_READ_BASE: {
        const bool base = work.kind == Work_t::WORK_READ_BASE;
        // No folder configured means there is no base EDID to read.
        if (base && work.folder.empty()) {
            return Reply_t{204, "", OCTET_STREAM, nullptr};
        }
        // No base EDID, and no display behind an output, are answered as "no EDID"; an
        // effective EDID is always there while the input names one.
        const bool noneIsEmpty = base || work.kind == Work_t::WORK_READ_OUTPUT;
        std::string bytes;
        // A base EDID lives at folder joined with "<input id>.bin"; the other reads take name as
        // the path, and each read is limited to MAX_EDID_FILE bytes.
        switch (EdidFiles::Read(base ? EdidFiles::Join(work.folder, work.name) : work.name, MAX_EDID_FILE, &bytes)) {
        case EdidFiles::READ_OK: return Reply_t{200, bytes, OCTET_STREAM, nullptr};
        case EdidFiles::READ_NONE:
            // For example, an effective EDID path whose file is gone gets 404 with a JSON body,
            // while a missing base EDID gets 204.
            return noneIsEmpty ? Reply_t{204, "", OCTET_STREAM, nullptr}
                               : Reply_t{404, ErrorBody(404, "no EDID file"), "application/json", nullptr};
        // A failed read leaves the switch and falls to the log and the 500 below.
        case EdidFiles::READ_FAILED: break;
        }
        SW_LOG_ERROR(m_Log, "%s()%d: EDID file of %s cannot be read", __func__, __LINE__,
                     base ? work.inputId.c_str() : work.name.c_str());
        return Reply_t{500, ErrorBody(500, "the EDID file cannot be read"), "application/json", nullptr};
    }
    case Work_t::WORK_WRITE_BASE:
    case Work_t::WORK_REMOVE_BASE: {
        const bool write = work.kind == Work_t::WORK_WRITE_BASE;
        const std::string path = EdidFiles::Join(work.folder, work.name);
        // Write is handed the folder and the name apart, while Remove takes the joined path.
        const bool done =
            write ? EdidFiles::Write(work.folder, work.name, work.bytes, &why) : EdidFiles::Remove(path, &why);
        if (!done) {
            SW_LOG_ERROR(m_Log, "%s()%d: base EDID of %s not %s: %s", __func__, __LINE__, work.inputId.c_str(),
                         write ? "written" : "removed", why.c_str());
            return Reply_t{500, ErrorBody(500, "the base EDID cannot be stored", why), "application/json", nullptr};
        }
        *report = NmosBroadcaster::Is11ConstraintsStatus_t{work.inputId, "", write ? path : ""};
        return Reply_t{204, "", "application/json", nullptr};
    }
    }
    // Only WORK_NONE reaches here, because every other kind returns above.
    return Reply_t{500, ErrorBody(500, "nothing to do"), "application/json", nullptr};
}

} // namespace Nmos
