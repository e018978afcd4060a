/*
 * Generates the SDP files for two video and two audio IPMX output rows and checks them with
 * Wireshark's command-line tools. The engine gets a network adapter, the four output rows, an
 * encoder format and bitrate, and a hostname. SdpController then writes one video and one audio
 * file into its directory. Each file becomes a hex dump of a SAP packet, text2pcap turns the dump
 * into a capture, and tshark reads that capture twice: once to look for bad packets, once to print
 * selected SDP fields.
 */
#include "ipmx/SdpController.h"

// The generated SDP files against an independent reader: each file, wrapped in a SAP
// announcement (UDP port 9875) by text2pcap, is dissected by tshark, which must find it well
// formed and read the ports, connection addresses, the JPEG XS encoding, the bandwidth and
// the ST 2110-22 format parameter as written. Skipped only where the tools are missing
// (scripts/setup installs tshark and wireshark-common).
#include "support/CsfFixture.h"
#include "support/ProductDefinitions.h"
#include "support/SapPacket.h"
#include "xp/CProgramRunner.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace SdpControllerTsharkTestFile {

namespace {

// Splits text at newlines and drops the newline characters. A trailing newline adds no empty
// element, so each line of tshark's output becomes exactly one element.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(SdpControllerTsharkTest, TsharkReadsOurFilesAsWellFormedJpegXsAndPcmDescriptions)
{
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    // Both tools must be reachable through the fixture root; if either link fails, the test is
    // skipped rather than failed.
    if (!csf.Root().LinkHostProgram("tshark") || !csf.Root().LinkHostProgram("text2pcap")) {
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/setup installs tshark and wireshark-common)";
    }
    auto& engine = csf.Engine();
    (void)engine.UpdateVar("networkadapterIndex", ".1", "0");
    (void)engine.UpdateVar("networkadapterIpAddress", ".1", "192.168.1.100");
    (void)engine.UpdateVar("networkadapterMacAddress", ".1", "02:00:00:00:00:01");
    // The third component of the row index picks the file: rows with 1 end up in the video
    // description and rows with 2 in the audio one. The second component orders the two paths, so
    // .1.2.1.1 supplies the second video port, 5006.
    const struct {
        const char* row;
        const char* address;
        const char* port;
    } rows[] = {{".1.1.1.1", "239.192.1.1", "5004"},
                {".1.2.1.1", "239.192.2.1", "5006"},
                {".1.1.2.1", "239.192.1.2", "5008"},
                {".1.2.2.1", "239.192.2.2", "5010"}};
    for (const auto& r : rows) {
        (void)engine.InsertRow("IpmxOutput", ".1", r.row);
        (void)engine.UpdateVar("ipmxoutputDestinationIpAddress", r.row, r.address);
        (void)engine.UpdateVar("ipmxoutputDestinationPort", r.row, r.port);
        (void)engine.UpdateVar("ipmxoutputConnector", r.row, "1");
    }
    (void)engine.UpdateVar("videoencodeOutputFormat", ".1", "41");
    (void)engine.UpdateVar("videoencodeOutBitrateStatus", ".1", "1234567");
    (void)engine.UpdateVar("networksettingsHostnameNew", ".0", "drawing-01");
    // GenerateFile writes into this directory, so it must exist first. The reads below append file
    // names directly to SDP_DIRECTORY.
    csf.Root().MkDir(SdpController::SDP_DIRECTORY);
    XP::CSchedule schedule("shared");
    SdpController controller(csf.Server(), schedule);
    ASSERT_TRUE(controller.GenerateFile());

    std::string dump;
    // The file names carry the hostname set above. Video is dumped first, so tshark's first output
    // line is the video description and the second is the audio one.
    for (const char* file : {"video_drawing-01.sdp", "audio_drawing-01.sdp"}) {
        dump += TestSupport::SapHexDump(csf.Root().ReadFile(std::string(SdpController::SDP_DIRECTORY) + file));
    }
    const std::string text = csf.Root().WriteFile("/tmp/sap.txt", dump);
    const std::string pcap = csf.Root()("/tmp/sap.pcap");
    // "-u 9875,9875" wraps each dumped packet in UDP with that source and destination port, which
    // is where tshark dissects SAP. "-q" silences text2pcap's summary.
    ASSERT_EQ(0, XP::CProgramRunner::Run({"text2pcap", "-q", "-u", "9875,9875", text, pcap}));

    std::string malformed;
    // The display filter matches any malformed packet or any expert note of error severity. A zero
    // exit code with empty output means that no packet matched.
    ASSERT_EQ(0, XP::CProgramRunner::Run(
                     {"tshark", "-n", "-r", pcap, "-Y", "_ws.malformed || _ws.expert.severity >= error"}, &malformed));
    EXPECT_EQ(malformed, "");

    std::string output;
    // tshark prints one line per packet with the fields split by '|'. When a field repeats, one
    // value per media section, the values are joined by ','. "-n" turns off name lookups.
    ASSERT_EQ(0, XP::CProgramRunner::Run({"tshark", "-n",
                                          "-r",     pcap,
                                          "-T",     "fields",
                                          "-E",     "separator=|",
                                          "-E",     "aggregator=,",
                                          "-e",     "sdp.media.port",
                                          "-e",     "sdp.connection_info.address",
                                          "-e",     "sdp.mime.type",
                                          "-e",     "sdp.bandwidth.value",
                                          "-e",     "sdp.fmtp.parameter"},
                                         &output));
    const std::vector<std::string> lines = Lines(output);
    ASSERT_EQ(lines.size(), 2u) << output;
    // The nested finds locate the third '|', and substr keeps everything before it: the ports,
    // addresses and encoding names fields.
    EXPECT_EQ(lines[0].substr(0, lines[0].find("|", lines[0].find("|", lines[0].find("|") + 1) + 1)),
              "5004,5006|239.192.1.1,239.192.2.1|jxsv,jxsv")
        << lines[0];
    // The encoder status 1234567 is expected as 1234 in each media's bandwidth. The bars on both
    // sides make the match cover the whole fourth field.
    EXPECT_NE(lines[0].find("|1234,1234|"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("SSN=ST2110-22:2022"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(0, lines[1].find("|", lines[1].find("|", lines[1].find("|") + 1) + 1)),
              "5008,5010|239.192.1.2,239.192.2.2|L24,L24")
        << lines[1];
}

} // namespace

} // namespace SdpControllerTsharkTestFile
