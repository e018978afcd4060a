#pragma once
// A host program run by a test with an argument vector (never a shell): started in the
// background with its standard output and error going to a file, or run to its end with the
// output captured. A program name without '/' is looked up in PATH, then /usr/sbin and /sbin.
// A started program still running is stopped by the destructor (SIGTERM, SIGKILL after a
// second), which runs after a failed assertion too:
//
//   TestSupport::ChildProcess server({"hostapd", conf}, dir + "/hostapd.log");
//   ASSERT_TRUE(server.IsStarted());
//   int status = TestSupport::ChildProcess::Run({"eapol_test", "-c", conf}, &output);
//
// Use one object from one thread.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

class ChildProcess {
public:
    static constexpr int STILL_RUNNING = -1;

    // outputPath: created or truncated; empty sends the output to /dev/null.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool IsStarted() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    // Waits up to timeout for the program to end: its exit status, 128 + signal when killed,
    // STILL_RUNNING when it has not ended (it keeps running). Once ended, the status is kept.
    int Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // SIGTERM, SIGKILL when it has not ended a second later; its status.
    int Stop();

    // Runs the program to its end (killed after timeout): its status as Wait, -1 when it could
    // not be started. output receives its standard output and error.
    static int Run(const std::vector<std::string>& argv, std::string* output = nullptr,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The file a name runs as; empty when none is found.
    static std::string FindProgram(const std::string& name);
    // The fork and exec under the constructor and Run, for helpers that keep their own children: starts
    // the program with its standard output and error going to outFd, first entering the network
    // namespace netnsFd refers to when it is >= 0 (a child that cannot ends with 126). Its pid,
    // which the caller waits for; -1 when it could not be started.
    static pid_t Spawn(const std::vector<std::string>& argv, int outFd, int netnsFd = -1);
    // A status from waitpid as Wait reports it.
    static int StatusOf(int waitStatus);

private:
    pid_t m_Pid = -1;
    int m_Status = STILL_RUNNING;
};

} // namespace TestSupport
