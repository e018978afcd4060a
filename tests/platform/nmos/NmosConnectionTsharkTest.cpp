/*
 * Sets up two senders on one rig, with a PTP grandmaster and the video sender's second leg already
 * moved by an immediate PATCH, then fetches each sender's transport file over HTTP. The first test
 * turns both files into SAP packets with text2pcap and asks tshark twice: once for any malformed
 * or error-level packet, once for the SDP fields of each packet. The second test needs no host
 * tools and parses the same files with Cmf::Sdp. Both tests depend on SetUp's PATCH having been
 * activated before any file is read.
 */
#include "nmos/NmosConfigurator.h"

// The senders' transport files against independent readers: each file, fetched over HTTP and
// wrapped in a SAP announcement by text2pcap, is dissected by tshark, which must find it well
// formed and read the media ports and connection addresses of the active legs; the media
// framework's SDP parser reads the same files back (format, legs, source filter, DUP group,
// reference clock). Skipped only where the tools are missing (scripts/setup installs tshark and
// wireshark-common).
#include "cmf/Sdp.h"
#include "support/NmosConnectionRig.h"
#include "support/SapPacket.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace NmosConnectionTsharkTestFile {

using nlohmann::json;

// getline drops each newline, and a trailing newline adds no empty entry, so tshark's two packet
// rows come back as exactly two lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class NmosConnectionTsharkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Rig.AddVideoSender("Video_sender.1");
        m_Rig.AddAudioSender("Audio_sender.1");
        // The grandmaster is set in lower case here and comes back in upper case in the parsed
        // reference clock of the second test.
        m_Rig.Node().SetPtpStatus({true, "00-1b-c5-ff-fe-0a-0b-0c"});
        // The video sender moves its second leg to a unicast address before the files are read.
        const json patch{{"transport_params",
                          json::array({json::object(), {{"destination_ip", "10.1.2.3"}, {"destination_port", 5030}}})},
                         {"activation", {{"mode", "activate_immediate"}}}};
        const auto reply =
            m_Rig.Http().Request("PATCH", m_Rig.Url(m_Rig.SenderPath("Video_sender.1") + "staged"), patch.dump());
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in functions
    // returning void; on failure the body is still returned and the caller's checks fail on it.
    std::string TransportFile(const std::string& id)
    {
        const auto reply = m_Rig.Http().Get(m_Rig.Url(m_Rig.SenderPath(id) + "transportfile"));
        EXPECT_EQ(reply.status, 200) << id;
        EXPECT_NE(reply.headers.find("application/sdp"), std::string::npos) << reply.headers;
        return reply.body;
    }

    TestSupport::NmosConnectionRig m_Rig;
};

TEST_F(NmosConnectionTsharkTest, TsharkReadsTheTransportFilesAsWellFormedWithTheActiveLegs)
{
    if (!m_Rig.Root().LinkHostProgram("tshark") || !m_Rig.Root().LinkHostProgram("text2pcap")) {
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/setup installs tshark and wireshark-common)";
    }
    // Video is dumped first and audio second, so in tshark's output the first line is the video
    // packet and the second is the audio packet.
    const std::string dump = TestSupport::SapHexDump(TransportFile("Video_sender.1")) +
                             TestSupport::SapHexDump(TransportFile("Audio_sender.1"));
    const std::string text = m_Rig.Root().WriteFile("/tmp/sap.txt", dump);
    const std::string pcap = m_Rig.Root()("/tmp/sap.pcap");
    // -u 9875,9875 wraps each hex dump in UDP with 9875 as both ports, the SAP port, so tshark
    // dissects the payload as SAP carrying SDP.
    ASSERT_EQ(0, XP::CProgramRunner::Run({"text2pcap", "-q", "-u", "9875,9875", text, pcap}));

    std::string malformed;
    // tshark prints one summary line for each packet the filter matches, so empty output means
    // neither file was flagged.
    ASSERT_EQ(0, XP::CProgramRunner::Run(
                     {"tshark", "-n", "-r", pcap, "-Y", "_ws.malformed || _ws.expert.severity >= error"}, &malformed));
    EXPECT_EQ(malformed, "");

    std::string output;
    // The separator | splits the fields, and the aggregator joins repeated values within one
    // packet, so the two-leg video packet gives comma pairs in each field.
    ASSERT_EQ(0, XP::CProgramRunner::Run({"tshark", "-n", "-r", pcap, "-T", "fields", "-E", "separator=|", "-E",
                                          "aggregator=,", "-e", "sdp.media.port", "-e", "sdp.connection_info.address",
                                          "-e", "sdp.mime.type"},
                                         &output));
    const std::vector<std::string> lines = Lines(output);
    ASSERT_EQ(lines.size(), 2u) << output;
    EXPECT_EQ(lines[0], "5004,5030|239.1.1.1,10.1.2.3|jxsv,jxsv");
    EXPECT_EQ(lines[1], "5004|239.1.1.1|L24");
}

TEST_F(NmosConnectionTsharkTest, TheMediaFrameworkParsesTheTransportFilesBack)
{
    Cmf::Sdp video;
    ASSERT_TRUE(video.SetMessage(TransportFile("Video_sender.1")));
    const auto legs = video.GetVideoInfo();
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_EQ(legs[0].destinationAddress, "239.1.1.1");
    EXPECT_EQ(legs[0].port, "5004");
    EXPECT_EQ(legs[0].sourceAddress, "127.0.0.1");
    EXPECT_EQ(legs[0].payloadType, "112");
    EXPECT_EQ(legs[0].width, "1280");
    EXPECT_EQ(legs[0].height, "720");
    EXPECT_EQ(legs[0].exactFrameRate, "50");
    EXPECT_EQ(legs[0].depth, "10");
    EXPECT_EQ(legs[0].sampling, Cmf::Sdp::SAMPLING_YCBCR_422);
    EXPECT_EQ(legs[0].colorimetry, Cmf::Sdp::COLORIMETRY_BT709);
    EXPECT_EQ(legs[0].refClockKind, Cmf::Sdp::REF_CLOCK_PTP);
    EXPECT_EQ(legs[0].refClock, "IEEE1588-2008:00-1B-C5-FF-FE-0A-0B-0C:127");
    EXPECT_EQ(legs[1].index, 1u);
    EXPECT_EQ(legs[1].destinationAddress, "10.1.2.3");
    EXPECT_EQ(legs[1].port, "5030");
    EXPECT_EQ(legs[1].sourceAddress, "127.0.0.2");

    Cmf::Sdp audio;
    ASSERT_TRUE(audio.SetMessage(TransportFile("Audio_sender.1")));
    const auto audioLegs = audio.GetAudioInfo();
    ASSERT_EQ(audioLegs.size(), 1u);
    EXPECT_EQ(audioLegs[0].destinationAddress, "239.1.1.1");
    EXPECT_EQ(audioLegs[0].port, "5004");
    EXPECT_EQ(audioLegs[0].payloadType, "97");
    EXPECT_EQ(audioLegs[0].bitDepth, 1u);   // L24
    EXPECT_EQ(audioLegs[0].sampleRate, 1u); // 48 kHz
    EXPECT_EQ(audioLegs[0].channelCount, Cmf::Sdp::AUDIO_CHANNEL_COUNT_2);
    EXPECT_EQ(audioLegs[0].packetTime, 3u); // 1 ms
}

} // namespace NmosConnectionTsharkTestFile
