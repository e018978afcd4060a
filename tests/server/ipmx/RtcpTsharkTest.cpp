// The sender reports against an independent reader: the video report and both audio reports,
// as bytes most significant first, are wrapped into UDP packets by text2pcap and decoded by
// tshark's RTCP dissector, which must find sender reports (type 200) of 51, 37 and 38 words
// with our SSRC and the IPMX information block's extension type 0x5831. tshark reads that
// extension's length field in bytes rather than words and flags the rest of the packet, so
// only these fields are compared. Skipped only where the tools are missing (scripts/setup
// installs tshark and wireshark-common).
#include "ipmx/RtcpController.h"

#include "hal/IpmxFpgaHal.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "xp/CProgramRunner.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace RtcpTsharkTestFile {

namespace {

// One packet in text2pcap's hex dump form: offsets from 0, sixteen bytes a line.
std::string HexDump(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t word : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    std::string text;
    // Room for the widest offset line: a newline, every hex digit of a size_t and the NUL.
    char item[sizeof("\n") + 2 * sizeof(size_t)];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            std::snprintf(item, sizeof(item), "%s%06zx", i ? "\n" : "", i);
            text += item;
        }
        std::snprintf(item, sizeof(item), " %02x", bytes[i]);
        text += item;
    }
    return text + "\n";
}

TEST(RtcpTsharkTest, TsharkReadsOurReportsAsSenderReportsWithTheIpmxExtension)
{
    TestSupport::CsfFixture csf;
    if (!csf.Root().LinkHostProgram("tshark") || !csf.Root().LinkHostProgram("text2pcap")) {
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/setup installs tshark and wireshark-common)";
    }
    (void)csf.Engine().UpdateVar("videoencodeOutputFormat", ".1", "41");
    (void)csf.Engine().UpdateVar("ptpRefClock", ".1", "ptp=IEEE1588-2008:08-00-11-FF-FE-21-E1-B0:127");
    (void)csf.Engine().UpdateVar("inputselectionAudioSampleRate", ".0", "3");
    XP::CSchedule schedule("shared");
    TestSupport::FakeMemAdapter mem;
    IpmxFpgaHal hal(mem);
    RtcpController controller(csf.Server(), schedule, hal);

    const std::pair<unsigned char, IpmxCommon::IpmxType_e> reports[] = {
        {0, IpmxCommon::IPMX_TYPE_VIDEO}, {0, IpmxCommon::IPMX_TYPE_AUDIO}, {1, IpmxCommon::IPMX_TYPE_AUDIO}};
    std::string dump;
    for (const auto& [group, type] : reports) {
        const auto param = controller.GetRtcpParam(group, type);
        dump += HexDump(controller.GetTranslateParamToBuffer(group, type, param).ToVector());
    }
    const std::string text = csf.Root().WriteFile("/tmp/rtcp.txt", dump);
    const std::string pcap = csf.Root()("/tmp/rtcp.pcap");
    ASSERT_EQ(0, XP::CProgramRunner::Run({"text2pcap", "-q", "-u", "5005,5005", text, pcap}));
    std::string output;
    ASSERT_EQ(0, XP::CProgramRunner::Run({"tshark", "-n",
                                          "-r",     pcap,
                                          "-d",     "udp.port==5005,rtcp",
                                          "-T",     "fields",
                                          "-E",     "separator=/t",
                                          "-E",     "aggregator=,",
                                          "-e",     "rtcp.pt",
                                          "-e",     "rtcp.length",
                                          "-e",     "rtcp.senderssrc",
                                          "-e",     "rtcp.profile-specific-extension.type"},
                                         &output));
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // The extension's first type is ours; what tshark reads after it is the mis-measured rest.
    const std::vector<std::string> expected = {"200\t50\t0x12345678\t22577", "200\t36\t0x12345678\t22577",
                                               "200\t37\t0x12345678\t22577"};
    ASSERT_EQ(lines.size(), expected.size()) << output;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, lines[i].find(',')), expected[i]) << lines[i];
    }
}

} // namespace

} // namespace RtcpTsharkTestFile
