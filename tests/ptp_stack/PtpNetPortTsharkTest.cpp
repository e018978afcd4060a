// The packet port's frames against an independent reader: a 44-byte Sync sent as an event
// message and 100- and 300-byte Management messages sent as general messages after the
// protocol started are written to a pcap file and dissected by tshark with the IPv4 header
// checksum verified. Each must show a good checksum, total and UDP lengths of message + 28 and
// + 8, the PTP group's MAC and address, DSCP 46, TTL 1, don't-fragment, the ports, the PTP type
// and length as built, and no packet may be malformed. Skipped only where tshark is missing
// (scripts/setup installs it).
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include "support/PtpLogCapture.h"
#include "support/PtpNetPortRig.h"
#include "support/PtpPcap.h"
#include "support/TempRoot.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace PtpNetPortTsharkTestFile {

using TestSupport::PtpNetPortRig;

namespace {

constexpr uint8_t SYNC = 0;
constexpr uint8_t MANAGEMENT = 13;
constexpr uint16_t USER_DESCRIPTION = 0x0002;

void PutBe16(std::vector<uint8_t>& m, size_t at, uint16_t value)
{
    m[at] = static_cast<uint8_t>(value >> 8);
    m[at + 1] = static_cast<uint8_t>(value);
}

// A header as a clock builds it, followed by zeros up to the length.
std::vector<uint8_t> Header(uint8_t type, uint16_t sequenceId, size_t length, uint8_t control, uint8_t logInterval)
{
    std::vector<uint8_t> m = PtpNetPortRig::Message(type, sequenceId, 34);
    m.resize(length, 0);
    PutBe16(m, 2, static_cast<uint16_t>(length));
    m[32] = control;
    m[33] = logInterval;
    return m;
}

std::vector<uint8_t> Sync(uint16_t sequenceId)
{
    std::vector<uint8_t> m = Header(SYNC, sequenceId, 44, 0, 0);
    m[6] = 0x02; // two-step
    return m;
}

// A GET of USER_DESCRIPTION carrying a text that fills the message to its length (even, 56+).
std::vector<uint8_t> Management(uint16_t sequenceId, size_t length)
{
    std::vector<uint8_t> m = Header(MANAGEMENT, sequenceId, length, 4, 0x7F);
    for (size_t i = 34; i < 44; ++i) {
        m[i] = 0xFF; // every port of every clock
    }
    m[44] = 1;         // startingBoundaryHops
    m[45] = 1;         // boundaryHops
    PutBe16(m, 48, 1); // MANAGEMENT TLV
    PutBe16(m, 50, static_cast<uint16_t>(length - 52));
    PutBe16(m, 52, USER_DESCRIPTION);
    m[54] = static_cast<uint8_t>(length - 55);
    for (size_t i = 55; i < length; ++i) {
        m[i] = static_cast<uint8_t>('a' + i % 26);
    }
    return m;
}

std::vector<std::vector<std::string>> Rows(const std::string& output)
{
    std::vector<std::vector<std::string>> rows;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::stringstream columns(line);
        for (std::string column; std::getline(columns, column, '\t');) {
            row.push_back(column);
        }
        rows.push_back(row);
    }
    return rows;
}

class PtpNetPortTshark : public ::testing::Test {
protected:
    TestSupport::TempRoot m_Root;
    TestSupport::PtpLogCapture m_Log{2};
    PtpNetPortRig m_Rig;
};

TEST_F(PtpNetPortTshark, FramesOfFortyFourOneHundredAndThreeHundredByteMessagesDissectCleanly)
{
    if (!m_Root.LinkHostProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
    const std::vector<uint8_t> sync = Sync(40);
    ASSERT_TRUE(m_Rig.Stamped(SYNC, 40, 1, 2, true));
    ptp_calc_t time = {};
    uint16_t hwSequenceId = 0;
    ASSERT_EQ(ptp_net_snd_event_message(sync.data(), 44, &time, nullptr, 0, &hwSequenceId), 0);
    std::vector<std::vector<uint8_t>> frames = {m_Rig.TakeFrame()};
    for (size_t length : {100, 300}) {
        const std::vector<uint8_t> m = Management(static_cast<uint16_t>(length), length);
        ASSERT_EQ(ptp_net_snd_general_message(m.data(), static_cast<uint32_t>(length), nullptr, 0), 0);
        frames.push_back(m_Rig.TakeFrame());
    }
    const TestSupport::PtpPcap file(frames);
    ASSERT_FALSE(file.Path().empty());
    const std::string& pcap = file.Path();

    std::string output;
    ASSERT_EQ(XP::CProgramRunner::Run({"tshark", "-n",
                                       "-r",     pcap,
                                       "-o",     "ip.check_checksum:TRUE",
                                       "-T",     "fields",
                                       "-E",     "separator=/t",
                                       "-e",     "ip.checksum.status",
                                       "-e",     "ip.len",
                                       "-e",     "udp.length",
                                       "-e",     "eth.dst",
                                       "-e",     "ip.dst",
                                       "-e",     "ip.dsfield.dscp",
                                       "-e",     "ip.ttl",
                                       "-e",     "ip.flags.df",
                                       "-e",     "udp.dstport",
                                       "-e",     "ptp.v2.messagetype",
                                       "-e",     "ptp.v2.messagelength",
                                       "-e",     "ptp.v2.sequenceid"},
                                      &output),
              0);
    const std::vector<std::vector<std::string>> expected = {
        {"1", "72", "52", "01:00:5e:00:01:81", "224.0.1.129", "46", "1", "1", "319", "0x00", "44", "40"},
        {"1", "128", "108", "01:00:5e:00:01:81", "224.0.1.129", "46", "1", "1", "320", "0x0d", "100", "100"},
        {"1", "328", "308", "01:00:5e:00:01:81", "224.0.1.129", "46", "1", "1", "320", "0x0d", "300", "300"},
    };
    EXPECT_EQ(Rows(output), expected) << output;

    std::string malformed;
    ASSERT_EQ(XP::CProgramRunner::Run(
                  {"tshark", "-n", "-r", pcap, "-Y", "_ws.malformed || _ws.expert.severity >= error"}, &malformed),
              0);
    EXPECT_EQ(malformed, "") << "tshark found malformed or erroneous packets";
}

} // namespace

} // namespace PtpNetPortTsharkTestFile
