// Covers scripts/ptp-lab with this checkout's server: ptp4l as grandmaster in one network
// namespace, the unit in another, and the unit locked to it, with ptp4l's clock identity (as
// ptp4l itself prints it) in a PtpMaster row, in ptpCurrentClockIdentity and in the
// reference-clock text. Needs root for the namespaces; skipped without.
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace PtpControllerLabNetnsTestFile {

namespace {

// The lab's stages, each awaited on its own condition so that a slow one does not eat the
// time of the next; together they stay below the test's time-out. As measured with some five
// runnable threads per core: the lab's start-up until it launches the server (mostly the
// simulated root; the namespaces and ptp4l are quick), 20 s and in one run over 40 s; ptp4l
// taking the grand master role after its announce receipt time-out (3 of its 2 s announce
// intervals, plus up to one) while the server starts answering, about 7 s; the unit locking,
// which needs two of ptp4l's announces to qualify it as master and then the unit's port
// state decision, about 3 s.
constexpr auto LAUNCH_WAIT = std::chrono::seconds(60);
constexpr auto MASTER_WAIT = std::chrono::seconds(25);
constexpr auto LOCK_WAIT = std::chrono::seconds(20);
// Between csfctl polls, which each start a process.
constexpr auto POLL_PAUSE = std::chrono::milliseconds(200);

// WaitFor with a pause after each miss, as every poll starts csfctl.
template <typename Predicate>
bool Poll(Predicate&& predicate, std::chrono::milliseconds timeout)
{
    return TestSupport::WaitFor(std::forward<Predicate>(predicate), timeout, POLL_PAUSE);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ptp4l's "selected local clock 8246ff.fffe.832c45 as best master": the identity's 16 hex
// digits, or "" before that line.
std::string Ptp4lIdentity(const std::string& log)
{
    static const std::regex line("selected local clock ([0-9a-f]{6})\\.([0-9a-f]{4})\\.([0-9a-f]{6}) as best master");
    std::smatch m;
    if (!std::regex_search(log, m, line)) {
        return "";
    }
    return m[1].str() + m[2].str() + m[3].str();
}

std::string Dashed(const std::string& hex)
{
    std::string text;
    for (size_t i = 0; i < hex.size(); i += 2) {
        text += (i == 0 ? "" : "-") + hex.substr(i, 2);
    }
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

class PtpLab {
public:
    explicit PtpLab(const TestSupport::TempRoot& dir)
        : m_Root(dir.Path() + "/unit"),
          m_Log(dir.Path() + "/lab.log"),
          m_Script({"/usr/bin/env", "SOLLWIND_ROOT=" + m_Root, std::string("SOLLWIND_BUILD=") + SOLLWIND_BINARY_DIR,
                    "SOLLWIND_NO_BUILD=1", std::string(SOLLWIND_SOURCE_DIR) + "/scripts/ptp-lab"},
                   m_Log)
    {
    }

    bool IsStarted() const { return m_Script.IsStarted(); }
    std::string Log() const { return ReadFile(m_Log); }

    // csfctl's output for the arguments, "" when it failed.
    std::string Csfctl(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {"/usr/bin/env", "SOLLWIND_ROOT=" + m_Root,
                                         std::string(SOLLWIND_BINARY_DIR) + "/csfctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        return TestSupport::ChildProcess::Run(argv, &output, std::chrono::seconds(10)) == 0 ? output : "";
    }

    // Ctrl-C's path: the script stops the server and ptp4l and removes the namespaces, which
    // takes longer than ChildProcess::Stop waits before it kills.
    int Stop()
    {
        (void)::kill(m_Script.Pid(), SIGTERM);
        return m_Script.Wait(std::chrono::seconds(30));
    }

private:
    std::string m_Root;
    std::string m_Log;
    TestSupport::ChildProcess m_Script;
};

} // namespace

TEST(PtpLabNetnsTest, TheUnitLocksToPtp4lAndShowsItsIdentity)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the lab's network namespaces need root";
    }
    if (TestSupport::ChildProcess::FindProgram("ptp4l").empty()) {
        GTEST_SKIP() << "ptp4l is not installed (scripts/setup installs linuxptp)";
    }
    TestSupport::TempRoot dir;
    PtpLab lab(dir);
    ASSERT_TRUE(lab.IsStarted());

    ASSERT_TRUE(Poll([&] { return lab.Log().find("ptp-lab: sollwind-server on") != std::string::npos; }, LAUNCH_WAIT))
        << lab.Log();
    ASSERT_TRUE(Poll(
        [&] {
            return !Ptp4lIdentity(lab.Log()).empty() && !lab.Csfctl({"get", "ptpState.1"}).empty();
        },
        MASTER_WAIT))
        << lab.Log();
    const bool locked = Poll(
        [&] {
            return lab.Csfctl({"get", "ptpState.1"}).find("ptpState.1 = 1") != std::string::npos;
        },
        LOCK_WAIT);
    ASSERT_TRUE(locked) << lab.Log();

    const std::string identity = Ptp4lIdentity(lab.Log());
    ASSERT_EQ(identity.size(), 16u) << lab.Log();
    const uint64_t value = std::stoull(identity, nullptr, 16);
    const std::string dashed = Dashed(identity);

    EXPECT_NE(lab.Csfctl({"rows", "PtpMaster"}).find("ptpmasterClockIdentity = " + std::to_string(value)),
              std::string::npos);
    EXPECT_NE(lab.Csfctl({"get", "ptpCurrentClockIdentity.1"}).find("= " + dashed), std::string::npos);
    EXPECT_NE(lab.Csfctl({"get", "ptpRefClock.1"}).find("= ptp=IEEE1588-2008:" + dashed + ":127"), std::string::npos);

    EXPECT_NE(lab.Stop(), TestSupport::ChildProcess::STILL_RUNNING);
    // The lab took its namespaces with it.
    std::string namespaces;
    (void)TestSupport::ChildProcess::Run({"ip", "netns", "list"}, &namespaces);
    EXPECT_EQ(namespaces.find("swptp-"), std::string::npos) << namespaces;
}

} // namespace PtpControllerLabNetnsTestFile
