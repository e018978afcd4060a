// One server per device root, as the built program keeps it: a second sollwind-server started
// on a root where one runs exits non-zero with a message, and the first keeps its socket and
// serves on.
#include "support/ServerProcess.h"
#include "support/SimRootTools.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace SecondServerProcessTestFile {

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(SecondServerProcessTest, ASecondServerOnTheSameRootExitsAndTheFirstServesOn)
{
    const std::string bin = SOLLWIND_BINARY_DIR;
    if (::access((bin + "/sollwind-server").c_str(), X_OK) != 0 || ::access((bin + "/csfctl").c_str(), X_OK) != 0) {
        GTEST_SKIP() << "sollwind-server and csfctl not built in this build";
    }
    TestSupport::TempRoot root;
    const std::string sim = root.Path() + "/unit";
    std::string output;
    ASSERT_EQ(TestSupport::RunSimRoot(sim, {}, &output), 0) << output;
    std::string answer;
    const auto ask = [&sim, &answer] { return TestSupport::RunCsfctl(sim, {"get", "unitServerStatus.0"}, &answer); };

    TestSupport::ServerProcess first;
    ASSERT_TRUE(first.Start(sim, root.Path() + "/first.log"));
    int rc = -1;
    for (int i = 0; i < 200 && rc != 0; ++i) {
        ::usleep(50000);
        rc = ask();
    }
    ASSERT_EQ(rc, 0) << answer << ReadAll(root.Path() + "/first.log");

    TestSupport::ServerProcess second;
    ASSERT_TRUE(second.Start(sim, root.Path() + "/second.log"));
    // A second server that keeps running is ended, so the test fails instead of hanging. Under the
    // sanitizers on a loaded machine its start alone can take over 10 s.
    std::atomic<bool> ended{false};
    const pid_t pid = second.Pid();
    std::thread guard([&ended, pid] {
        for (int i = 0; i < 1200 && !ended; ++i) {
            ::usleep(50000);
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
        }
    });
    const int status = second.Wait();
    ended = true;
    guard.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_NE(ReadAll(root.Path() + "/second.log").find("another server already runs"), std::string::npos)
        << ReadAll(root.Path() + "/second.log");
    EXPECT_EQ(ask(), 0) << "the first server lost its socket: " << answer;

    ASSERT_TRUE(first.Signal(SIGTERM));
    const int firstStatus = first.Wait();
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << firstStatus << "\n"
                                                                         << ReadAll(root.Path() + "/first.log");
}

} // namespace SecondServerProcessTestFile
