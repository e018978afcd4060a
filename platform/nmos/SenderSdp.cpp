/*
 * Builds the SDP text a sender offers. SenderSdp writes the session lines, then one media
 * description per enabled leg: the m= and c= lines, an optional bandwidth line and source filter,
 * the format's rtpmap and fmtp lines, and the clock lines. AudioLines, AncLines or VideoLines is
 * chosen by media type. VideoLines then picks H.264, H.265 or JPEG XS parameters by the encoding
 * name after "video/". Exactly two enabled legs are tied by a DUP group with primary and secondary
 * mids, and every line ends in CRLF.
 */
#include "nmos/internal/SenderSdp.h"

#include "nmos/internal/NodeDocuments.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace Nmos::internal {

namespace {

const char* const CRLF = "\r\n";
// The mid tags of the first and second enabled legs, also named in the DUP group line.
const char* const MIDS[] = {"primary", "secondary"};

bool IsV6(const std::string& address)
{
    // Any colon marks IPv6; the rest of the text is not checked.
    return address.find(':') != std::string::npos;
}

std::string AddressType(const std::string& address)
{
    return IsV6(address) ? "IP6" : "IP4";
}

bool IsMulticast(const std::string& address)
{
    if (IsV6(address)) {
        // IPv6 multicast begins with ff, in either case.
        return address.size() >= 2 && (address[0] == 'f' || address[0] == 'F') &&
               (address[1] == 'f' || address[1] == 'F');
    }
    const int first = std::atoi(address.c_str());
    return first >= 224 && first <= 239;
}

// ST 2110-10: the grandmaster when locked to one, else the sender's own clock by its MAC.
std::string RefClock(const SdpSession_t& session)
{
    if (UsesPtpClock(session.ptp)) {
        // The grandmaster identity is upper-cased and followed by the PTP domain number.
        std::string gmid = session.ptp.clockIdentity;
        for (char& c : gmid) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return "ptp=IEEE1588-2008:" + gmid + ":" + std::to_string(session.ptpDomain);
    }
    if (!session.localMac.empty()) {
        return "localmac=" + session.localMac;
    }
    // With neither a locked grandmaster nor a MAC, the clock is declared traceable and no identity
    // is given.
    return "ptp=IEEE1588-2008:traceable";
}

std::string ExactFrameRate(uint32_t frameRateCode)
{
    const nlohmann::json rate = GrainRateOf(frameRateCode);
    const uint32_t numerator = rate["numerator"];
    const uint32_t denominator = rate["denominator"];
    // A whole rate prints bare: 25/1 gives "25", while 30000/1001 stays "30000/1001".
    return denominator == 1 ? std::to_string(numerator) : std::to_string(numerator) + "/" + std::to_string(denominator);
}

std::string PacketTime(uint32_t us)
{
    const uint32_t whole = us / 1000;
    // Microseconds become milliseconds. Adding 1000 and dropping the first digit pads the
    // remainder to three digits, then trailing zeros go: 125 gives "0.125", 1500 gives "1.5", 1000
    // gives "1".
    std::string fraction = std::to_string(1000 + us % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    return std::to_string(whole) + (fraction.empty() ? "" : "." + fraction);
}

// The unit's JPEG XS packetiser sends in codestream mode (RFC 9134 K bit 0), packets in
// codestream order; an H.264 picture is cut into fragmentation units, which RFC 6184 allows
// only from its non-interleaved mode on.
const unsigned JXSV_PACKET_MODE = 0;
const unsigned H264_PACKETIZATION_MODE = 1;

// Names the record hands in reach the file only as plain tokens.
bool IsToken(const std::string& text)
{
    // An empty name is no token, so an unset profile, level or sublevel adds no key.
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

struct AvcProfile_t {
    const char* name;
    uint8_t profileIdc;
    uint8_t constraints; // the profile-iop byte, constraint_set0_flag in its top bit
};

// ITU-T H.264 A.2; the intra profiles set constraint_set3, Constrained Baseline constraint_set1.
const AvcProfile_t AVC_PROFILES[] = {
    {"PROFILE_M4_BASELINE", 66, 0x00},       {"PROFILE_M4_CONSTRAINED_BASELINE", 66, 0x40},
    {"PROFILE_M4_MAIN", 77, 0x00},           {"PROFILE_M4_EXTENDED", 88, 0x00},
    {"PROFILE_M4_HIGH", 100, 0x00},          {"PROFILE_M4_HIGH10", 110, 0x00},
    {"PROFILE_M4_HIGH422", 122, 0x00},       {"PROFILE_M4_HIGH444", 244, 0x00},
    {"PROFILE_M4_HIGH10_INTRA", 110, 0x10},  {"PROFILE_M4_HIGH422_INTRA", 122, 0x10},
    {"PROFILE_M4_HIGH444_INTRA", 244, 0x10},
};

// general_profile_idc of ITU-T H.265 A.3: the 4:2:2, intra and range-extension profiles are
// all format range extensions (4).
const std::pair<const char*, unsigned> HEVC_PROFILES[] = {
    {"PROFILE_MH_MAIN", 1},       {"PROFILE_MH_MAIN10", 2},           {"PROFILE_MH_MAIN_STILL", 3},
    {"PROFILE_MH_MAIN_INTRA", 4}, {"PROFILE_MH_MAIN10_INTRA", 4},     {"PROFILE_MH_MAIN422", 4},
    {"PROFILE_MH_MAIN422_10", 4}, {"PROFILE_MH_MAIN422_10_INTRA", 4}, {"PROFILE_MH_FRX", 4},
    {"PROFILE_MH_FRX_HT", 5},
};

const char* const LEVEL_PREFIX = "LEVEL_";
const char* const LEVEL_1B = "LEVEL_1_B";

// "LEVEL_4_2" is level 4.2: 42, ten times the level; 0 for no level ("LEVEL_UNKNOWN", 1b).
unsigned TenTimesLevel(const std::string& name)
{
    const std::string prefix = LEVEL_PREFIX;
    if (name.rfind(prefix, 0) != 0) {
        // A name without the LEVEL_ prefix yields 0.
        return 0;
    }
    const std::string digits = name.substr(prefix.size());
    // A single digit is a whole level: "LEVEL_4" gives 40.
    if (digits.size() == 1 && std::isdigit(static_cast<unsigned char>(digits[0]))) {
        return 10u * static_cast<unsigned>(digits[0] - '0');
    }
    // Digit, underscore, digit: "LEVEL_4_2" gives 42. "LEVEL_1_B" fails here because B is no
    // digit, so the H.264 code handles it itself.
    if (digits.size() == 3 && std::isdigit(static_cast<unsigned char>(digits[0])) && digits[1] == '_' &&
        std::isdigit(static_cast<unsigned char>(digits[2]))) {
        return 10u * static_cast<unsigned>(digits[0] - '0') + static_cast<unsigned>(digits[2] - '0');
    }
    return 0;
}

std::string Hex2(unsigned value)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    // Two upper-case hex digits of the low byte: 100 gives "64".
    return std::string{DIGITS[(value >> 4) & 0xF], DIGITS[value & 0xF]};
}

// RFC 6184 profile-level-id: profile_idc, the constraint flags and level_idc; empty when the
// encoder names no profile or level this table knows.
std::string AvcProfileLevelId(const std::string& profile, const std::string& level)
{
    for (const AvcProfile_t& p : AVC_PROFILES) {
        if (profile != p.name) {
            continue;
        }
        unsigned constraints = p.constraints;
        unsigned levelIdc = TenTimesLevel(level);
        // TenTimesLevel returned 0 for this name, so level_idc is set here instead.
        if (level == LEVEL_1B) {
            // Level 1b: level_idc 11 with constraint_set3 in Baseline, Main and Extended, else 9.
            const bool early = p.profileIdc == 66 || p.profileIdc == 77 || p.profileIdc == 88;
            levelIdc = early ? 11 : 9;
            constraints |= early ? 0x10 : 0x00;
        }
        // Six hex digits: High at level 4.2 gives "64002A", Main at level 1b gives "4D100B", and
        // High at 1b gives "640009". An unresolved level yields an empty string, so no partial id
        // is written.
        return levelIdc == 0 ? "" : Hex2(p.profileIdc) + Hex2(constraints) + Hex2(levelIdc);
    }
    return "";
}

std::string H264Fmtp(const SdpFormat_t& f)
{
    // packetization-mode is always present; profile-level-id is added only when both names
    // resolve.
    std::string fmtp = "packetization-mode=" + std::to_string(H264_PACKETIZATION_MODE) + ";";
    const std::string profileLevelId = AvcProfileLevelId(f.profile, f.level);
    if (!profileLevelId.empty()) {
        fmtp += " profile-level-id=" + profileLevelId + ";";
    }
    return fmtp;
}

// RFC 7798: general_profile_idc, the tier and general_level_idc (thirty times the level), sent
// as a single RTP stream in one session.
std::string H265Fmtp(const SdpFormat_t& f)
{
    std::string fmtp;
    for (const auto& [name, profileId] : HEVC_PROFILES) {
        const unsigned level = TenTimesLevel(f.level);
        // A match also needs a known level: Main 10 at LEVEL_5_1 in TIER_HIGH gives profile-id=2,
        // tier-flag=1 and level-id=153. Without a match, no profile, tier or level key is written.
        if (f.profile == name && level != 0) {
            fmtp = "profile-id=" + std::to_string(profileId) +
                   "; tier-flag=" + (f.sublevel == "TIER_HIGH" ? "1" : "0") +
                   "; level-id=" + std::to_string(3 * level) + "; ";
        }
    }
    // tx-mode=SRST ends every H.265 fmtp, even one with no other keys.
    return fmtp + "tx-mode=SRST;";
}

// RFC 9134 with the ST 2110-22 parameters; the profile, level and sublevel as the encoder
// names them.
std::string JxsvFmtp(const SdpFormat_t& f)
{
    std::string fmtp = "packetmode=" + std::to_string(JXSV_PACKET_MODE) + ";";
    const std::pair<const char*, const std::string*> names[] = {
        {"profile", &f.profile}, {"level", &f.level}, {"sublevel", &f.sublevel}};
    for (const auto& [key, value] : names) {
        // Profile, level and sublevel are written only when they are tokens; an empty or odd name
        // is left out.
        if (IsToken(*value)) {
            fmtp += std::string(" ") + key + "=" + *value + ";";
        }
    }
    // TCS is PQ only when hdr is 1, otherwise SDR; interlace is added only when interlaced is 1.
    return fmtp + " sampling=" + SamplingOf(f.sampling) + "; width=" + std::to_string(f.width) +
           "; height=" + std::to_string(f.height) + "; exactframerate=" + ExactFrameRate(f.frameRate) +
           "; depth=" + std::to_string(DepthOf(f.bitDepth)) + "; TCS=" + (f.hdr == 1 ? "PQ" : "SDR") +
           "; colorimetry=" + ColorspaceOf(f.colorimetry) + "; SSN=ST2110-22:2019; TP=2110TPN;" +
           (f.interlaced == 1 ? " interlace;" : "");
}

std::string VideoLines(const SdpFormat_t& f)
{
    const std::string pt = std::to_string(f.payloadType);
    // substr(6) drops the six characters of "video/", leaving the encoding name for rtpmap.
    const std::string encoding = MediaTypeOfVideoFormat(f.videoFormat, f.profile, f.codec).substr(6); // after "video/"
    // Any encoding other than H264 or H265 takes the JPEG XS parameters.
    const std::string fmtp = encoding == "H264" ? H264Fmtp(f) : encoding == "H265" ? H265Fmtp(f) : JxsvFmtp(f);
    return "a=rtpmap:" + pt + " " + encoding + "/90000" + CRLF + "a=fmtp:" + pt + " " + fmtp + CRLF;
}

// ST 2110-22 asks every JPEG XS media description for the stream's bandwidth.
std::string BandwidthLine(const SdpFormat_t& f)
{
    const bool jxsv = f.media == MEDIA_TYPE_VIDEO && MediaTypeOfVideoFormat(f.videoFormat) == "video/jxsv";
    // Other video, and all audio and ancillary media, get no b= line; the bitrate is written
    // unscaled.
    return jxsv ? "b=AS:" + std::to_string(f.bitrate) + CRLF : "";
}

std::string AudioLines(const SdpFormat_t& f)
{
    const std::string pt = std::to_string(f.payloadType);
    // A depth of 16 or 20 is kept and any other value becomes 24. Zero channels become 2, and a
    // zero sample rate becomes 48000.
    const uint32_t depth = f.audioDepth == 16 || f.audioDepth == 20 ? f.audioDepth : 24;
    const uint32_t channels = f.channelCount != 0 ? f.channelCount : 2;
    // channel-order pads the count to two digits, so 2 channels give U02 and 16 give U16. A zero
    // packet time falls back to 1000 µs, written as ptime 1.
    return "a=rtpmap:" + pt + " L" + std::to_string(depth) + "/" +
           std::to_string(f.sampleRate != 0 ? f.sampleRate : 48000) + "/" + std::to_string(channels) + CRLF +
           "a=fmtp:" + pt + " channel-order=SMPTE2110.(U" + (channels < 10 ? "0" : "") + std::to_string(channels) +
           ")" + CRLF + "a=ptime:" + PacketTime(f.packetTime != 0 ? f.packetTime : 1000) + CRLF;
}

std::string AncLines(const SdpFormat_t& f)
{
    // Ancillary data carries only its rtpmap, with no fmtp line.
    return "a=rtpmap:" + std::to_string(f.payloadType) + " smpte291/90000" + CRLF;
}

} // namespace

bool UsesPtpClock(const NmosBroadcaster::PtpStatus_t& ptp)
{
    // A PTP reference is named only when the clock is locked and the grandmaster identity is
    // known; RefClock relies on this same test.
    return ptp.locked && !ptp.clockIdentity.empty();
}

std::string SenderSdp(const SdpSession_t& session, const SdpFormat_t& format, const std::vector<SdpLeg_t>& legs)
{
    const std::string origin = session.originAddress.empty() ? "0.0.0.0" : session.originAddress;
    std::string sdp = std::string("v=0") + CRLF + "o=- " + std::to_string(session.sessionId) + " " +
                      std::to_string(session.version) + " IN " + AddressType(origin) + " " + origin + CRLF +
                      "s=" + (session.name.empty() ? "-" : session.name) + CRLF + "t=0 0" + CRLF;
    // Disabled legs are dropped first, so the DUP group and the mids count only enabled legs.
    std::vector<SdpLeg_t> enabled;
    for (const SdpLeg_t& leg : legs) {
        if (leg.enabled) {
            enabled.push_back(leg);
        }
    }
    // The group needs exactly two enabled legs. With one, or with three or more, there is no group
    // line and no mid lines.
    const bool dup = enabled.size() == 2;
    if (dup) {
        sdp += std::string("a=group:DUP ") + MIDS[0] + " " + MIDS[1] + CRLF;
    }
    // Anything that is not audio, ancillary data included, is announced as video.
    const std::string media = format.media == MEDIA_TYPE_AUDIO ? "audio" : "video";
    const std::string refClock = RefClock(session);
    for (size_t i = 0; i < enabled.size(); ++i) {
        const SdpLeg_t& leg = enabled[i];
        const std::string type = AddressType(leg.destinationIp);
        const bool multicast = IsMulticast(leg.destinationIp);
        sdp += "m=" + media + " " + std::to_string(leg.destinationPort) + " RTP/AVP " +
               std::to_string(format.payloadType) + CRLF;
        // IPv4 multicast gets TTL 64 after the address; IPv6 and unicast addresses do not.
        sdp += "c=IN " + type + " " + leg.destinationIp + (multicast && type == "IP4" ? "/64" : "") + CRLF;
        sdp += BandwidthLine(format);
        // The source filter is written only when a source address is set.
        if (!leg.sourceIp.empty()) {
            sdp += "a=source-filter: incl IN " + type + " " + leg.destinationIp + " " + leg.sourceIp + CRLF;
        }
        sdp += format.media == MEDIA_TYPE_AUDIO ? AudioLines(format)
               : format.media == MEDIA_TYPE_ANC ? AncLines(format)
                                                : VideoLines(format);
        // Every leg repeats the same clock reference, which is worked out once before the loop.
        sdp += "a=ts-refclk:" + refClock + CRLF + "a=mediaclk:direct=0" + CRLF;
        if (dup) {
            sdp += std::string("a=mid:") + MIDS[i] + CRLF;
        }
    }
    return sdp;
}

} // namespace Nmos::internal
