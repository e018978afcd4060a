#pragma once
// Internal to platform/nmos. The transport file of a sender: an SDP text after RFC 4566 and
// SMPTE ST 2110 (-22 JPEG XS video after RFC 9134, H.264 after RFC 6184, H.265 after RFC 7798,
// -30 audio, -40 ancillary data) with one media description per enabled leg, a DUP group when
// two are enabled, a source filter and the reference clock. Pure: the caller hands in the
// record's format and the active legs. Values are numbers and addresses already checked; the
// encoder's profile and level names are written only when they are plain tokens, so no value
// can add a line or a parameter of its own.
#include "nmos/NmosBroadcaster.h"
#include "nmos/NmosRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Nmos::internal {

struct SdpLeg_t {
    std::string sourceIp;
    std::string destinationIp;
    uint16_t destinationPort = 0;
    bool enabled = true; // rtp_enabled: a disabled leg sends nothing and is not described
};

// The format fields carry the library codes of the records.
struct SdpFormat_t {
    MediaType_e media = MEDIA_TYPE_VIDEO;
    uint8_t payloadType = 96;
    uint32_t videoFormat = 1;
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t frameRate = 3;
    uint32_t sampling = 1;
    uint32_t colorimetry = 1;
    uint32_t bitDepth = 8;
    uint32_t interlaced = 0;
    uint32_t hdr = 0;
    uint32_t bitrate = 0; // kbit/s, what the encoder sends
    // The encoder's names: RFC 9134's for JPEG XS ("High444.12", "4k-2", "Sublev4bpp"); the
    // codec's for H.264/H.265 ("PROFILE_M4_HIGH", "LEVEL_4_2", the H.265 tier "TIER_MAIN" in
    // sublevel). Empty while the encoder names none.
    std::string profile;
    std::string level;
    std::string sublevel;
    Codec_e codec = CODEC_UNNAMED; // the codec path's codec, when the sender names it
    uint32_t sampleRate = 48000;
    uint32_t audioDepth = 24;
    uint32_t channelCount = 2;
    uint32_t packetTime = 125; // us
};

struct SdpSession_t {
    std::string name;          // s=
    uint64_t sessionId = 0;    // o=
    uint64_t version = 0;      // o=
    std::string originAddress; // o=, the first leg's source
    NmosBroadcaster::PtpStatus_t ptp;
    uint8_t ptpDomain = 127;
    std::string localMac; // "00-1B-..." for ts-refclk when PTP is not locked
};

std::string SenderSdp(const SdpSession_t& session, const SdpFormat_t& format, const std::vector<SdpLeg_t>& legs);

// True when a sender's transport file names the PTP grandmaster as its reference clock (locked
// to a known one); otherwise it names the sender's own clock, and so must its IS-04 source.
bool UsesPtpClock(const NmosBroadcaster::PtpStatus_t& ptp);

} // namespace Nmos::internal
