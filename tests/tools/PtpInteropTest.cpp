// The whole PTP stack on the wire through ptpnode, against linuxptp in a namespace pair: as a
// slave of ptp4l (master in domain 127, software time stamps) it reaches SLAVE, reports
// ptp4l's identity and holds its epoch within 100 us of the realtime clock ptp4l serves, and
// tshark on the peer dissects every frame of ours cleanly and sees our Delay_Req answered; pmc
// alone reads our default data set; and as a master it is chosen by a ptp4l slave that never
// adjusts its clock, over a path delay below 1 ms. Needs root for the namespaces and the raw
// sockets, and linuxptp and tshark; skips with the reason without them.
#include "support/ChildProcess.h"
#include "support/NetnsPair.h"
#include "support/SplitText.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace PtpInteropTestFile {

using TestSupport::ChildProcess;
using TestSupport::NetnsPair;
using TestSupport::SplitText;

namespace {

constexpr char UNIT_ADDRESS[] = "10.77.0.1";
constexpr char UNIT_MAC[] = "02:00:00:00:00:01";
constexpr char PEER_MAC[] = "02:00:00:00:00:02";
constexpr char UNIT_CLOCK[] = "020000.fffe.000001";
constexpr char PEER_CLOCK[] = "020000fffe000002";
constexpr char PEER_CLOCK_DOTTED[] = "020000.fffe.000002";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PtpInterop : public ::testing::Test {
protected:
    static NetnsPair::Options_t Options()
    {
        NetnsPair::Options_t options;
        options.tag = "ptpiop";
        options.unitMac = UNIT_MAC;
        options.peerMac = PEER_MAC;
        return options;
    }

    void SetUp() override
    {
        for (const char* tool : {"ptp4l", "pmc", "tshark"}) {
            if (ChildProcess::FindProgram(tool).empty()) {
                GTEST_SKIP() << tool << " is not installed (Debian linuxptp, tshark; scripts/setup)";
            }
        }
        if (!m_Net.IsUp()) {
            GTEST_SKIP() << m_Net.SkipReason();
        }
    }

    std::string Node() const { return std::string(SOLLWIND_BINARY_DIR) + "/ptpnode"; }
    std::string PeerPath(const std::string& name) const { return m_Root(std::string("/") + name); }
    pid_t StartInPeer(const std::vector<std::string>& argv, const std::string& output)
    {
        return m_Net.StartInPeer(argv, PeerPath(output));
    }
    // The node's reports "state=S offset=N true=N" as numbers; the register driver's own prints
    // to standard output may run into them.
    static std::vector<std::array<long long, 3>> Reports(const std::string& printout)
    {
        std::vector<std::array<long long, 3>> reports;
        const std::regex report(R"(state=(\d+) offset=(-?\d+) true=(-?\d+))");
        for (const std::string& l : SplitText(printout, '\n')) {
            std::smatch m;
            if (std::regex_search(l, m, report)) {
                reports.push_back({std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3])});
            }
        }
        return reports;
    }

    TestSupport::TempRoot m_Root;
    NetnsPair m_Net{Options()};
};

TEST_F(PtpInterop, SlaveOfPtp4lLocksWithinAHundredMicrosecondsAndTsharkSeesCleanFramesAndAnsweredDelayReqs)
{
    const pid_t master =
        StartInPeer({"ptp4l", "-4", "-S", "-m", "-i", "peer0", "--domainNumber", "127", "--logSyncInterval", "-3",
                     "--logAnnounceInterval", "-2", "--priority1", "1", "--uds_address", PeerPath("ptp4l.sock")},
                    "ptp4l.txt");
    ASSERT_GT(master, 0);
    const pid_t capture = StartInPeer(
        {"tshark", "-i", "peer0", "-f", "udp port 319 or udp port 320", "-w", PeerPath("wire.pcap")}, "tshark.txt");
    ASSERT_GT(capture, 0);
    // tshark loads its dissectors before it captures: seconds on a loaded machine.
    ASSERT_TRUE(
        TestSupport::WaitFor([&] { return ReadFile(PeerPath("tshark.txt")).find("Capturing") != std::string::npos; },
                             std::chrono::seconds(45)))
        << ReadFile(PeerPath("tshark.txt"));

    std::string printout;
    const int status = ChildProcess::Run(
        {Node(), "--interface", "eth0", "--address", UNIT_ADDRESS, "--ppb", "20000", "--seconds", "34"}, &printout,
        std::chrono::seconds(60));
    (void)m_Net.StopPeer(capture);
    (void)m_Net.StopPeer(master);
    ASSERT_EQ(status, 0) << printout;

    const auto reports = Reports(printout);
    ASSERT_GE(reports.size(), 30u) << printout;
    bool slave = false;
    for (const auto& r : reports) {
        slave |= r[0] == 8;
    }
    EXPECT_TRUE(slave) << printout;
    // From the thirtieth second on: still SLAVE, and the epoch within 100 us of ptp4l's clock.
    for (size_t second = 30; second <= reports.size(); ++second) {
        EXPECT_EQ(reports[second - 1][0], 8) << second << "\n" << printout;
        EXPECT_LT(std::llabs(reports[second - 1][2]), 100000) << second << "\n" << printout;
    }
    EXPECT_NE(printout.find(std::string("master event=0 clock=") + PEER_CLOCK), std::string::npos) << printout;

    // Every frame of ours dissects without a malformed packet and with a good IPv4 checksum.
    const std::string ours = std::string("ip.src == ") + UNIT_ADDRESS;
    std::string types;
    ASSERT_EQ(
        m_Net.RunInPeer({"tshark", "-r", PeerPath("wire.pcap"), "-Y", ours, "-T", "fields", "-e", "ptp.v2.messagetype"},
                        &types),
        0)
        << types;
    size_t delayReqs = 0;
    for (const std::string& l : SplitText(types, '\n')) {
        delayReqs += l == "0x01" || l == "0x1" || l == "1" ? 1 : 0;
    }
    EXPECT_GT(delayReqs, 10u) << types;
    std::string bad;
    ASSERT_EQ(m_Net.RunInPeer({"tshark", "-r", PeerPath("wire.pcap"), "-o", "ip.check_checksum:TRUE", "-Y",
                               ours + " && (_ws.malformed || _ws.expert.severity == error || ip.checksum.status != 1)",
                               "-T", "fields", "-e", "frame.number"},
                              &bad),
              0)
        << bad;
    for (const std::string& l : SplitText(bad, '\n')) {
        EXPECT_EQ(l.find_first_not_of("0123456789"), 0u) << "frame " << l << " of ours is faulty";
    }
    // ptp4l answered our Delay_Reqs with our port identity.
    std::string answers;
    ASSERT_EQ(m_Net.RunInPeer({"tshark", "-r", PeerPath("wire.pcap"), "-Y", "ptp.v2.messagetype == 0x9", "-T", "fields",
                               "-e", "ptp.v2.dr.requestingsourceportidentity"},
                              &answers),
              0);
    EXPECT_NE(answers.find("0x020000fffe000001"), std::string::npos) << answers;
}

TEST_F(PtpInterop, PmcAloneReadsOurDefaultDataSet)
{
    ChildProcess node({Node(), "--interface", "eth0", "--address", UNIT_ADDRESS, "--seconds", "20"},
                      PeerPath("node.txt"));
    ASSERT_TRUE(node.IsStarted());
    std::string printout;
    const bool answered = TestSupport::WaitFor(
        [&] {
            printout.clear();
            (void)m_Net.RunInPeer(
                {"pmc", "-4", "-i", "peer0", "-b", "0", "-d", "127", "-t", "1", "GET DEFAULT_DATA_SET"}, &printout);
            return printout.find("RESPONSE MANAGEMENT DEFAULT_DATA_SET") != std::string::npos;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(answered) << printout << ReadFile(PeerPath("node.txt"));
    EXPECT_NE(printout.find(std::string("clockIdentity           ") + UNIT_CLOCK), std::string::npos) << printout;
    (void)node.Stop();
}

TEST_F(PtpInterop, FreeRunningPtp4lSlaveSelectsOurMasterOverAPathDelayBelowAMillisecond)
{
    ChildProcess node({Node(), "--interface", "eth0", "--address", UNIT_ADDRESS, "--master", "--seconds", "25"},
                      PeerPath("node.txt"));
    ASSERT_TRUE(node.IsStarted());
    // Priorities of 255 like ours leave the choice to the identities, where ours is lower.
    const pid_t slave = StartInPeer({"ptp4l", "-4", "-S", "-s", "-m", "--free_running", "1", "-i", "peer0",
                                     "--domainNumber", "127", "--priority1", "255", "--priority2", "255",
                                     "--summary_interval", "-3", "--uds_address", PeerPath("ptp4l.sock")},
                                    "ptp4l.txt");
    ASSERT_GT(slave, 0);
    // Per-sample lines say "path delay N", summaries "delay N +/- M".
    const std::regex delayLine(R"(delay\s+(-?\d+))");
    const std::string selected = std::string("selected best master clock ") + UNIT_CLOCK;
    std::vector<long long> delays;
    std::string log;
    (void)TestSupport::WaitFor(
        [&] {
            log = ReadFile(PeerPath("ptp4l.txt"));
            delays.clear();
            for (auto it = std::sregex_iterator(log.begin(), log.end(), delayLine); it != std::sregex_iterator();
                 ++it) {
                delays.push_back(std::stoll((*it)[1]));
            }
            return delays.size() >= 7 && log.find(selected) != std::string::npos;
        },
        std::chrono::seconds(20));
    (void)m_Net.StopPeer(slave);
    (void)node.Stop();
    EXPECT_NE(log.find(selected), std::string::npos) << log << ReadFile(PeerPath("node.txt"));
    // Its first measurements still settle; the third one on counts.
    ASSERT_GE(delays.size(), 3u) << log << ReadFile(PeerPath("node.txt"));
    // Both ends stamp in software, so on a loaded machine a report can still carry a stamp
    // taken late, by tens of milliseconds; most of them, though, stay below 1 ms. A master that
    // stamps at the wrong place (a Follow_Up with an earlier Sync's time) is off in every report.
    size_t good = 0;
    for (size_t i = 2; i < delays.size(); ++i) {
        good += delays[i] > 0 && delays[i] < 1000000 ? 1 : 0;
    }
    EXPECT_GT(2 * good, delays.size() - 2) << log;
    EXPECT_EQ(log.find(PEER_CLOCK_DOTTED + std::string(" selected")), std::string::npos);
}

} // namespace

} // namespace PtpInteropTestFile
