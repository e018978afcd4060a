// The built server on a simulated unit, stopped while its downloads are busiest: eight locations
// of 255 alternatives each written to both download parameters, against a port that refuses at
// once, so that the download workers fork wget after wget. SIGTERM ends every download at once:
// no download fails after "exiting" but those already settling, and the process ends with its
// orderly stop in the time a loaded machine's stop takes anyway (a quiet unit: within 5 s). Its
// log, a file, shows the downloads' failures while it runs.
#include "support/ServerProcess.h"
#include "support/SimRootTools.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace SollwindServerStopTestFile {

namespace {

using namespace std::chrono_literals;

// A quiet unit stops within 5 s with every queue full; a test machine with other work on its
// cores may need many seconds for the orderly stop alone (30 s with eight times more runnable
// threads than cores). The bound only catches a stop that hangs; that the downloads end at the
// stop shows in the log below.
constexpr auto STOP_BOUND = 60s;
constexpr char FAILED[] = "Get the remote ftp file failed.";
// Workers may be settling a download when the stop begins; no more can run.
constexpr size_t SETTLING_AT_STOP = 16;
constexpr int REQUESTS = 8;
constexpr int ALTERNATIVES = 255;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// Port 9 of the server's loopback: nothing listens there, so each wget is refused at once.
std::string RefusedLocation(int request, const std::string& fileName)
{
    std::string pieces;
    for (int i = 1; i <= ALTERNATIVES; ++i) {
        pieces += (i == 1 ? "" : ",") + std::string("r") + std::to_string(request) + "a" + std::to_string(i);
    }
    return "http://127.0.0.1:9/{" + pieces + "}/" + fileName;
}

} // namespace

TEST(SollwindServerStopTest, SigtermEndsEveryDownloadAtOnceWhileFullLocationsAreQueued)
{
    TestSupport::TempRoot root;
    const std::string sim = root.Path() + "/unit";
    std::string out;
    ASSERT_EQ(TestSupport::RunSimRoot(sim, {"--mode", "tx"}, &out), 0) << out;
    const std::string logPath = root.Path() + "/server.log";
    TestSupport::ServerProcess server;
    ASSERT_TRUE(server.Start(sim, logPath));
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] {
            return TestSupport::RunCsfctl(sim, {"get", "unitStatus.0"}, &out) == 0;
        },
        120s, 50ms))
        << out << ReadAll(logPath);

    for (int request = 0; request < REQUESTS; ++request) {
        const std::string package = "updateRemoteFtpPath.0=" + RefusedLocation(request, "pkg.tar");
        const std::string edid = "edidRemoteFtpPath.1=" + RefusedLocation(request, "panel.bin");
        ASSERT_EQ(TestSupport::RunCsfctl(sim, {"set", package, edid}, &out), 0) << out;
    }
    // Read from the log while the server runs: each line is there as soon as it is logged.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return ReadAll(logPath).find(FAILED) != std::string::npos; }, 60s, 20ms))
        << ReadAll(logPath);

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.Signal(SIGTERM));
    // Noticed without reaping, so the fixture still owns the process and its pid.
    const auto hasEnded = [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(server.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == server.Pid();
    };
    const bool ended = TestSupport::WaitFor(hasEnded, 120s, 5ms);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    ASSERT_TRUE(ended) << "no exit within 120 s of SIGTERM";
    EXPECT_LE(took, STOP_BOUND) << "the stop took " << took.count() << " ms";
    const int status = server.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string log = ReadAll(logPath);
    const size_t exiting = log.find("exiting");
    ASSERT_NE(exiting, std::string::npos) << log;
    EXPECT_LE(CountOf(log.substr(exiting), FAILED), SETTLING_AT_STOP) << "downloads went on after the stop began";
}

} // namespace SollwindServerStopTestFile
