// Covers scripts/ptp-lab with this checkout's server: ptp4l as grandmaster in one network
// namespace, the unit in another, and the unit locked to it within 30 s, with ptp4l's clock
// identity (as ptp4l itself prints it) in a PtpMaster row, in ptpCurrentClockIdentity and in
// the reference-clock text. Needs root for the namespaces; skipped without.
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
#include <vector>

namespace {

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

    const bool locked = TestSupport::WaitFor(
        [&] {
            return lab.Csfctl({"get", "ptpState.1"}).find("ptpState.1 = 1") != std::string::npos;
        },
        std::chrono::seconds(30));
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
