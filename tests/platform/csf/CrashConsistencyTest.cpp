// Power loss during saves: a child process writes transactions over three groups (three
// files) and is killed with SIGKILL at random moments, many times over. After each kill a
// fresh engine loads the files: every group holds the value of the last acknowledged
// transaction, or all of them the one in flight; never a mix, and nothing half-written is left.
#include "csf/CServerDataEngine.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace CrashConsistencyTestFile {

namespace {

constexpr int KILLS = 50;
const char* const GROUPS[] = {"Alpha", "Beta", "Gamma"};

CSF::CServerDataEngine::Options_t OnDisk()
{
    CSF::CServerDataEngine::Options_t options;
    options.definitionsPath = "";
    return options;
}

std::vector<CSF::COp> Txn(uint64_t n)
{
    std::vector<CSF::COp> ops;
    for (const char* g : GROUPS) {
        std::string name = g;
        name[0] = static_cast<char>(std::tolower(name[0]));
        ops.emplace_back(name + "Count", CSF::COid(".1"), std::to_string(n));
    }
    return ops;
}

// The child: transactions n, n+1, ... each acknowledged on the pipe once it returned.
[[noreturn]] void Writer(int ackFd, uint64_t n)
{
    CSF::CServerDataEngine engine(OnDisk());
    engine.Load();
    for (const char* g : GROUPS) {
        engine.CreateGroup(g, CSF::COid(".1"), nullptr);
    }
    for (;; ++n) {
        if (!engine.ExecuteTransaction("crash", Txn(n)).Ok() || ::write(ackFd, &n, sizeof(n)) != sizeof(n)) {
            ::_exit(3);
        }
    }
}

// Leftovers of an interrupted save in a directory.
int Leftovers(const std::string& dir)
{
    int count = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            count += name == ".commit" || (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0);
        }
        ::closedir(d);
    }
    return count;
}

} // namespace

TEST(CrashConsistencyTest, KilledWritersLeaveEveryGroupOfOneTransaction)
{
    TestSupport::TempRoot root;
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delayUs(0, 6000);
    uint64_t next = 1;
    for (int kill = 0; kill < KILLS; ++kill) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            Writer(pipeFds[1], next);
        }
        ::close(pipeFds[1]);
        uint64_t acked = 0;
        ASSERT_EQ(::read(pipeFds[0], &acked, sizeof(acked)), static_cast<ssize_t>(sizeof(acked)));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (uint64_t n = 0; ::read(pipeFds[0], &n, sizeof(n)) == static_cast<ssize_t>(sizeof(n));) {
            acked = n;
        }
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

        CSF::CServerDataEngine engine(OnDisk());
        engine.Load();
        std::vector<std::string> values;
        for (const auto& op : Txn(0)) {
            values.push_back(engine.GetVar("t", op.Label(), op.Inst(), false).Val().ToString("none"));
        }
        const std::string expectedOld = std::to_string(acked);
        const std::string inFlight = std::to_string(acked + 1);
        SCOPED_TRACE("kill " + std::to_string(kill) + ", last acknowledged " + expectedOld);
        EXPECT_TRUE(values[0] == expectedOld || values[0] == inFlight) << values[0];
        EXPECT_EQ(values[1], values[0]);
        EXPECT_EQ(values[2], values[0]);
        EXPECT_EQ(Leftovers(root("/var/config/save/")), 0);
        if (::testing::Test::HasFailure()) {
            return;
        }
        next = std::stoull(values[0]) + 1;
    }
}

} // namespace CrashConsistencyTestFile
