/*
 * Builds the JSON resource documents of the node API from the plain records: node, device, source,
 * flow, sender and receiver. Core fills the fields that every document shares from DocumentIds_t.
 * SourceCore, FlowCore and ReceiverCore add the fields of their kind, and the public builders add
 * the fields of their type. Codes out of range in a record fall back to fixed defaults rather than
 * failing. Sender manifest hrefs, subscriptions and device controls are left as placeholders that
 * NodeModel overwrites.
 */
#include "nmos/internal/NodeDocuments.h"

#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace Nmos::internal {

namespace {

using nlohmann::json;

const char* const API_VERSION = "v1.3";
const char* const TRANSPORT_RTP = "urn:x-nmos:transport:rtp";
// Node documents list both clocks; each source names one of them, chosen by ids.ptpClock.
const char* const PTP_CLOCK = "clk0";
const char* const INTERNAL_CLOCK = "clk1";
const char* const CONNECTION_PATH = "/x-nmos/connection/v1.1/";
const char* const CONNECTION_CONTROL = "urn:x-nmos:control:sr-ctrl/v1.1";
const char* const STREAM_COMPAT_PATH = "/x-nmos/streamcompatibility/v1.0/";
const char* const STREAM_COMPAT_CONTROL = "urn:x-nmos:control:stream-compat/v1.0";

struct Rational_t {
    int numerator;
    int denominator;
};

// Frame-rate codes 0 to 9; the record's default code 3 stands for any other.
const Rational_t FRAME_RATES[] = {{24000, 1001}, {24, 1},       {25, 1}, {30000, 1001}, {30, 1},
                                  {50, 1},       {60000, 1001}, {60, 1}, {100, 1},      {120, 1}};
// Index used for any code past the table. Example: code 12 gives the code-3 entry, 30000/1001.
const uint32_t DEFAULT_FRAME_RATE = 3;

const char* const SAMPLINGS[] = {"YCbCr-4:4:4", "YCbCr-4:2:2", "YCbCr-4:2:0", "RGB"};
const uint32_t DEFAULT_SAMPLING = 1;

const char* const COLORSPACES[] = {"BT601", "BT709", "BT2020"};
const uint32_t DEFAULT_COLORIMETRY = 1;

json TagsOf(const Tags_t& tags)
{
    // Starting from an object means that an empty tag map still gives {} rather than null.
    json out = json::object();
    for (const auto& [name, values] : tags) {
        out[name] = values;
    }
    return out;
}

// id and version come from ids; each caller chooses the label and description. Senders and
// receivers, for example, put the device name into the description.
json Core(const DocumentIds_t& ids, const std::string& label, const std::string& description, const Tags_t& tags)
{
    return json{{"id", ids.id},
                {"version", ids.version},
                {"label", label},
                {"description", description},
                {"tags", TagsOf(tags)}};
}

// "aa:bb:..." to the hyphenated lower case of interface documents; zeros for no address.
std::string PortIdOf(const XP::CMacAddress& mac)
{
    // Example: "AA:BB:CC:DD:EE:FF" becomes "aa-bb-cc-dd-ee-ff".
    std::string text = mac.IsValid() ? mac.ToString(false) : "00:00:00:00:00:00";
    for (char& c : text) {
        c = c == ':' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

json SourceCore(const DocumentIds_t& ids, const std::string& id, const std::string& format, const Tags_t& tags)
{
    // The label repeats the record's id, and the description prefixes it with "source of".
    json doc = Core(ids, id, "source of " + id, tags);
    // Caps start as an empty object and the parents list as an empty array.
    doc["caps"] = json::object();
    doc["device_id"] = ids.deviceId;
    doc["parents"] = json::array();
    // The PTP clock is named only while ids.ptpClock is set; otherwise the internal clock is
    // named.
    doc["clock_name"] = ids.ptpClock ? PTP_CLOCK : INTERNAL_CLOCK;
    doc["format"] = format;
    return doc;
}

json FlowCore(const DocumentIds_t& ids, const std::string& id, const std::string& format, const Tags_t& tags)
{
    json doc = Core(ids, id, "flow of " + id, tags);
    doc["source_id"] = ids.sourceId;
    doc["device_id"] = ids.deviceId;
    doc["parents"] = json::array();
    doc["format"] = format;
    return doc;
}

// Luma keeps the full frame. Chroma width is halved except for 4:4:4, and chroma height is halved
// only for 4:2:0, by integer division. Example: 1920x1080 at 4:2:0 gives Cb and Cr of 960x540. RGB
// gives three full-size components.
json Components(const std::string& sampling, uint32_t width, uint32_t height, uint32_t depth)
{
    auto one = [&](const char* name, uint32_t w, uint32_t h) {
        return json{{"name", name}, {"width", w}, {"height", h}, {"bit_depth", depth}};
    };
    if (sampling == "RGB") {
        return json::array({one("R", width, height), one("G", width, height), one("B", width, height)});
    }
    const uint32_t cw = sampling == "YCbCr-4:4:4" ? width : width / 2;
    const uint32_t ch = sampling == "YCbCr-4:2:0" ? height / 2 : height;
    return json::array({one("Y", width, height), one("Cb", cw, ch), one("Cr", cw, ch)});
}

// Empty names are skipped, so a one-leg endpoint gets one binding, and an endpoint with no named
// interface gets an empty array.
json InterfaceBindings(const std::string& primary, const std::string& secondary)
{
    json out = json::array();
    if (!primary.empty()) {
        out.push_back(primary);
    }
    if (!secondary.empty()) {
        out.push_back(secondary);
    }
    return out;
}

template <typename Receiver>
json ReceiverCore(const Receiver& receiver, const DocumentIds_t& ids, const std::string& format, const json& mediaTypes)
{
    json doc = Core(ids, receiver.id, receiver.deviceName, receiver.tags);
    doc["device_id"] = ids.deviceId;
    doc["transport"] = TRANSPORT_RTP;
    doc["interface_bindings"] = InterfaceBindings(receiver.primaryInterface, receiver.secondaryInterface);
    // A receiver starts unsubscribed; NodeModel::AddConnectionFields replaces this once it holds a
    // subscription for the key.
    doc["subscription"] = json{{"sender_id", nullptr}, {"active", false}};
    doc["format"] = format;
    doc["caps"] = json{{"media_types", mediaTypes}};
    return doc;
}

} // namespace

std::string MediaTypeOfVideoFormat(uint32_t format, const std::string& profile, Codec_e codec)
{
    // Every code but the codec path's, the record's default 1 included, is the JPEG XS path of
    // the logic. A named codec wins over the profile, which may still be the previous codec's
    // until the encoder commits again.
    if (format != VIDEO_FORMAT_CODEC) {
        return "video/jxsv";
    }
    if (codec == CODEC_H264) {
        return "video/H264";
    }
    if (codec == CODEC_H265) {
        return "video/H265";
    }
    // With no codec named, a profile beginning with HEVC_PROFILE_PREFIX means H.265, and any other
    // profile, empty included, means H.264. rfind at position 0 acts as a prefix test.
    return profile.rfind(HEVC_PROFILE_PREFIX, 0) == 0 ? "video/H265" : "video/H264";
}

json MediaTypesOfVideoReceiver(uint32_t format)
{
    // A codec-path receiver advertises both codecs, because the profile in use is not known on the
    // receiving side.
    return format == VIDEO_FORMAT_CODEC ? json::array({"video/H264", "video/H265"}) : json::array({"video/jxsv"});
}

json GrainRateOf(uint32_t frameRateCode)
{
    // Codes past the table fall back to the default entry instead of reading out of bounds.
    const Rational_t& rate =
        frameRateCode < std::size(FRAME_RATES) ? FRAME_RATES[frameRateCode] : FRAME_RATES[DEFAULT_FRAME_RATE];
    return json{{"numerator", rate.numerator}, {"denominator", rate.denominator}};
}

std::string ColorspaceOf(uint32_t colorimetryCode)
{
    // Example: colorimetry code 7 is past the three entries and yields BT709, the code-1 entry.
    return COLORSPACES[colorimetryCode < std::size(COLORSPACES) ? colorimetryCode : DEFAULT_COLORIMETRY];
}

std::string SamplingOf(uint32_t samplingCode)
{
    return SAMPLINGS[samplingCode < std::size(SAMPLINGS) ? samplingCode : DEFAULT_SAMPLING];
}

uint32_t DepthOf(uint32_t bitDepth)
{
    // Only 10, 12 and 16 pass through; any other depth is reported as 8.
    return bitDepth == 10 || bitDepth == 12 || bitDepth == 16 ? bitDepth : 8;
}

std::string InterlaceModeOf(uint32_t interlaced)
{
    // Only code 1 is interlaced, top field first; every other code is progressive.
    return interlaced == 1 ? "interlaced_tff" : "progressive";
}

json NodeDocument(const GeneralConfig_t& config, const NmosBroadcaster::PtpStatus_t& ptp, uint16_t port,
                  const DocumentIds_t& ids)
{
    json endpoints = json::array();
    json interfaces = json::array();
    std::string host;
    for (const auto& nic : config.nics) {
        // chassis_id always takes the first adapter's MAC, so all interfaces report one chassis.
        // front() is reached only inside the loop, so nics is non-empty there.
        interfaces.push_back(json{
            {"chassis_id", PortIdOf(config.nics.front().mac)}, {"port_id", PortIdOf(nic.mac)}, {"name", nic.name}});
        // Only adapters with a real address get an endpoint, and only when a port is known. The
        // first such address also becomes the node's href host.
        if (nic.ip.IsValid() && !nic.ip.IsZero() && port != 0) {
            endpoints.push_back(json{{"host", nic.ip.ToString()}, {"port", port}, {"protocol", "http"}});
            if (host.empty()) {
                host = nic.ip.ToString();
            }
        }
    }
    // The label falls back to the config name when empty; the description is always the name.
    json doc = Core(ids, config.label.empty() ? config.name : config.label, config.name, {});
    doc["href"] = "http://" + (host.empty() ? std::string("127.0.0.1") : host) + ":" + std::to_string(port) + "/";
    doc["api"] = json{{"versions", json::array({API_VERSION})}, {"endpoints", endpoints}};
    doc["caps"] = json::object();
    doc["services"] = json::array();
    // The PTP clock carries the grandmaster id and lock state from ptp; the internal clock is
    // listed beside it every time.
    doc["clocks"] = json::array({json{{"name", PTP_CLOCK},
                                      {"ref_type", "ptp"},
                                      {"traceable", false},
                                      {"version", "IEEE1588-2008"},
                                      {"gmid", ptp.clockIdentity},
                                      {"locked", ptp.locked}},
                                 json{{"name", INTERNAL_CLOCK}, {"ref_type", "internal"}}});
    doc["interfaces"] = interfaces;
    return doc;
}

json DeviceDocument(const Device_t& device, const std::string& nodeId, const DocumentIds_t& ids)
{
    // The label falls back to deviceName when empty.
    json doc = Core(ids, device.label.empty() ? device.deviceName : device.label, device.deviceName, device.tags);
    doc["type"] = "urn:x-nmos:device:generic";
    doc["node_id"] = nodeId;
    // senders, receivers and controls start empty; NodeModel::ForEach replaces controls with
    // DeviceControls.
    doc["senders"] = json::array();
    doc["receivers"] = json::array();
    doc["controls"] = json::array();
    return doc;
}

json DeviceControls(const GeneralConfig_t& config, uint16_t port)
{
    // Each adapter with an address contributes two controls, connection and stream compatibility.
    // Example: two addressed adapters give four entries. With none, one loopback pair is listed.
    std::vector<std::string> hosts;
    for (const auto& nic : config.nics) {
        if (nic.ip.IsValid() && !nic.ip.IsZero()) {
            hosts.push_back(nic.ip.ToString());
        }
    }
    if (hosts.empty()) {
        hosts.push_back("127.0.0.1");
    }
    json controls = json::array();
    for (const std::string& host : hosts) {
        const std::string base = "http://" + host + ":" + std::to_string(port);
        controls.push_back(json{{"href", base + CONNECTION_PATH}, {"type", CONNECTION_CONTROL}});
        controls.push_back(json{{"href", base + STREAM_COMPAT_PATH}, {"type", STREAM_COMPAT_CONTROL}});
    }
    return controls;
}

json VideoSourceDocument(const VideoSender_t& sender, const DocumentIds_t& ids)
{
    json doc = SourceCore(ids, sender.id, "urn:x-nmos:format:video", {});
    doc["grain_rate"] = GrainRateOf(sender.frameRate);
    return doc;
}

json AudioSourceDocument(const AudioSender_t& sender, const DocumentIds_t& ids)
{
    json doc = SourceCore(ids, sender.id, "urn:x-nmos:format:audio", {});
    json channels = json::array();
    // Channels are numbered from 1, so channelCount 2 gives "Channel 1" and "Channel 2"; a count
    // of 0 gives an empty list.
    for (unsigned i = 1; i <= sender.channelCount; ++i) {
        channels.push_back(json{{"label", "Channel " + std::to_string(i)}});
    }
    doc["channels"] = channels;
    return doc;
}

json AncSourceDocument(const AncSender_t& sender, const DocumentIds_t& ids)
{
    return SourceCore(ids, sender.id, "urn:x-nmos:format:data", {});
}

json VideoFlowDocument(const VideoSender_t& sender, const DocumentIds_t& ids)
{
    json doc = FlowCore(ids, sender.id, "urn:x-nmos:format:video", {});
    doc["grain_rate"] = GrainRateOf(sender.frameRate);
    doc["media_type"] = MediaTypeOfVideoFormat(sender.format, sender.profile, sender.codec);
    doc["frame_width"] = sender.width;
    doc["frame_height"] = sender.height;
    doc["interlace_mode"] = InterlaceModeOf(sender.interlaced);
    doc["colorspace"] = ColorspaceOf(sender.colorimetry);
    doc["transfer_characteristic"] = sender.hdr == 1 ? "PQ" : "SDR";
    doc["components"] = Components(SamplingOf(sender.sampling), sender.width, sender.height, DepthOf(sender.bitDepth));
    // bit_rate is present only when the record gives a nonzero rate.
    if (sender.bitrate != 0) {
        doc["bit_rate"] = sender.bitrate;
    }
    return doc;
}

json AudioFlowDocument(const AudioSender_t& sender, const DocumentIds_t& ids)
{
    json doc = FlowCore(ids, sender.id, "urn:x-nmos:format:audio", {});
    // Only 16 and 20 are kept; every other depth, 24 included, becomes 24. The media type follows
    // the depth, e.g. audio/L20.
    const uint16_t depth = sender.bitDepth == 16 || sender.bitDepth == 20 ? sender.bitDepth : 24;
    doc["media_type"] = "audio/L" + std::to_string(depth);
    // A sample rate of 0 is published as 48000/1.
    doc["sample_rate"] = json{{"numerator", sender.sampleRate != 0 ? sender.sampleRate : 48000}, {"denominator", 1}};
    doc["bit_depth"] = depth;
    return doc;
}

json AncFlowDocument(const AncSender_t& sender, const DocumentIds_t& ids)
{
    json doc = FlowCore(ids, sender.id, "urn:x-nmos:format:data", {});
    doc["media_type"] = "video/smpte291";
    return doc;
}

template <typename Sender>
json SenderDocument(const Sender& sender, const DocumentIds_t& ids, log4cpp::Category& log)
{
    // Caps come from the record's capability text. Parsing with exceptions off returns a discarded
    // value for bad text instead of throwing, and any non-object result leaves caps empty with a
    // warning.
    json caps = json::object();
    if (!sender.capabilities.empty()) {
        json parsed = json::parse(sender.capabilities, nullptr, false);
        if (parsed.is_object()) {
            caps = std::move(parsed);
        } else {
            SW_LOG_WARN(log, "sender %s: capability text is no JSON object, caps left empty", sender.id.c_str());
        }
    }
    json doc = Core(ids, sender.id, sender.deviceName, sender.tags);
    doc["caps"] = caps;
    doc["flow_id"] = ids.flowId;
    doc["transport"] = TRANSPORT_RTP;
    doc["device_id"] = ids.deviceId;
    // A null placeholder that AddConnectionFields replaces with the transport file URL.
    doc["manifest_href"] = nullptr;
    doc["interface_bindings"] = InterfaceBindings(sender.primaryInterface, sender.secondaryInterface);
    // A new sender is active while its primary leg is enabled, with no receiver named.
    doc["subscription"] = json{{"receiver_id", nullptr}, {"active", sender.primary.enabled}};
    return doc;
}

// Explicit instantiations for the three sender records, since the template body lives only in this
// file.
template json SenderDocument(const VideoSender_t&, const DocumentIds_t&, log4cpp::Category&);
template json SenderDocument(const AudioSender_t&, const DocumentIds_t&, log4cpp::Category&);
template json SenderDocument(const AncSender_t&, const DocumentIds_t&, log4cpp::Category&);

json VideoReceiverDocument(const VideoReceiver_t& receiver, const DocumentIds_t& ids)
{
    return ReceiverCore(receiver, ids, "urn:x-nmos:format:video", MediaTypesOfVideoReceiver(receiver.format));
}

json AudioReceiverDocument(const AudioReceiver_t& receiver, const DocumentIds_t& ids)
{
    // Audio receivers list audio/L24 only, whatever bitDepth the record holds.
    return ReceiverCore(receiver, ids, "urn:x-nmos:format:audio", json::array({"audio/L24"}));
}

json AncReceiverDocument(const AncReceiver_t& receiver, const DocumentIds_t& ids)
{
    return ReceiverCore(receiver, ids, "urn:x-nmos:format:data", json::array({"video/smpte291"}));
}

} // namespace Nmos::internal
