/*
 * Tests the Sdp class in both directions. Session, video and audio records are built with fixed
 * values and written to text with GetMessage, GetVideoMessage and GetAudioMessage. Text is parsed
 * back with SetMessage, and the records are compared with their equality operators. Hand-written
 * files are parsed field by field against the string or enumeration code the receivers expect, one
 * table row per description. Malformed input only has to round-trip stably, since SetMessage's
 * result is ignored there. The last test runs the host's ffmpeg inside a temporary root and is
 * skipped when ffmpeg cannot be linked in.
 */
#include "cmf/Sdp.h"

// Covers the SDP object: what it writes parses back to the same records (with and without a
// DUP group), hand-made ST 2110-20, -22 and -30 files give the codes the receivers read, the
// parser's tolerance (LF-only text, session- and media-level c=, no c=, huge numbers, more
// than two descriptions, garbage), values that try to add lines of their own, the three text
// functions, and an ffmpeg-written SDP for 24-bit PCM.
#include "cmf/PictureInfo.h"
#include "support/TempRoot.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace SdpTestFile {

namespace {

using Cmf::Sdp;

// Fixed session values, which the round-trip test expects back unchanged.
Sdp::SessionInfo_t Session()
{
    Sdp::SessionInfo_t s;
    s.name = "drawing-01";
    s.sessionId = "1804289383";
    s.sessionVersion = "1";
    s.originAddress = "192.168.1.100";
    s.userName = "username";
    return s;
}

// Index 0 and index 1 get different ports, multicast and source addresses, and reference clocks,
// so swapped descriptions would fail the comparison. fmtpOrder is part of the record and must also
// survive a write and a parse.
Sdp::VideoInfo_t Video(uint32_t index)
{
    Sdp::VideoInfo_t v;
    v.port = index == 0 ? "5004" : "5006";
    v.payloadType = "112";
    v.destinationAddress = index == 0 ? "239.192.1.1" : "239.192.2.1";
    v.ttl = "32";
    v.sourceAddress = index == 0 ? "192.168.1.100" : "192.168.2.100";
    v.sampling = Sdp::SAMPLING_YCBCR_420;
    v.depth = "10";
    v.width = "1920";
    v.height = "1080";
    v.exactFrameRate = "60000/1001";
    v.colorimetry = Sdp::COLORIMETRY_BT2020;
    v.tcs = Sdp::TCS_PQ;
    v.refClockKind = Sdp::REF_CLOCK_LOCAL_MAC;
    v.refClock = index == 0 ? "02-00-00-00-00-01" : "02-00-00-00-00-02";
    v.interlace = "interlace";
    v.index = index;
    v.profile = "IPMX";
    v.pixelClock = "148351648";
    v.vTotal = "1125";
    v.hTotal = "2200";
    v.fmtpOrder = {0, 1, 2, 3, 4};
    return v;
}

Sdp::AudioInfo_t Audio(uint32_t index)
{
    Sdp::AudioInfo_t a;
    a.port = index == 0 ? "5008" : "5010";
    a.destinationAddress = index == 0 ? "239.192.1.2" : "239.192.2.2";
    a.ttl = "32";
    a.sourceAddress = "192.168.1.100";
    a.channelCount = Sdp::AUDIO_CHANNEL_COUNT_8;
    a.channelGroups = {Sdp::CHANNEL_GROUP_ST, Sdp::CHANNEL_GROUP_51};
    a.packetTime = 3;
    a.refClockKind = Sdp::REF_CLOCK_LOCAL_MAC;
    a.refClock = "02-00-00-00-00-01";
    a.index = index;
    // Only the first audio record gets an attribute order, so the round trip must keep both a
    // custom order and the default one.
    if (index == 0) {
        a.attributeOrder = {1, 2, 5, 3, 4, 0};
    }
    return a;
}

TEST(SdpTest, WhatItWritesParsesBackToTheSameRecords)
{
    // Each pass writes two video and two audio records, parses the text and expects equal records.
    // It runs once without redundancy and once with it.
    for (bool redundancy : {false, true}) {
        SCOPED_TRACE(redundancy);
        Sdp sdp(Session());
        sdp.SetRedundancy(redundancy);
        sdp.AddVideoInfo(Video(0));
        sdp.AddVideoInfo(Video(1));
        sdp.AddAudioInfo(Audio(0));
        sdp.AddAudioInfo(Audio(1));

        Sdp parsed;
        // SetMessage returns true for a file it accepts, and ASSERT stops the pass when it does
        // not.
        ASSERT_TRUE(parsed.SetMessage(sdp.GetMessage()));
        EXPECT_EQ(parsed.GetSessionInfo(), Session());
        ASSERT_EQ(parsed.GetVideoInfo().size(), 2u);
        EXPECT_EQ(parsed.GetVideoInfo()[0], Video(0));
        EXPECT_EQ(parsed.GetVideoInfo()[1], Video(1));
        ASSERT_EQ(parsed.GetAudioInfo().size(), 2u);
        EXPECT_EQ(parsed.GetAudioInfo()[0], Audio(0));
        EXPECT_EQ(parsed.GetAudioInfo()[1], Audio(1));
        // And the text it writes again is the same.
        EXPECT_EQ(parsed.GetMessage(), sdp.GetMessage());

        Sdp videoOnly;
        // The video-only and audio-only texts each parse on their own and hold only their own
        // kind.
        ASSERT_TRUE(videoOnly.SetMessage(sdp.GetVideoMessage()));
        EXPECT_EQ(videoOnly.GetVideoInfo().size(), 2u);
        EXPECT_TRUE(videoOnly.GetAudioInfo().empty());
        Sdp audioOnly;
        ASSERT_TRUE(audioOnly.SetMessage(sdp.GetAudioMessage()));
        EXPECT_TRUE(audioOnly.GetVideoInfo().empty());
        EXPECT_EQ(audioOnly.GetAudioInfo().size(), 2u);
    }
}

TEST(SdpTest, EachVideoDescriptionCarriesTheLinesTheSenderRewrites)
{
    Sdp sdp(Session());
    sdp.AddVideoInfo(Video(0));
    sdp.AddVideoInfo(Video(1));
    // Walks the two video descriptions in turn. Each search starts where the previous
    // description's c= line ended.
    const std::string text = sdp.GetVideoMessage();
    size_t from = 0;
    for (int i = 0; i < 2; ++i) {
        const size_t m = text.find("m=video ", from);
        ASSERT_NE(m, std::string::npos);
        const size_t c = text.find("\r\nc=", m);
        // This finds the end of the c= line. The line after it must be the source-filter
        // attribute; 16 is the length of "a=source-filter:".
        const size_t filter = text.find("\r\n", c + 2);
        EXPECT_EQ(text.compare(filter + 2, 16, "a=source-filter:"), 0) << text;
        // In the text after that, the rtpmap must name raw/90000 and the fmtp must carry
        // SSN=ST2110-20:2017;.
        EXPECT_NE(text.find(" raw/90000\r\n", filter), std::string::npos);
        EXPECT_NE(text.find("SSN=ST2110-20:2017;", filter), std::string::npos);
        from = filter;
    }
    // The video text carries no audio description, and the audio text carries no video.
    EXPECT_EQ(text.find("m=audio"), std::string::npos);
    EXPECT_EQ(sdp.GetAudioMessage().find("m=video"), std::string::npos);
}

// A ST 2110-20 pair under a DUP group, LF line ends, the connection at session level.
const char* ST2110_20 = "v=0\n"
                        "o=- 123 1 IN IP4 10.0.0.5\n"
                        "s=cam\n"
                        "c=IN IP4 239.10.0.1/64\n"
                        "t=0 0\n"
                        "a=group:DUP second first\n"
                        "m=video 50000 RTP/AVP 96\n"
                        "a=source-filter: incl IN IP4 239.10.0.1 10.0.0.5\n"
                        "a=rtpmap:96 raw/90000\n"
                        "a=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=30000/1001; "
                        "depth=10; TCS=SDR; colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; "
                        "interlace; \n"
                        "a=mid:first\n"
                        "m=video 50002 RTP/AVP 96\n"
                        "c=IN IP4 239.10.1.1/64\n"
                        "a=rtpmap:96 raw/90000\n"
                        "a=fmtp:96 sampling=RGB; width=1280; height=720; exactframerate=50; depth=8; "
                        "colorimetry=BT2100\n"
                        "a=mid:second\n";

// A JPEG XS stream (ST 2110-22) and a third video description.
const char* ST2110_22 = "v=0\r\n"
                        "o=- 5 5 IN IP4 10.0.0.6\r\n"
                        "s=xs\r\n"
                        "t=0 0\r\n"
                        "m=video 6000 RTP/AVP 112\r\n"
                        "c=IN IP4 239.20.0.1/32\r\n"
                        "b=AS:116000\r\n"
                        "a=source-filter: incl IN IP4 239.20.0.1 10.0.0.6\r\n"
                        "a=rtpmap:112 jxsv/90000\r\n"
                        "a=fmtp:112 packetmode=0; profile=High444.12; level=2k-1; sublevel=Sublev3bpp; "
                        "sampling=YCbCr-4:4:4; width=3840; height=2160; exactframerate=60; depth=12; "
                        "colorimetry=BT601; SSN=ST2110-22:2022; measuredpixclk=594000000; vtotal=2250; htotal=4400;\r\n"
                        "a=ts-refclk:ptp=IEEE1588-2008:08-00-11-FF-FE-21-E1-B0:127\r\n"
                        "m=video 6002 RTP/AVP 112\r\n"
                        "c=IN IP4 239.20.1.1\r\n"
                        "m=video 6004 RTP/AVP 112\r\n"
                        "c=IN IP4 239.20.2.1\r\n";

// ST2110_20 is read under its DUP group "second first", so its first description gets index 1 and
// its second gets index 0. The first description takes the session-level address, with the /64 TTL
// kept out of the address. The second's own c= line overrides that address. The ST2110_22
// descriptions have no group, so they are indexed in order. The two without fmtp give
// SAMPLING_UNKNOWN, empty strings and colorimetry code 6.
TEST(SdpTest, HandMadeVideoFilesGiveTheReceiversCodes)
{
    struct Expected {
        const char* text;
        size_t at;
        const char* port;
        const char* address;
        uint32_t sampling;
        const char* depth;
        const char* width;
        const char* height;
        const char* rate;
        uint32_t colorimetry;
        const char* interlace;
        uint32_t index;
        const char* vTotal;
        const char* hTotal;
    } cases[] = {
        {ST2110_20, 0, "50000", "239.10.0.1", 1, "10", "1920", "1080", "30000/1001", 1, "interlace", 1, "", ""},
        {ST2110_20, 1, "50002", "239.10.1.1", 9, "8", "1280", "720", "50", 3, "", 0, "", ""},
        {ST2110_22, 0, "6000", "239.20.0.1", 0, "12", "3840", "2160", "60", 0, "", 0, "2250", "4400"},
        {ST2110_22, 1, "6002", "239.20.1.1", Sdp::SAMPLING_UNKNOWN, "", "", "", "", 6, "", 1, "", ""},
        {ST2110_22, 2, "6004", "239.20.2.1", Sdp::SAMPLING_UNKNOWN, "", "", "", "", 6, "", 2, "", ""},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.port);
        Sdp sdp;
        ASSERT_TRUE(sdp.SetMessage(e.text));
        // ASSERT_GT guards the index before the description is copied out.
        ASSERT_GT(sdp.GetVideoInfo().size(), e.at);
        const Sdp::VideoInfo_t v = sdp.GetVideoInfo()[e.at];
        EXPECT_EQ(v.port, e.port);
        EXPECT_EQ(v.destinationAddress, e.address);
        EXPECT_EQ(v.sampling, e.sampling);
        EXPECT_EQ(v.depth, e.depth);
        EXPECT_EQ(v.width, e.width);
        EXPECT_EQ(v.height, e.height);
        EXPECT_EQ(v.exactFrameRate, e.rate);
        EXPECT_EQ(v.colorimetry, e.colorimetry);
        EXPECT_EQ(v.interlace, e.interlace);
        EXPECT_EQ(v.index, e.index);
        EXPECT_EQ(v.vTotal, e.vTotal);
        EXPECT_EQ(v.hTotal, e.hTotal);
    }
    Sdp xs;
    // The result of SetMessage is not checked here, because the table above already asserted that
    // this file parses.
    xs.SetMessage(ST2110_22);
    // The ts-refclk line gives the PTP kind and keeps everything after ptp= as the clock.
    // sourceAddress is the last address on the source-filter line.
    EXPECT_EQ(xs.GetVideoInfo()[0].refClockKind, Sdp::REF_CLOCK_PTP);
    EXPECT_EQ(xs.GetVideoInfo()[0].refClock, "IEEE1588-2008:08-00-11-FF-FE-21-E1-B0:127");
    EXPECT_EQ(xs.GetVideoInfo()[0].sourceAddress, "10.0.0.6");
    EXPECT_TRUE(xs.GetAudioInfo().empty());
}

TEST(SdpTest, HandMadeAudioFilesGiveTheReceiversCodes)
{
    struct Expected {
        const char* media;
        const char* port;
        uint32_t bitDepth;
        uint32_t sampleRate;
        Sdp::AudioChannelCount_e channels;
        uint32_t packetTime;
    } cases[] = {
        {"m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 L24/48000/2\r\na=ptime:1\r\n", "5004", 1, 1,
         Sdp::AUDIO_CHANNEL_COUNT_2, 3},
        {"m=audio 5006 RTP/AVP 98\r\na=rtpmap:98 L16/44100/8\r\na=ptime:0.125\r\n", "5006", 0, 0,
         Sdp::AUDIO_CHANNEL_COUNT_8, 0},
        {"m=audio 5008 RTP/AVP 99\r\na=rtpmap:99 L24/96000/16\r\na=ptime:0.333\r\n", "5008", 1, 2,
         Sdp::AUDIO_CHANNEL_COUNT_16, 2},
        {"m=audio 5010 RTP/AVP 99\r\na=rtpmap:99 AM824/48000/3\r\na=ptime:4\r\n", "5010", 2, 1,
         Sdp::AUDIO_CHANNEL_COUNT_UNKNOWN, 4},
        {"m=audio 5012 RTP/AVP 99\r\na=rtpmap:99 L24/32000\r\na=ptime:0.25\r\n", "5012", 1, 3,
         Sdp::AUDIO_CHANNEL_COUNT_1, 1},
        {"m=audio 5014 RTP/AVP 99\r\na=rtpmap:99 L24/48000/6\r\n", "5014", 1, 1, Sdp::AUDIO_CHANNEL_COUNT_6, 3},
    };
    // Each row is one media section under a shared session. L16, L24 and AM824 give bit depth 0, 1
    // and 2. 44100, 48000, 96000 and 32000 Hz give 0, 1, 2 and 3. The third rtpmap field gives the
    // channel count: absent means 1, and 3 gives unknown. ptime 0.125, 0.25, 0.333, 1 and 4 give
    // 0, 1, 2, 3 and 4, and a missing ptime reads as 3, the same as 1 ms.
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.port);
        Sdp sdp;
        ASSERT_TRUE(sdp.SetMessage(std::string("v=0\r\no=- 1 1 IN IP4 10.0.0.7\r\ns=a\r\nc=IN IP4 239.30.0.1/32\r\n"
                                               "t=0 0\r\n") +
                                   e.media));
        ASSERT_EQ(sdp.GetAudioInfo().size(), 1u);
        const Sdp::AudioInfo_t a = sdp.GetAudioInfo()[0];
        EXPECT_EQ(a.port, e.port);
        // The address and TTL come from the session-level c= line, split at the slash.
        EXPECT_EQ(a.destinationAddress, "239.30.0.1");
        EXPECT_EQ(a.ttl, "32");
        EXPECT_EQ(a.bitDepth, e.bitDepth);
        EXPECT_EQ(a.sampleRate, e.sampleRate);
        EXPECT_EQ(a.channelCount, e.channels);
        EXPECT_EQ(a.packetTime, e.packetTime);
        EXPECT_EQ(a.index, 0u);
    }
}

TEST(SdpTest, TheParserSurvivesWhatIsNotAnSdpFile)
{
    // The inputs are empty text, stray markers, and lines without values. There are numbers too
    // large for a 64-bit integer or a double, and DUP groups that name no mids, unknown mids, or
    // come after the media. The last input has embedded NUL bytes, which the length of 15 keeps in
    // the string.
    const std::string cases[] = {
        "",
        "\n\n\r\n=\r\nm=\r\na=\r\nc=\r\n",
        "garbage without any line of the form",
        "m=video\nm=audio\nm=audio 1\nc=IN\na=rtpmap:\na=fmtp:\na=source-filter:\na=ptime:x\na=mid:\n",
        "m=video 99999999999999999999999 RTP/AVP 112\na=fmtp:112 width=99999999999999999999; depth=-1;;;=;\n"
        "m=audio 1 RTP/AVP 97\na=rtpmap:97 L24/99999999999999999999/99999999999999999999\n"
        "a=fmtp:97 channel-order=SMPTE2110.(ST,,X,\na=ptime:1e400\n",
        "v=0\nb=AS:99999999999999999999\na=group:DUP\nm=audio 5 RTP/AVP 97\na=mid:\n",
        "m=audio 5004\na=rtpmap:97 L24/48000/2\na=mediaclk:direct=0\na=mid:b\nm=audio 5006 RTP/AVP 98\na=group:DUP b "
        "a\n",
        std::string("v=0\0m=video 5\0\n", 15),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        Sdp sdp;
        (void)sdp.SetMessage(text);
        Sdp again;
        (void)again.SetMessage(sdp.GetMessage());
        EXPECT_EQ(again.GetVideoInfo().size(), sdp.GetVideoInfo().size());
        EXPECT_EQ(again.GetAudioInfo().size(), sdp.GetAudioInfo().size());
        // What it writes of what it read reads back to itself.
        Sdp third;
        (void)third.SetMessage(again.GetMessage());
        EXPECT_EQ(third.GetMessage(), again.GetMessage());
    }
    Sdp noConnection;
    // With no c= line anywhere, the address is left empty while the port is kept.
    ASSERT_TRUE(noConnection.SetMessage("v=0\ns=x\nm=video 5004 RTP/AVP 96\n"));
    EXPECT_EQ(noConnection.GetVideoInfo()[0].destinationAddress, "");
    EXPECT_EQ(noConnection.GetVideoInfo()[0].port, "5004");
    // A file whose only media is an application section is refused.
    EXPECT_FALSE(Sdp().SetMessage("v=0\ns=x\nm=application 9 TCP/TLS x\n"));
    // A description without a payload type gets its kind's default on every line that names it.
    Sdp noPayloadType;
    ASSERT_TRUE(noPayloadType.SetMessage("m=audio 5004\na=rtpmap:97 L24/48000/2\n"));
    // For audio, that default is 97, and it is written back into the m= line.
    EXPECT_NE(noPayloadType.GetMessage().find("m=audio 5004 RTP/AVP 97\r\n"), std::string::npos);
}

TEST(SdpTest, ValuesCannotAddLinesOfTheirOwn)
{
    Sdp::SessionInfo_t session = Session();
    // A name with CR LF, a user name with a space and a width with CR LF each try to break out of
    // their lines.
    session.name = "enc\r\nm=audio 1 RTP/AVP 97";
    session.userName = "user name";
    Sdp sdp(session);
    Sdp::VideoInfo_t video = Video(0);
    video.width = "1920\r\na=x";
    sdp.AddVideoInfo(video);
    const std::string text = sdp.GetMessage();
    // CR and LF are dropped, which joins the name into one s= line. The space in the user name
    // becomes a hyphen, since o= fields are separated by spaces.
    EXPECT_NE(text.find("s=encm=audio 1 RTP/AVP 97\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("o=user-name "), std::string::npos) << text;
    // The width's injected attribute never starts a line of its own.
    EXPECT_EQ(text.find("\r\na=x"), std::string::npos) << text;
    Sdp parsed;
    parsed.SetMessage(text);
    // Parsing the written text finds neither the smuggled audio description nor a second video.
    EXPECT_TRUE(parsed.GetAudioInfo().empty());
    EXPECT_EQ(parsed.GetVideoInfo().size(), 1u);
}

TEST(SdpTest, TextFunctionsDescribeThePicture)
{
    struct Case {
        uint32_t numerator;
        uint32_t denominator;
        Cmf::PictureInfo_t::ScanType_e scan;
        const char* rate;
        const char* interlace;
        const char* segmented;
    } cases[] = {
        {60000, 1001, Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE, "60000/1001", "", ""},
        {50000, 1000, Cmf::PictureInfo_t::SCAN_TYPE_INTERLACED, "50", "interlace", ""},
        {24, 1, Cmf::PictureInfo_t::SCAN_TYPE_SEGMENTED_FRAME, "24", "", "segmented"},
        {30000, 0, Cmf::PictureInfo_t::SCAN_TYPE_NONE, "", "", ""},
    };
    // 60000/1001 stays a fraction, 50000/1000 and 24/1 come out as whole numbers, and a zero
    // denominator gives an empty string. "interlace" and "segmented" are returned only for their
    // own scan types.
    for (const Case& c : cases) {
        Cmf::PictureInfo_t picture;
        picture.frameRate = {c.numerator, c.denominator};
        picture.scanType = c.scan;
        EXPECT_EQ(Sdp::TranslateFrameRate(picture), c.rate);
        EXPECT_EQ(Sdp::GetInterlace(picture), c.interlace);
        EXPECT_EQ(Sdp::GetSegmented(picture), c.segmented);
    }
}

TEST(SdpTest, AnFfmpegSdpForTwentyFourBitPcmReadsAsFortyEightKilohertzStereo)
{
    TestSupport::TempRoot root;
    // Skips when no ffmpeg can be linked into the temporary root.
    if (!root.LinkHostProgram("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    }
    root.MkDir("/tmp");
    const std::string sdpFile = root("/tmp/pcm.sdp");
    // ffmpeg sends its few packets to a loopback port nobody reads.
    ASSERT_EQ(0, XP::CProgramRunner::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=1000:sample_rate=48000", "-ac", "2", "-t", "0.01", "-c:a",
                                          "pcm_s24be", "-f", "rtp", "-sdp_file", sdpFile, "rtp://127.0.0.1:45004"}));
    // ffmpeg generated 10 ms of a 48 kHz stereo sine and sent it as big-endian 24-bit PCM over
    // RTP. It also wrote the SDP describing that stream, which is read back here.
    const std::string text = root.ReadFile("/tmp/pcm.sdp");
    Sdp sdp;
    ASSERT_TRUE(sdp.SetMessage(text)) << text;
    ASSERT_EQ(sdp.GetAudioInfo().size(), 1u) << text;
    const Sdp::AudioInfo_t a = sdp.GetAudioInfo()[0];
    // These are the same codes the hand-made L24/48000 file gave: 1 for 48 kHz and 1 for 24 bits.
    EXPECT_EQ(a.sampleRate, 1u) << text;
    EXPECT_EQ(a.channelCount, Sdp::AUDIO_CHANNEL_COUNT_2) << text;
    EXPECT_EQ(a.bitDepth, 1u) << text;
    EXPECT_EQ(a.port, "45004") << text;
    EXPECT_EQ(a.destinationAddress, "127.0.0.1") << text;
}

} // namespace

} // namespace SdpTestFile
