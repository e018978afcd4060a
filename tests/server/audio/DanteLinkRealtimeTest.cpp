// The Dante workers' real-time scheduling, as the kernel reports it: as root the receiver's worker
// runs under SCHED_FIFO (chrt), and a process that is not root is told so on standard error and
// keeps its policy. Needs root; skipped otherwise.
#include "audio/DanteAudioReceiver.h"
#include "audio/dante/DantePriority.h"
#include "simdante/DanteProcess.h"
#include "support/ChildProcess.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace DanteLinkRealtimeTestFile {

// Thread id of this process's thread with the name, 0 when there is none.
pid_t ThreadNamed(const std::string& name)
{
    pid_t found = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        return 0;
    }
    // Entries without a readable comm file, such as "." and "..", fail the getline and are
    // skipped; when several threads share the name, the last one read wins.
    while (dirent* entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name) {
            found = static_cast<pid_t>(std::stoi(entry->d_name));
        }
    }
    closedir(tasks);
    return found;
}

TEST(DanteLinkRealtimeTest, AsRootTheReceiverWorkerRunsUnderFifoScheduling)
{
    if (geteuid() != 0) {
        // Without root the policy cannot change, so the test has nothing to check.
        GTEST_SKIP() << "needs root: only root may switch a thread to real-time scheduling";
    }
    if (TestSupport::ChildProcess::FindProgram("chrt").empty()) {
        GTEST_SKIP() << "chrt (util-linux) not installed";
    }
    SimDante::DanteProcess::Layout_t layout;
    // The prefix keeps this segment apart from those of the other Dante test programs.
    layout.name = "swrt" + std::to_string(getpid());
    layout.timing = SimDante::DanteProcess::TIMING_NONE;
    SimDante::DanteProcess sim(layout);
    ASSERT_EQ(0, sim.GetError());
    DanteAudioReceiver receiver(layout.name);
    receiver.Start();
    // Once connected, the worker thread exists and carries its name.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return receiver.IsConnected(); }));
    // The kernel's comm holds the thread's name; ThreadNamed returns its thread id, which chrt
    // accepts in place of a pid.
    const pid_t worker = ThreadNamed("AudioReceive");
    ASSERT_NE(0, worker);
    std::string output;
    // chrt -p prints the thread's policy; it is polled every 50 ms for up to 5 s.
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
            output.clear();
            (void)TestSupport::ChildProcess::Run({"chrt", "-p", std::to_string(worker)}, &output);
            return output.find("SCHED_FIFO") != std::string::npos;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(50)))
        << output;
    receiver.Stop();
}

TEST(DanteLinkRealtimeTest, WithoutRootTheWarningIsPrintedAndThePolicyStays)
{
    if (geteuid() != 0) {
        // Root is needed here too, since only root can drop the child to another user.
        GTEST_SKIP() << "needs root: the child drops to an unprivileged user";
    }
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child is forked from a process that may run other threads, so until the call under test
    // it uses only calls that are safe after fork.
    if (child == 0) {
        // Only async-signal-safe calls until the function under test.
        (void)dup2(pipeFds[1], STDERR_FILENO);
        // The group goes first, because once the user id is dropped the process may no longer
        // change its group. If either drop fails, the child exits with status 2.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        setDantePriority("AudioReceiveThread");
        (void)fflush(stderr);
        // Exit status 0 means the policy stayed SCHED_OTHER, and 3 means it changed.
        _exit(sched_getscheduler(0) == SCHED_OTHER ? 0 : 3);
    }
    // Closing the parent's write end lets the read loop end at EOF once the child exits.
    close(pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The whole of stderr must be exactly this one warning line.
    EXPECT_EQ("WARNING: AudioReceiveThread has not been run as root so thread priority will not be changed to "
              "realtime.\n",
              text);
}

} // namespace DanteLinkRealtimeTestFile
