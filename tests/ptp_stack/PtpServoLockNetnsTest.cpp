// The servo's lock on the wire: ptpnode (the stack on the simulated timing hardware) as a slave
// of ptp4l in a namespace pair, started 5 ms ahead at +40 ppm. The first sample lies within the
// lock limit, so the servo locks on it and steps only after three abnormal samples; from then
// on the oscillator's error must be taken out by the frequency, not by a phase step every few
// seconds: from the fortieth second the true offset (the epoch minus the realtime clock ptp4l
// serves) stays within 60 us, where a 40 ppm error caught up by steps alone runs out to 100 us
// every 2.5 s. (The servo's later stages settle slowly: with ptp4l's Delay_Req once a second
// the offset swings out to about 100 us in the first 20 s and is within about 30 us by 40 s.)
// Needs root for the namespaces and the raw sockets, and ptp4l; skips with the reason without
// them.
#include "support/ChildProcess.h"
#include "support/NetnsPair.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace PtpServoLockNetnsTestFile {

using TestSupport::ChildProcess;
using TestSupport::NetnsPair;

namespace {

constexpr char UNIT_ADDRESS[] = "10.77.0.1";
constexpr size_t SETTLED_FROM_S = 40;
constexpr long long SETTLED_BOUND_NS = 60000;
constexpr int SLAVE = 8;

// The node's "state=S offset=N true=N" reports: the state and the true offset of each second.
std::vector<std::pair<int, long long>> Reports(const std::string& printout)
{
    std::vector<std::pair<int, long long>> reports;
    const std::regex report(R"(state=(\d+) offset=-?\d+ true=(-?\d+))");
    std::istringstream in(printout);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, report)) {
            reports.emplace_back(std::stoi(m[1]), std::stoll(m[2]));
        }
    }
    return reports;
}

NetnsPair::Options_t Options()
{
    NetnsPair::Options_t options;
    options.tag = "ptpsrv";
    return options;
}

} // namespace

TEST(PtpServoLockNetns, FiveMillisecondsAheadAtFortyPpmSettlesOnTheFrequencyAgainstPtp4l)
{
#if defined(__SANITIZE_ADDRESS__)
    // A bound of microseconds on the settled offset belongs to the normal build: the sanitizer
    // slows the stack's loop and its software stamps by far more than the servo's own error.
    GTEST_SKIP() << "the settling bound is measured in the normal build";
#endif
    if (ChildProcess::FindProgram("ptp4l").empty()) {
        GTEST_SKIP() << "ptp4l is not installed (Debian linuxptp; scripts/setup)";
    }
    NetnsPair net(Options());
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    TestSupport::TempRoot root;
    const pid_t master = net.StartInPeer({"ptp4l", "-4", "-S", "-m", "-i", "peer0", "--domainNumber", "127",
                                          "--logSyncInterval", "-3", "--logAnnounceInterval", "-2", "--masterOnly", "1",
                                          "--free_running", "1", "--uds_address", root("/ptp4l.sock")},
                                         root("/ptp4l.txt"));
    ASSERT_GT(master, 0);

    std::string printout;
    const int status =
        ChildProcess::Run({std::string(SOLLWIND_BINARY_DIR) + "/ptpnode", "--interface", "eth0", "--address",
                           UNIT_ADDRESS, "--offset-ns", "5000000", "--ppb", "40000", "--seconds", "60"},
                          &printout, std::chrono::seconds(90));
    (void)net.StopPeer(master);
    ASSERT_EQ(status, 0) << printout;

    const auto reports = Reports(printout);
    ASSERT_GE(reports.size(), 58u) << printout;
    long long worst = 0;
    for (size_t second = SETTLED_FROM_S; second <= reports.size(); ++second) {
        EXPECT_EQ(reports[second - 1].first, SLAVE) << second << "\n" << printout;
        worst = std::max(worst, std::llabs(reports[second - 1].second));
    }
    EXPECT_LT(worst, SETTLED_BOUND_NS) << "true offset from " << SETTLED_FROM_S << " s on\n" << printout;
}

} // namespace PtpServoLockNetnsTestFile
