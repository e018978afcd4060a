// Cmf::Sdp::SetMessage: reading an SDP text back into the records. The text is outside input
// (uploaded files, IS-05 activations): every line is taken apart by hand, numbers through
// from_chars, and nothing indexes past what a line holds.
#include "cmf/Sdp.h"
#include "cmf/SdpNames.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace Cmf {

namespace {

using namespace SdpNames;

// One c= line, at session or media level. The address is kept without its /ttl suffix and the ttl
// as text. set tells a line that was read from one that was absent, and Finish relies on it to
// fall back to the session's line.
struct Connection_t {
    std::string address;
    std::string ttl;
    bool set = false;
};

// One m= section while it is read.
struct Media_t {
    // At most one of these is true; a section of any other media leaves both false, and SetMessage
    // then drops it.
    bool video = false;
    bool audio = false;
    Sdp::VideoInfo_t videoInfo;
    Sdp::AudioInfo_t audioInfo;
    Connection_t connection;
    std::string mid;
};

// Everything gathered in one pass over the text. Once inMedia is set by the first m= line, every
// later line goes to the last entry of media.
struct State_t {
    Sdp::SessionInfo_t session;
    Connection_t connection;
    // One entry per a=group:DUP line, holding its mids in the order written; IndexOf reads
    // positions from them.
    std::vector<std::vector<std::string>> groups;
    std::vector<Media_t> media;
    bool inMedia = false;
};

// Strips spaces and tabs only. An empty or all-blank text gives an empty view.
std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Always returns at least one part: an empty text gives one empty part, and "a;;b" gives "a", "",
// "b". The parts are views into text, so they live only as long as the caller's string.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// Runs of spaces and tabs at word edges give no empty words: " IN  IP4 x" gives IN, IP4 and x.
std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    for (std::string_view word : Split(text, ' ')) {
        word = Trim(word);
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    return words;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// True only when the whole trimmed text is a number of the type: "48000" passes, while "48k" and
// "" fail. On a partial read such as "48k", value has already been written even though false is
// returned.
template <typename Number>
bool ReadNumber(std::string_view text, Number& value)
{
    text = Trim(text);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "IN IP4 HOST/64/3" gives address HOST and ttl "64", and the count after the second '/' is
// dropped. Split always yields a part, so [0] is present. A line of fewer than three words leaves
// set false.
Connection_t ParseConnection(std::string_view value)
{
    const std::vector<std::string_view> words = Words(value);
    Connection_t c;
    if (words.size() >= 3) {
        const size_t slash = words[2].find('/');
        c.address = std::string(words[2].substr(0, slash));
        if (slash != std::string_view::npos) {
            c.ttl = std::string(Split(words[2].substr(slash + 1), '/')[0]);
        }
        c.set = true;
    }
    return c;
}

// Fields are taken by position: user, session id and version from the first three words, the
// address type from the fifth (IP6 gives 1, anything else 0) and the address from the sixth. A
// short line fills what it has.
void ParseOrigin(std::string_view value, Sdp::SessionInfo_t& s)
{
    const std::vector<std::string_view> words = Words(value);
    std::string* fields[] = {&s.userName, &s.sessionId, &s.sessionVersion};
    for (size_t i = 0; i < words.size() && i < 3; ++i) {
        *fields[i] = std::string(words[i]);
    }
    if (words.size() >= 6) {
        s.addressType = words[4] == "IP6" ? 1 : 0;
        s.originAddress = std::string(words[5]);
    }
}

void ParseSessionLine(char type, std::string_view value, State_t& st)
{
    Sdp::SessionInfo_t& s = st.session;
    switch (type) {
    case 'o': ParseOrigin(value, s); break;
    case 's': s.name = std::string(value); break;
    case 'i': s.information = std::string(value); break;
    case 'c': st.connection = ParseConnection(value); break;
    case 'b':
        // A b=AS: value that is not a whole number sets bandwidth to -1. b= lines of other kinds
        // leave it untouched, and a later b=AS: line overwrites an earlier one.
        if (StartsWith(value, "AS:") && !ReadNumber(value.substr(3), s.bandwidth)) {
            s.bandwidth = -1;
        }
        break;
    case 't': {
        const std::vector<std::string_view> words = Words(value);
        // Missing start or stop words read as "0".
        s.startTime = words.size() > 0 ? std::string(words[0]) : "0";
        s.stopTime = words.size() > 1 ? std::string(words[1]) : "0";
        break;
    }
    case 'a':
        // substr(9) drops the "group:DUP" prefix, so "group:DUP p s" gives the group {p, s}. Any
        // other session attribute is kept as its raw text.
        if (StartsWith(value, "group:DUP")) {
            std::vector<std::string> group;
            for (std::string_view mid : Words(value.substr(9))) {
                group.emplace_back(mid);
            }
            st.groups.push_back(group);
        } else {
            s.attributes.emplace_back(value);
        }
        break;
    default: break;
    }
}

// Reads "<media> <port>[/count] <proto> <fmt>": "video 5004/2 RTP/AVP 96" gives port "5004" and
// payload type "96". Only the first format is kept.
void BeginMedia(std::string_view value, State_t& st)
{
    const std::vector<std::string_view> words = Words(value);
    Media_t m;
    m.video = !words.empty() && words[0] == "video";
    m.audio = !words.empty() && words[0] == "audio";
    const std::string port = words.size() > 1 ? std::string(Split(words[1], '/')[0]) : "";
    const std::string pt = words.size() > 3 ? std::string(words[3]) : "";
    // What the text does not say reads as unknown rather than as the writer's defaults.
    m.videoInfo.port = port;
    m.videoInfo.payloadType = pt;
    m.videoInfo.sampling = Sdp::SAMPLING_UNKNOWN;
    m.videoInfo.depth.clear();
    m.videoInfo.colorimetry = Sdp::COLORIMETRY_UNSPECIFIED;
    m.audioInfo.port = port;
    m.audioInfo.payloadType = pt;
    // These fallbacks match the parsers below: 2 and 3 lie outside AUDIO_ENCODING and SAMPLE_RATE,
    // and packetTime 3 is PacketTimeCode's own fallback.
    m.audioInfo.bitDepth = 2;
    m.audioInfo.sampleRate = 3;
    m.audioInfo.channelCount = Sdp::AUDIO_CHANNEL_COUNT_1;
    m.audioInfo.mediaClockOffset.clear();
    m.audioInfo.packetTime = 3;
    st.media.push_back(m);
    st.inMedia = true;
}

void ParseRefClock(std::string_view value, uint32_t& kind, std::string& clock)
{
    // Only the localmac= and ptp= forms are recognised, and the clock is the text after '=' kept
    // verbatim. Any other form leaves kind and clock as they were.
    if (StartsWith(value, "localmac=")) {
        kind = Sdp::REF_CLOCK_LOCAL_MAC;
        clock = std::string(value.substr(9));
    } else if (StartsWith(value, "ptp=")) {
        kind = Sdp::REF_CLOCK_PTP;
        clock = std::string(value.substr(4));
    }
}

// fmtpOrder and attributeOrder keep the order in which parameters first appeared, and a repeated
// parameter adds no second entry.
void AddOnce(std::vector<uint32_t>& order, uint32_t code)
{
    for (uint32_t c : order) {
        if (c == code) {
            return;
        }
    }
    order.push_back(code);
}

void ParseVideoParameter(std::string_view key, std::string_view value, bool flag, Sdp::VideoInfo_t& v)
{
    struct Text_t {
        const char* key;
        std::string Sdp::VideoInfo_t::*field;
    };
    // Parameters kept verbatim as text, reached through pointers to members. A match stores the
    // value and returns before the coded keys are tried.
    static const Text_t TEXTS[] = {
        {"width", &Sdp::VideoInfo_t::width},   {"height", &Sdp::VideoInfo_t::height},
        {"depth", &Sdp::VideoInfo_t::depth},   {"exactframerate", &Sdp::VideoInfo_t::exactFrameRate},
        {"MAXUDP", &Sdp::VideoInfo_t::maxUdp}, {"TROFF", &Sdp::VideoInfo_t::troff},
    };
    for (const Text_t& t : TEXTS) {
        if (key == t.key) {
            v.*t.field = std::string(value);
            return;
        }
    }
    // An unknown word gives the table's fallback code rather than failing. Of the coded keys, only
    // TCS, RANGE, TP, PAR and the pixel-clock trio enter fmtpOrder.
    if (key == "sampling") {
        v.sampling = CodeOf(SAMPLING, value, Sdp::SAMPLING_UNKNOWN);
    } else if (key == "colorimetry") {
        v.colorimetry = CodeOf(COLORIMETRY, value, Sdp::COLORIMETRY_UNSPECIFIED);
    } else if (key == "TCS") {
        v.tcs = CodeOf(TCS, value, Sdp::TCS_UNSPECIFIED);
        AddOnce(v.fmtpOrder, Sdp::VIDEO_FMTP_TCS);
    } else if (key == "RANGE") {
        v.range = CodeOf(RANGE, value, Sdp::RANGE_NARROW);
        AddOnce(v.fmtpOrder, Sdp::VIDEO_FMTP_RANGE);
    } else if (key == "TP") {
        v.packetTiming = CodeOf(PACKET_TIMING, value, Sdp::TP_2110TPN);
        AddOnce(v.fmtpOrder, Sdp::VIDEO_FMTP_TP);
    } else if (key == "PAR") {
        // PAR's value is not kept, only its place in the order.
        AddOnce(v.fmtpOrder, Sdp::VIDEO_FMTP_PAR);
    } else if (key == "measuredpixclk" || key == "vtotal" || key == "htotal") {
        // The three keys share one order entry, so it records where the first of them appeared.
        std::string& field = key == "vtotal" ? v.vTotal : key == "htotal" ? v.hTotal : v.pixelClock;
        field = std::string(value);
        AddOnce(v.fmtpOrder, Sdp::VIDEO_FMTP_PIXEL_CLOCK);
    } else if (flag && key == "interlace") {
        v.interlace = "interlace";
    } else if (flag && key == "segmented") {
        v.segmented = "segmented";
    } else if (flag) {
        v.profile = std::string(key);
    }
}

// Takes "sampling=YCbCr-4:2:2; width=1920; interlace" apart at ';'. Each item is trimmed and split
// at its first '=', so a value may itself hold '='. Empty items, such as one after a trailing ';',
// are skipped.
void ParseVideoFmtp(std::string_view parameters, Sdp::VideoInfo_t& v)
{
    for (std::string_view item : Split(parameters, ';')) {
        item = Trim(item);
        if (item.empty()) {
            continue;
        }
        const size_t eq = item.find('=');
        const bool flag = eq == std::string_view::npos;
        ParseVideoParameter(Trim(item.substr(0, eq)), flag ? std::string_view() : Trim(item.substr(eq + 1)), flag, v);
    }
}

// Compares the number, within 0.01 ms, rather than the text: "0.33" and "0.3333" give 2 and "1.0"
// gives 3. A number that matches none, such as 2, and text that is no number both give 3.
uint32_t PacketTimeCode(std::string_view text)
{
    double ms = 0;
    if (!ReadNumber(text, ms)) {
        return 3;
    }
    const double known[] = {0.125, 0.25, 1.0 / 3.0, 1.0, 4.0};
    for (uint32_t code = 0; code < 5; ++code) {
        if (std::fabs(ms - known[code]) < 0.01) {
            return code;
        }
    }
    return 3;
}

// The count is read and printed again before the table lookup, so "02" and " 2" both find "2"
// (code 1). A count not in the table, such as 3, gives AUDIO_CHANNEL_COUNT_UNKNOWN.
Sdp::AudioChannelCount_e ChannelCountCode(std::string_view text)
{
    uint32_t count = 0;
    if (!ReadNumber(text, count)) {
        return Sdp::AUDIO_CHANNEL_COUNT_UNKNOWN;
    }
    return static_cast<Sdp::AudioChannelCount_e>(
        CodeOf(CHANNEL_COUNT, std::to_string(count), Sdp::AUDIO_CHANNEL_COUNT_UNKNOWN));
}

void ParseAudioRtpmap(std::string_view encoding, Sdp::AudioInfo_t& a)
{
    const std::vector<std::string_view> parts = Split(encoding, '/');
    // "L24/48000/2" is read as encoding, rate and channels. An absent channel field means one
    // channel, while an unreadable one gives UNKNOWN.
    a.bitDepth = CodeOf(AUDIO_ENCODING, parts[0], 2);
    a.sampleRate = parts.size() > 1 ? CodeOf(SAMPLE_RATE, Trim(parts[1]), 3) : 3;
    a.channelCount = parts.size() > 2 ? ChannelCountCode(parts[2]) : Sdp::AUDIO_CHANNEL_COUNT_1;
}

void ParseChannelOrder(std::string_view parameters, Sdp::AudioInfo_t& a)
{
    // '(' is searched for only after the key and ')' only after '('. When any of the three is
    // missing, the later searches start at the end and find nothing, so the function returns with
    // nothing changed.
    const size_t key = parameters.find("channel-order=");
    const size_t open = parameters.find('(', key == std::string_view::npos ? parameters.size() : key);
    const size_t close = parameters.find(')', open == std::string_view::npos ? parameters.size() : open);
    if (close == std::string_view::npos) {
        return;
    }
    // "channel-order=SMPTE2110.(ST,M)" appends codes 2 and 0. Unknown symbols are skipped, and
    // codes are added to those from earlier fmtp lines.
    for (std::string_view symbol : Split(parameters.substr(open + 1, close - open - 1), ',')) {
        const uint32_t code = CodeOf(CHANNEL_GROUP, Trim(symbol), UINT32_MAX);
        if (code != UINT32_MAX) {
            a.channelGroups.push_back(code);
        }
    }
}

// "a=rtpmap:97 L24/48000/2" and "a=fmtp:97 ...": the text after the payload type.
std::string_view AfterPayload(std::string_view value)
{
    const size_t blank = value.find(' ');
    // Without a blank there is nothing after the payload type, and the callers read that as an
    // empty parameter list.
    return blank == std::string_view::npos ? std::string_view() : Trim(value.substr(blank + 1));
}

void ParseAudioAttribute(std::string_view name, std::string_view value, Sdp::AudioInfo_t& a)
{
    // A recognised name enters attributeOrder whether or not its value was usable. maxptime is
    // only recorded in the order, and unrecognised names are dropped.
    if (name == "rtpmap") {
        ParseAudioRtpmap(AfterPayload(value), a);
        AddOnce(a.attributeOrder, Sdp::AUDIO_ATTR_RTPMAP);
    } else if (name == "fmtp") {
        ParseChannelOrder(AfterPayload(value), a);
        AddOnce(a.attributeOrder, Sdp::AUDIO_ATTR_FMTP);
    } else if (name == "ptime") {
        a.packetTime = PacketTimeCode(value);
        AddOnce(a.attributeOrder, Sdp::AUDIO_ATTR_PTIME);
    } else if (name == "maxptime") {
        AddOnce(a.attributeOrder, Sdp::AUDIO_ATTR_MAXPTIME);
    } else if (name == "mediaclk") {
        // A mediaclk value other than direct=... clears the offset.
        a.mediaClockOffset = StartsWith(value, "direct=") ? std::string(value.substr(7)) : std::string();
        AddOnce(a.attributeOrder, Sdp::AUDIO_ATTR_MEDIACLK);
    } else if (name == "ts-refclk") {
        ParseRefClock(value, a.refClockKind, a.refClock);
        AddOnce(a.attributeOrder, Sdp::AUDIO_ATTR_TS_REFCLK);
    }
}

void ParseMediaAttribute(std::string_view line, Media_t& m)
{
    // An attribute without ':' has an empty value. mid and source-filter apply whatever the kind;
    // video keeps only fmtp and ts-refclk, and audio passes everything else on.
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (name == "mid") {
        m.mid = std::string(Trim(value));
    } else if (name == "source-filter") {
        const std::vector<std::string_view> words = Words(value);
        // In "incl IN IP4 <dest> <source>" the source is the fifth word. With fewer words, both
        // records get an empty source.
        const std::string source = words.size() > 4 ? std::string(words[4]) : std::string();
        m.videoInfo.sourceAddress = source;
        m.audioInfo.sourceAddress = source;
    } else if (m.video && name == "fmtp") {
        ParseVideoFmtp(AfterPayload(value), m.videoInfo);
    } else if (m.video && name == "ts-refclk") {
        ParseRefClock(value, m.videoInfo.refClockKind, m.videoInfo.refClock);
    } else if (m.audio) {
        ParseAudioAttribute(name, value, m.audioInfo);
    }
}

void ParseMediaLine(char type, std::string_view value, Media_t& m)
{
    switch (type) {
    case 'i':
        // The title goes to both records; SetMessage uses only the one matching the kind.
        m.videoInfo.title = std::string(value);
        m.audioInfo.title = std::string(value);
        break;
    case 'c': m.connection = ParseConnection(value); break;
    case 'a': ParseMediaAttribute(value, m); break;
    default: break;
    }
}

// The position of the description's mid in a DUP group, or its order among its kind.
uint32_t IndexOf(const Media_t& m, uint32_t order, const std::vector<std::vector<std::string>>& groups)
{
    // The first group holding the mid decides. An empty mid, or one in no group, falls back to
    // order. With groups {p, s}, a section with mid s gets index 1 wherever it stands.
    if (!m.mid.empty()) {
        for (const auto& group : groups) {
            for (size_t i = 0; i < group.size(); ++i) {
                if (group[i] == m.mid) {
                    return static_cast<uint32_t>(i);
                }
            }
        }
    }
    return order;
}

template <typename Info>
void Finish(Info& info, const Connection_t& own, const Connection_t& session, uint32_t index)
{
    // A media-level c= line wins over the session one. With neither, address and ttl come out
    // empty.
    const Connection_t& c = own.set ? own : session;
    info.destinationAddress = c.address;
    info.ttl = c.ttl;
    info.index = index;
}

} // namespace

bool Sdp::SetMessage(const std::string& text)
{
    State_t st;
    // Clearing these makes a text without o= or s= leave them empty.
    st.session.name.clear();
    st.session.userName.clear();
    for (std::string_view line : Split(text, '\n')) {
        // Strips the '\r' of CRLF line ends so that values do not end with it.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Skips blank lines and anything not of the form "<type>=". Values are not trimmed here.
        if (line.size() < 2 || line[1] != '=') {
            continue;
        }
        const char type = line[0];
        const std::string_view value = line.substr(2);
        // After the first m= line, even a c= or b= line belongs to the latest media section.
        if (type == 'm') {
            BeginMedia(value, st);
        } else if (st.inMedia) {
            ParseMediaLine(type, value, st.media.back());
        } else {
            ParseSessionLine(type, value, st);
        }
    }
    *this = Sdp(st.session);
    // On whenever the text had any group:DUP line, even an empty one.
    m_Redundancy = !st.groups.empty();
    uint32_t videoOrder = 0;
    uint32_t audioOrder = 0;
    // The order counters advance for every section of their kind, grouped or not. Sections that
    // are neither video nor audio are dropped. *this has already been replaced, even when false is
    // returned.
    for (Media_t& m : st.media) {
        if (m.video) {
            Finish(m.videoInfo, m.connection, st.connection, IndexOf(m, videoOrder++, st.groups));
            m_Video.push_back(m.videoInfo);
        } else if (m.audio) {
            Finish(m.audioInfo, m.connection, st.connection, IndexOf(m, audioOrder++, st.groups));
            // Only the audio description at index 0 keeps its attribute order.
            if (m.audioInfo.index != 0) {
                m.audioInfo.attributeOrder.clear();
            }
            m_Audio.push_back(m.audioInfo);
        }
    }
    return !m_Video.empty() || !m_Audio.empty();
}

} // namespace Cmf
