/*
 * Starts scripts/run as a child in its own process group, with a rebuilt environment and stdout
 * and stderr sent to a log file, and stops it by signalling the whole group. Reap keeps the first
 * exit status it collects, so IsRunning, Stop and the destructor all read that one status once the
 * child has been waited for. m_Pid stays -1 when the log file cannot be opened or fork fails, and
 * then every method reports STILL_RUNNING without signalling.
 */
#include "support/RunScriptProcess.h"

#include "support/ChildProcess.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

RunScriptProcess::RunScriptProcess(const std::string& simRoot, const std::string& logPath,
                                   const std::vector<std::string>& arguments)
{
    const std::string script = std::string(SOLLWIND_SOURCE_DIR) + "/scripts/run";
    std::vector<std::string> env = {"SOLLWIND_ROOT=" + simRoot, "SOLLWIND_BUILD=" + std::string(SOLLWIND_BINARY_DIR),
                                    "SOLLWIND_NO_BUILD=1"};
    // Every inherited SOLLWIND_ variable is dropped, so the three set above are the only ones the
    // script sees; everything else passes through.
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "SOLLWIND_", 9) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> envp;
    // The pointers borrow the strings' buffers, which stay alive through execve.
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Opened before fork so the child can dup2 it; the dup2 copies don't carry O_CLOEXEC and stay
    // open in the script.
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    m_Pid = ::fork();
    // In the child; if execve fails, _exit(127) keeps it from running on in the test's code.
    if (m_Pid == 0) {
        ::setpgid(0, 0);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::execve(script.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (m_Pid > 0) {
        // Both sides set the group, so a signal sent right after the fork reaches it.
        (void)::setpgid(m_Pid, m_Pid);
    }
    ::close(fd);
}

RunScriptProcess::~RunScriptProcess()
{
    // The script gets 30 seconds to end on SIGINT before the group is killed and waited for.
    if (m_Pid > 0 && Stop(std::chrono::seconds(30)) == STILL_RUNNING) {
        (void)::kill(-m_Pid, SIGKILL);
        (void)Reap(true);
    }
}

int RunScriptProcess::Reap(bool wait)
{
    // With no child, or a status already collected, no further waitpid is made.
    if (m_Pid <= 0 || m_Status != STILL_RUNNING) {
        return m_Status;
    }
    int status = 0;
    if (::waitpid(m_Pid, &status, wait ? 0 : WNOHANG) == m_Pid) {
        // Per the header, a script ended by a signal gets 128 plus the signal.
        m_Status = ChildProcess::StatusOf(status);
    }
    return m_Status;
}

bool RunScriptProcess::IsRunning()
{
    return m_Pid > 0 && Reap(false) == STILL_RUNNING;
}

int RunScriptProcess::Stop(std::chrono::milliseconds timeout)
{
    if (!IsRunning()) {
        return m_Status;
    }
    (void)::kill(-m_Pid, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 20 ms so the timeout holds; the status may still be STILL_RUNNING at the
    // deadline.
    while (Reap(false) == STILL_RUNNING && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_Status;
}

} // namespace TestSupport
