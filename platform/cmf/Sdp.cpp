/*
 * Writes an Sdp object's session header and media descriptions as SDP text. Compose decides
 * whether each kind forms a DUP group, then writes the header, the group lines, every video
 * description and every audio description. Each piece comes from a small helper that passes free
 * text through Clean or Token and names coded fields through NameOf. GetMessage, GetVideoMessage
 * and GetAudioMessage differ only in which kinds Compose writes. The static helpers turn a
 * PictureInfo_t's rate and scan type into VideoInfo_t text.
 */
#include "cmf/Sdp.h"

#include "cmf/PictureInfo.h"
#include "cmf/SdpNames.h"

#include <algorithm>

namespace Cmf {

namespace {

using namespace SdpNames;

constexpr const char* CRLF = "\r\n";

// A value as it may stand in a line: control characters would end the line early and let a
// value (a host name, say) add lines of its own.
std::string Clean(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Reading bytes as unsigned char keeps bytes from 0x80 up, such as UTF-8 text, instead of
    // treating them as negative and dropping them. Tabs, CR, LF, other bytes below 0x20 and DEL
    // are removed.
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7f) {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// A value that must be one blank-free field of its line; empty fields read "-".
std::string Token(const std::string& text, const char* empty = "-")
{
    std::string out = Clean(text);
    // Fields are blank-separated, so "my host" becomes "my-host". A value made only of control
    // characters is empty after cleaning and also takes the default.
    std::replace(out.begin(), out.end(), ' ', '-');
    return out.empty() ? std::string(empty) : out;
}

template <typename Info>
std::string MidOf(const char* kind, const Info& info)
{
    // Index 0 gives "<kind>-primary" and any other index "-secondary". Grouping is on only when
    // IsPair holds, so the two mids then differ and match the a=group line.
    return std::string(kind) + (info.index == 0 ? "-primary" : "-secondary");
}

// A pair numbered 0 and 1, the only shape a DUP group describes.
template <typename Info>
bool IsPair(const std::vector<Info>& infos)
{
    return infos.size() == 2 && infos[0].index != infos[1].index && infos[0].index <= 1 && infos[1].index <= 1;
}

template <typename Info>
std::string Connection(const Info& info)
{
    const std::string destination = Token(info.destinationAddress, "0.0.0.0");
    std::string text = "c=IN IP4 " + destination + (info.ttl.empty() ? "" : "/" + Token(info.ttl)) + CRLF;
    text += "a=source-filter: incl IN IP4 " + destination + " " + Token(info.sourceAddress, "0.0.0.0") + CRLF;
    return text;
}

template <typename Info>
std::string MediaHead(const char* kind, const Info& info, const char* payloadType)
{
    // An empty payload type falls back to the kind's default (96 video, 97 audio) and an empty
    // port to 0.
    std::string text = std::string("m=") + kind + " " + Token(info.port, "0") + " RTP/AVP " +
                       Token(info.payloadType, payloadType) + CRLF;
    if (!info.title.empty()) {
        text += "i=" + Clean(info.title) + CRLF;
    }
    return text + Connection(info);
}

std::string RefClock(uint32_t kind, const std::string& clock)
{
    // Only REF_CLOCK_LOCAL_MAC writes localmac=; every other kind value writes ptp=.
    return std::string("a=ts-refclk:") + (kind == Sdp::REF_CLOCK_LOCAL_MAC ? "localmac=" : "ptp=") + Token(clock) +
           CRLF;
}

std::string VideoOptional(const Sdp::VideoInfo_t& info, uint32_t code)
{
    // Each code writes one parameter with its leading blank and closing semicolon; a code outside
    // VideoFmtp_e writes nothing.
    switch (code) {
    case Sdp::VIDEO_FMTP_TP: return std::string(" TP=") + NameOf(PACKET_TIMING, info.packetTiming, "2110TPN") + ";";
    case Sdp::VIDEO_FMTP_TCS: return std::string(" TCS=") + NameOf(TCS, info.tcs, "UNSPECIFIED") + ";";
    case Sdp::VIDEO_FMTP_RANGE: return std::string(" RANGE=") + NameOf(RANGE, info.range, "NARROW") + ";";
    case Sdp::VIDEO_FMTP_PIXEL_CLOCK:
        return " measuredpixclk=" + Token(info.pixelClock, "0") + "; vtotal=" + Token(info.vTotal, "0") +
               "; htotal=" + Token(info.hTotal, "0") + ";";
    case Sdp::VIDEO_FMTP_PAR: return " PAR=1:1;";
    default: return "";
    }
}

std::string VideoFmtp(const Sdp::VideoInfo_t& info)
{
    // The fixed part comes first, with constant PM and SSN values. Then come the interlace and
    // segmented flags as bare tokens, the optional parameters in fmtpOrder (a repeated code is
    // written twice), and last MAXUDP, TROFF and the profile flag.
    std::string text =
        "a=fmtp:" + Token(info.payloadType, "96") + " sampling=" + NameOf(SAMPLING, info.sampling, "YCbCr-4:2:2") +
        "; width=" + Token(info.width, "0") + "; height=" + Token(info.height, "0") +
        "; exactframerate=" + Token(info.exactFrameRate, "0") + "; depth=" + Token(info.depth, "0") +
        "; colorimetry=" + NameOf(COLORIMETRY, info.colorimetry, "UNSPECIFIED") + "; PM=2110GPM; SSN=ST2110-20:2017;";
    for (const std::string* flag : {&info.interlace, &info.segmented}) {
        if (!flag->empty()) {
            text += " " + Token(*flag) + ";";
        }
    }
    for (uint32_t code : info.fmtpOrder) {
        text += VideoOptional(info, code);
    }
    if (!info.maxUdp.empty()) {
        text += " MAXUDP=" + Token(info.maxUdp) + ";";
    }
    if (!info.troff.empty()) {
        text += " TROFF=" + Token(info.troff) + ";";
    }
    if (!info.profile.empty()) {
        text += " " + Token(info.profile) + ";";
    }
    return text + CRLF;
}

std::string VideoDescription(const Sdp::VideoInfo_t& info, bool grouped)
{
    std::string text = MediaHead("video", info, "96");
    text += "a=rtpmap:" + Token(info.payloadType, "96") + " raw/90000" + CRLF;
    text += VideoFmtp(info);
    text += RefClock(info.refClockKind, info.refClock);
    text += std::string("a=mediaclk:direct=0") + CRLF;
    if (grouped) {
        text += "a=mid:" + MidOf("video", info) + CRLF;
    }
    return text;
}

std::string ChannelOrder(const Sdp::AudioInfo_t& info)
{
    // Group names are joined with commas: groups named M and ST give "SMPTE2110.(M,ST)". With no
    // groups, the channel count name is padded to two characters, so "2" gives "U02" and "16"
    // gives "U16".
    std::string groups;
    for (uint32_t code : info.channelGroups) {
        groups += std::string(groups.empty() ? "" : ",") + NameOf(CHANNEL_GROUP, code, "M");
    }
    if (groups.empty()) {
        const std::string count = NameOf(CHANNEL_COUNT, info.channelCount, "2");
        groups = (count.size() < 2 ? "U0" : "U") + count;
    }
    return "SMPTE2110.(" + groups + ")";
}

std::string AudioAttribute(const Sdp::AudioInfo_t& info, uint32_t code)
{
    // One packet time name serves both a=ptime and a=maxptime, so the two lines carry the same
    // value; unknown codes write no line.
    const std::string pt = Token(info.payloadType, "97");
    const std::string ptime = NameOf(PACKET_TIME, info.packetTime, "1");
    switch (code) {
    case Sdp::AUDIO_ATTR_TS_REFCLK: return RefClock(info.refClockKind, info.refClock);
    case Sdp::AUDIO_ATTR_RTPMAP:
        return "a=rtpmap:" + pt + " " + NameOf(AUDIO_ENCODING, info.bitDepth, "L24") + "/" +
               NameOf(SAMPLE_RATE, info.sampleRate, "48000") + "/" + NameOf(CHANNEL_COUNT, info.channelCount, "2") +
               CRLF;
    case Sdp::AUDIO_ATTR_FMTP: return "a=fmtp:" + pt + " channel-order=" + ChannelOrder(info) + CRLF;
    case Sdp::AUDIO_ATTR_PTIME: return "a=ptime:" + ptime + CRLF;
    case Sdp::AUDIO_ATTR_MEDIACLK: return "a=mediaclk:direct=" + Token(info.mediaClockOffset, "0") + CRLF;
    case Sdp::AUDIO_ATTR_MAXPTIME: return "a=maxptime:" + ptime + CRLF;
    default: return "";
    }
}

std::string AudioDescription(const Sdp::AudioInfo_t& info, bool grouped)
{
    std::string text = MediaHead("audio", info, "97");
    for (uint32_t code : info.attributeOrder.empty() ? Sdp::DEFAULT_AUDIO_ORDER : info.attributeOrder) {
        text += AudioAttribute(info, code);
    }
    if (grouped) {
        text += "a=mid:" + MidOf("audio", info) + CRLF;
    }
    return text;
}

std::string Header(const Sdp::SessionInfo_t& s)
{
    std::string text = std::string("v=0") + CRLF;
    // Only addressType 1 writes IP6; every other value writes IP4.
    text += "o=" + Token(s.userName) + " " + Token(s.sessionId, "0") + " " + Token(s.sessionVersion, "0") + " IN " +
            (s.addressType == 1 ? "IP6 " : "IP4 ") + Token(s.originAddress, "0.0.0.0") + CRLF;
    // An empty name writes a single blank, so the s= line still carries a value.
    text += "s=" + (s.name.empty() ? std::string(" ") : Clean(s.name)) + CRLF;
    if (!s.information.empty()) {
        text += "i=" + Clean(s.information) + CRLF;
    }
    if (s.bandwidth >= 0) {
        text += "b=AS:" + std::to_string(s.bandwidth) + CRLF;
    }
    text += "t=" + Token(s.startTime, "0") + " " + Token(s.stopTime, "0") + CRLF;
    // Extra attributes are only cleaned, not tokenized, so they may hold blanks.
    for (const std::string& attribute : s.attributes) {
        text += "a=" + Clean(attribute) + CRLF;
    }
    return text;
}

} // namespace

const std::vector<uint32_t> Sdp::DEFAULT_AUDIO_ORDER = {AUDIO_ATTR_RTPMAP, AUDIO_ATTR_FMTP,     AUDIO_ATTR_MAXPTIME,
                                                        AUDIO_ATTR_PTIME,  AUDIO_ATTR_MEDIACLK, AUDIO_ATTR_TS_REFCLK};

Sdp::Sdp(const SessionInfo_t& session) : m_Session(session)
{
}

std::string Sdp::Compose(bool video, bool audio) const
{
    // Grouping needs redundancy and exactly two descriptions numbered 0 and 1; otherwise no a=mid
    // lines are written even with redundancy on. A group line appears only for a kind being
    // written, before every media description.
    const bool videoGroup = video && m_Redundancy && IsPair(m_Video);
    const bool audioGroup = audio && m_Redundancy && IsPair(m_Audio);
    std::string text = Header(m_Session);
    if (videoGroup) {
        text += std::string("a=group:DUP video-primary video-secondary") + CRLF;
    }
    if (audioGroup) {
        text += std::string("a=group:DUP audio-primary audio-secondary") + CRLF;
    }
    if (video) {
        for (const VideoInfo_t& info : m_Video) {
            text += VideoDescription(info, videoGroup);
        }
    }
    if (audio) {
        for (const AudioInfo_t& info : m_Audio) {
            text += AudioDescription(info, audioGroup);
        }
    }
    return text;
}

std::string Sdp::GetMessage() const
{
    return Compose(true, true);
}

std::string Sdp::GetVideoMessage() const
{
    return Compose(true, false);
}

std::string Sdp::GetAudioMessage() const
{
    return Compose(false, true);
}

std::string Sdp::TranslateFrameRate(const PictureInfo_t& picture)
{
    const uint32_t numerator = picture.frameRate.numerator;
    const uint32_t denominator = picture.frameRate.denominator;
    // A zero denominator returns empty instead of dividing by zero. 50/1 and 100/2 both give "50",
    // while 60000/1001 stays the fraction "60000/1001".
    if (denominator == 0) {
        return "";
    }
    if (numerator % denominator == 0) {
        return std::to_string(numerator / denominator);
    }
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

std::string Sdp::GetInterlace(const PictureInfo_t& picture)
{
    return picture.scanType == PictureInfo_t::SCAN_TYPE_INTERLACED ? "interlace" : "";
}

std::string Sdp::GetSegmented(const PictureInfo_t& picture)
{
    return picture.scanType == PictureInfo_t::SCAN_TYPE_SEGMENTED_FRAME ? "segmented" : "";
}

} // namespace Cmf
