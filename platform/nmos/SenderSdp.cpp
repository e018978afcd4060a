#include "nmos/internal/SenderSdp.h"

#include "nmos/internal/NodeDocuments.h"

#include <cctype>
#include <cstdlib>

namespace Nmos::internal {

namespace {

const char* const CRLF = "\r\n";
const char* const MIDS[] = {"primary", "secondary"};

bool IsV6(const std::string& address)
{
    return address.find(':') != std::string::npos;
}

std::string AddressType(const std::string& address)
{
    return IsV6(address) ? "IP6" : "IP4";
}

bool IsMulticast(const std::string& address)
{
    if (IsV6(address)) {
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
        std::string gmid = session.ptp.clockIdentity;
        for (char& c : gmid) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return "ptp=IEEE1588-2008:" + gmid + ":" + std::to_string(session.ptpDomain);
    }
    if (!session.localMac.empty()) {
        return "localmac=" + session.localMac;
    }
    return "ptp=IEEE1588-2008:traceable";
}

std::string ExactFrameRate(uint32_t frameRateCode)
{
    const nlohmann::json rate = GrainRateOf(frameRateCode);
    const uint32_t numerator = rate["numerator"];
    const uint32_t denominator = rate["denominator"];
    return denominator == 1 ? std::to_string(numerator) : std::to_string(numerator) + "/" + std::to_string(denominator);
}

std::string PacketTime(uint32_t us)
{
    const uint32_t whole = us / 1000;
    std::string fraction = std::to_string(1000 + us % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    return std::to_string(whole) + (fraction.empty() ? "" : "." + fraction);
}

std::string VideoLines(const SdpFormat_t& f)
{
    const std::string pt = std::to_string(f.payloadType);
    const std::string encoding = MediaTypeOfVideoFormat(f.videoFormat).substr(6); // after "video/"
    std::string fmtp = "a=fmtp:" + pt + " sampling=" + SamplingOf(f.sampling) + "; width=" + std::to_string(f.width) +
                       "; height=" + std::to_string(f.height) + "; exactframerate=" + ExactFrameRate(f.frameRate) +
                       "; depth=" + std::to_string(DepthOf(f.bitDepth)) + "; TCS=" + (f.hdr == 1 ? "PQ" : "SDR") +
                       "; colorimetry=" + ColorspaceOf(f.colorimetry) + "; SSN=ST2110-22:2019; TP=2110TPN;" +
                       (f.interlaced == 1 ? " interlace;" : "");
    return "a=rtpmap:" + pt + " " + encoding + "/90000" + CRLF + fmtp + CRLF;
}

std::string AudioLines(const SdpFormat_t& f)
{
    const std::string pt = std::to_string(f.payloadType);
    const uint32_t depth = f.audioDepth == 16 || f.audioDepth == 20 ? f.audioDepth : 24;
    const uint32_t channels = f.channelCount != 0 ? f.channelCount : 2;
    return "a=rtpmap:" + pt + " L" + std::to_string(depth) + "/" +
           std::to_string(f.sampleRate != 0 ? f.sampleRate : 48000) + "/" + std::to_string(channels) + CRLF +
           "a=fmtp:" + pt + " channel-order=SMPTE2110.(U" + (channels < 10 ? "0" : "") + std::to_string(channels) +
           ")" + CRLF + "a=ptime:" + PacketTime(f.packetTime != 0 ? f.packetTime : 1000) + CRLF;
}

std::string AncLines(const SdpFormat_t& f)
{
    return "a=rtpmap:" + std::to_string(f.payloadType) + " smpte291/90000" + CRLF;
}

} // namespace

bool UsesPtpClock(const NmosBroadcaster::PtpStatus_t& ptp)
{
    return ptp.locked && !ptp.clockIdentity.empty();
}

std::string SenderSdp(const SdpSession_t& session, const SdpFormat_t& format, const std::vector<SdpLeg_t>& legs)
{
    const std::string origin = session.originAddress.empty() ? "0.0.0.0" : session.originAddress;
    std::string sdp = std::string("v=0") + CRLF + "o=- " + std::to_string(session.sessionId) + " " +
                      std::to_string(session.version) + " IN " + AddressType(origin) + " " + origin + CRLF +
                      "s=" + (session.name.empty() ? "-" : session.name) + CRLF + "t=0 0" + CRLF;
    const bool dup = legs.size() == 2;
    if (dup) {
        sdp += std::string("a=group:DUP ") + MIDS[0] + " " + MIDS[1] + CRLF;
    }
    const std::string media = format.media == MEDIA_TYPE_AUDIO ? "audio" : "video";
    const std::string refClock = RefClock(session);
    for (size_t i = 0; i < legs.size(); ++i) {
        const SdpLeg_t& leg = legs[i];
        const std::string type = AddressType(leg.destinationIp);
        const bool multicast = IsMulticast(leg.destinationIp);
        sdp += "m=" + media + " " + std::to_string(leg.destinationPort) + " RTP/AVP " +
               std::to_string(format.payloadType) + CRLF;
        sdp += "c=IN " + type + " " + leg.destinationIp + (multicast && type == "IP4" ? "/64" : "") + CRLF;
        if (!leg.sourceIp.empty()) {
            sdp += "a=source-filter: incl IN " + type + " " + leg.destinationIp + " " + leg.sourceIp + CRLF;
        }
        sdp += format.media == MEDIA_TYPE_AUDIO ? AudioLines(format)
               : format.media == MEDIA_TYPE_ANC ? AncLines(format)
                                                : VideoLines(format);
        sdp += "a=ts-refclk:" + refClock + CRLF + "a=mediaclk:direct=0" + CRLF;
        if (dup) {
            sdp += std::string("a=mid:") + MIDS[i] + CRLF;
        }
    }
    return sdp;
}

} // namespace Nmos::internal
