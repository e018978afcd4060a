#pragma once
// An SDP description (session header plus video and audio media descriptions) of the
// uncompressed-video, JPEG XS and PCM streams the unit sends or receives: built from records
// and written as text, or parsed from a text back into records.
//
// Text written: lines end in "\r\n"; the header is v=, o=, s=, i= (when set), b=AS: (when the
// session bandwidth is not negative), t=, the extra session attributes and, with redundancy
// on and two descriptions of one kind numbered 0 and 1, "a=group:DUP video-primary
// video-secondary" (or audio-), whose descriptions then carry the matching "a=mid:".
// Every video description holds, in this order, m=, i= (when set), c=, an
// "a=source-filter: incl" line, "a=rtpmap:<pt> raw/90000", an fmtp line with
// "SSN=ST2110-20:2017;" and the reference and media clocks; an audio description holds m=,
// i=, c=, the source filter and the attribute lines of its order list. Text fields are
// written without control characters, and the o= fields without blanks, so no value can add
// a line of its own.
//
// Parsing takes "\r\n" or "\n" line ends, a session- or media-level c= (a "/ttl" or
// "/ttl/count" suffix goes to the ttl field), and numbers the descriptions of a kind by a
// DUP group (position of their a=mid: in it) or else by their order. It never fails on bad
// input: unreadable numbers give the field's default and unknown names the codes marked
// UNKNOWN.
//
// Threads: none of its own; an object is used by one thread at a time (the owner locks).
#include <cstdint>
#include <string>
#include <vector>

namespace Cmf {

struct PictureInfo_t;

class Sdp {
public:
    // Number of audio channels of a description.
    enum AudioChannelCount_e : uint32_t {
        AUDIO_CHANNEL_COUNT_1 = 0,
        AUDIO_CHANNEL_COUNT_2 = 1,
        AUDIO_CHANNEL_COUNT_4 = 2,
        AUDIO_CHANNEL_COUNT_6 = 3,
        AUDIO_CHANNEL_COUNT_8 = 4,
        AUDIO_CHANNEL_COUNT_12 = 5,
        AUDIO_CHANNEL_COUNT_16 = 6,
        AUDIO_CHANNEL_COUNT_24 = 7,
        AUDIO_CHANNEL_COUNT_32 = 8,
        AUDIO_CHANNEL_COUNT_48 = 9,
        AUDIO_CHANNEL_COUNT_64 = 10,
        AUDIO_CHANNEL_COUNT_UNKNOWN = 11, // any other count
    };

    // Video sampling codes ("sampling=").
    enum Sampling_e : uint32_t {
        SAMPLING_YCBCR_444 = 0,
        SAMPLING_YCBCR_422 = 1,
        SAMPLING_YCBCR_420 = 2,
        SAMPLING_CLYCBCR_444 = 3,
        SAMPLING_CLYCBCR_422 = 4,
        SAMPLING_CLYCBCR_420 = 5,
        SAMPLING_ICTCP_444 = 6,
        SAMPLING_ICTCP_422 = 7,
        SAMPLING_ICTCP_420 = 8,
        SAMPLING_RGB = 9,
        SAMPLING_XYZ = 10,
        SAMPLING_KEY = 11,
        SAMPLING_UNKNOWN = 12,
    };

    // Colorimetry codes ("colorimetry=").
    enum Colorimetry_e : uint32_t {
        COLORIMETRY_BT601 = 0,
        COLORIMETRY_BT709 = 1,
        COLORIMETRY_BT2020 = 2,
        COLORIMETRY_BT2100 = 3,
        COLORIMETRY_ST2065_1 = 4,
        COLORIMETRY_ST2065_3 = 5,
        COLORIMETRY_UNSPECIFIED = 6, // also any unknown name
        COLORIMETRY_XYZ = 7,
        COLORIMETRY_ALPHA = 8,
    };

    // Transfer characteristic codes ("TCS=").
    enum Tcs_e : uint32_t {
        TCS_SDR = 0,
        TCS_PQ = 1,
        TCS_HLG = 2,
        TCS_LINEAR = 3,
        TCS_BT2100LINPQ = 4,
        TCS_BT2100LINHLG = 5,
        TCS_ST2065_1 = 6,
        TCS_ST428_1 = 7,
        TCS_DENSITY = 8,
        TCS_UNSPECIFIED = 9, // also any unknown name
    };

    enum Range_e : uint32_t { RANGE_NARROW = 0, RANGE_FULLPROTECT = 1, RANGE_FULL = 2 };
    // Sender type ("TP=").
    enum PacketTiming_e : uint32_t { TP_2110TPN = 0, TP_2110TPNL = 1, TP_2110TPW = 2 };
    // Reference clock kind: a PTP grandmaster ("ts-refclk:ptp=") or the sender's own MAC
    // ("ts-refclk:localmac=").
    enum RefClockKind_e : uint32_t { REF_CLOCK_PTP = 0, REF_CLOCK_LOCAL_MAC = 1 };

    // Optional fmtp parameters of a video description, written in the order of its list.
    enum VideoFmtp_e : uint32_t {
        VIDEO_FMTP_TP = 0,
        VIDEO_FMTP_TCS = 1,
        VIDEO_FMTP_RANGE = 2,
        VIDEO_FMTP_PIXEL_CLOCK = 3, // measuredpixclk, vtotal, htotal
        VIDEO_FMTP_PAR = 4,         // PAR=1:1
    };
    // Optional attribute lines of an audio description, written in the order of its list.
    enum AudioAttribute_e : uint32_t {
        AUDIO_ATTR_TS_REFCLK = 0,
        AUDIO_ATTR_RTPMAP = 1,
        AUDIO_ATTR_FMTP = 2, // channel-order
        AUDIO_ATTR_PTIME = 3,
        AUDIO_ATTR_MEDIACLK = 4,
        AUDIO_ATTR_MAXPTIME = 5,
    };
    // Channel group symbols of "channel-order=SMPTE2110.(...)".
    enum ChannelGroup_e : uint32_t {
        CHANNEL_GROUP_M = 0,
        CHANNEL_GROUP_DM = 1,
        CHANNEL_GROUP_ST = 2,
        CHANNEL_GROUP_LTRT = 3,
        CHANNEL_GROUP_51 = 4,
        CHANNEL_GROUP_71 = 5,
        CHANNEL_GROUP_222 = 6,
        CHANNEL_GROUP_SGRP = 7,
    };

    // The session header.
    struct SessionInfo_t {
        std::string name = "-";              // 1  s= (session name)
        std::string sessionId;               // 2  o= session id
        std::string sessionVersion = "0";    // 3  o= session version
        uint32_t addressType = 0;            // 4  o= address type: 0 IP4, 1 IP6
        std::string originAddress;           // 5  o= unicast address
        std::string userName = "-";          // 6  o= user name
        std::string information;             // 7  i= (none when empty)
        std::string startTime = "0";         // 8  t= start
        std::string stopTime = "0";          // 9  t= stop
        int32_t bandwidth = -1;              // 10 session b=AS: in kbit/s; none when negative
        std::vector<std::string> attributes; // 11 extra session lines written as "a=<text>"
        bool operator==(const SessionInfo_t&) const = default;
    };

    // One video media description.
    struct VideoInfo_t {
        std::string port;                         // 1  m= destination port
        std::string payloadType = "96";           // 2  RTP payload type
        std::string destinationAddress;           // 3  c= address, without suffix
        std::string ttl;                          // 4  c= "/ttl" suffix (none when empty)
        std::string sourceAddress;                // 5  source-filter source
        uint32_t sampling = SAMPLING_YCBCR_422;   // 6  Sampling_e
        std::string depth = "10";                 // 7  bits per component
        std::string width;                        // 8
        std::string height;                       // 9
        std::string exactFrameRate;               // 10 "60000/1001" or "50"
        uint32_t colorimetry = COLORIMETRY_BT709; // 11 Colorimetry_e
        uint32_t tcs = TCS_SDR;                   // 12 Tcs_e
        uint32_t range = RANGE_NARROW;            // 13 Range_e
        uint32_t refClockKind = REF_CLOCK_PTP;    // 14 RefClockKind_e
        std::string refClock;                     // 15 text after "ptp=" or "localmac="
        std::string title;                        // 16 i= (none when empty)
        std::string interlace;                    // 17 "interlace" for interlaced video, else empty
        std::string segmented;                    // 18 "segmented" for segmented frames, else empty
        std::string maxUdp;                       // 19 MAXUDP= (none when empty)
        std::string troff;                        // 20 TROFF= (none when empty)
        uint32_t index = 0;                       // 21 0 first path, 1 second path
        std::string profile;                      // 22 a flag of the fmtp line such as "IPMX" (none when empty)
        std::string pixelClock;                   // 23 measuredpixclk=
        std::string vTotal;                       // 24 vtotal= (lines per frame)
        std::string hTotal;                       // 25 htotal= (pixels per line)
        std::vector<uint32_t> fmtpOrder;          // 26 VideoFmtp_e in writing order
        uint32_t packetTiming = TP_2110TPN;       // 27 PacketTiming_e
        bool operator==(const VideoInfo_t&) const = default;
    };

    // One audio media description.
    struct AudioInfo_t {
        std::string port;                                         // 1  m= destination port
        std::string payloadType = "97";                           // 2  RTP payload type
        std::string destinationAddress;                           // 3  c= address, without suffix
        std::string ttl;                                          // 4  c= "/ttl" suffix (none when empty)
        std::string sourceAddress;                                // 5  source-filter source
        uint32_t bitDepth = 1;                                    // 6  0 L16, 1 L24, 2 any other encoding
        uint32_t sampleRate = 1;                                  // 7  0 44100 Hz, 1 48000 Hz, 2 96000 Hz, 3 any other
        AudioChannelCount_e channelCount = AUDIO_CHANNEL_COUNT_2; // 8
        std::vector<uint32_t> channelGroups;                      // 9  ChannelGroup_e; empty writes "U<count>"
        std::string mediaClockOffset = "0";                       // 10 a=mediaclk:direct=
        uint32_t packetTime = 0;                                  // 11 0 125 us, 1 250 us, 2 333 us, 3 1 ms, 4 4 ms
        uint32_t refClockKind = REF_CLOCK_PTP;                    // 12 RefClockKind_e
        std::string refClock;                                     // 13 text after "ptp=" or "localmac="
        std::string title;                                        // 14 i= (none when empty)
        uint32_t index = 0;                                       // 15 0 first path, 1 second path
        // 16 AudioAttribute_e in writing order; empty writes DEFAULT_AUDIO_ORDER. A parsed
        // description numbered 0 gets the order found, one numbered 1 an empty list.
        std::vector<uint32_t> attributeOrder;
        bool operator==(const AudioInfo_t&) const = default;
    };

    static const std::vector<uint32_t> DEFAULT_AUDIO_ORDER; // rtpmap, fmtp, maxptime, ptime, mediaclk, ts-refclk

    Sdp() = default;
    explicit Sdp(const SessionInfo_t& session);
    Sdp(const Sdp&) = default;
    Sdp& operator=(const Sdp&) = default;

    // With redundancy, two descriptions of a kind numbered 0 and 1 form a DUP group.
    void SetRedundancy(bool redundancy) { m_Redundancy = redundancy; }
    void AddVideoInfo(const VideoInfo_t& info) { m_Video.push_back(info); }
    void AddAudioInfo(const AudioInfo_t& info) { m_Audio.push_back(info); }

    // The header and every description, video first.
    std::string GetMessage() const;
    std::string GetVideoMessage() const;
    std::string GetAudioMessage() const;

    // Replaces the description with the one parsed from the text; false when the text holds
    // no video or audio description (the header is still taken).
    bool SetMessage(const std::string& text);

    const SessionInfo_t& GetSessionInfo() const { return m_Session; }
    std::vector<VideoInfo_t> GetVideoInfo() const { return m_Video; }
    std::vector<AudioInfo_t> GetAudioInfo() const { return m_Audio; }

    // "60000/1001" for a fractional rate, "50" for a whole one; empty when the denominator is 0.
    static std::string TranslateFrameRate(const PictureInfo_t& picture);
    // "interlace" for an interlaced picture, else empty.
    static std::string GetInterlace(const PictureInfo_t& picture);
    // "segmented" for a picture carried as segmented frames, else empty.
    static std::string GetSegmented(const PictureInfo_t& picture);

private:
    std::string Compose(bool video, bool audio) const;

    SessionInfo_t m_Session;
    bool m_Redundancy = false;
    std::vector<VideoInfo_t> m_Video;
    std::vector<AudioInfo_t> m_Audio;
};

} // namespace Cmf
