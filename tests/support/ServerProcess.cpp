/*
 * Starts the built server as a child process and owns that child's pid until Wait reaps it. Start
 * first probes namespace support in a throwaway child, then builds the environment, argument
 * strings and log descriptor before forking; the child redirects its output, unshares and execs
 * either the run script or the server itself. Signal and Wait act on m_Pid, and Wait sets it to
 * -1, so the destructor kills and reaps only a child not yet waited for.
 */
#include "support/ServerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace TestSupport {

namespace {

// Whether this process may make a network namespace: a trial in a child that does just that.
bool CanMakeNetwork(bool& asUser)
{
    // Tries a plain network namespace first, then one paired with a user namespace; asUser reports
    // which one worked. The trial runs in a child so the test process itself never changes
    // namespaces.
    for (const bool user : {false, true}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(::unshare(CLONE_NEWNET | (user ? CLONE_NEWUSER : 0)) == 0 ? 0 : 1);
        }
        int status = 0;
        // A failed fork (pid < 0) or a child exiting nonzero falls through to the next attempt.
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            asUser = user;
            return true;
        }
    }
    return false;
}

// In the child: a user namespace maps the caller to root inside it, so ip may configure links.
bool WriteFile(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t length = static_cast<ssize_t>(std::strlen(text));
    // A short write counts as failure.
    const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
    ::close(fd);
    return written;
}

} // namespace

ServerProcess::~ServerProcess()
{
    if (m_Pid > 0) {
        (void)::kill(m_Pid, SIGKILL);
        (void)Wait();
    }
}

bool ServerProcess::Start(const std::string& simRoot, const std::string& logPath)
{
    bool asUser = false;
    // The probe result is stored before the fork; the child reads m_OwnNetwork from its own copy.
    m_OwnNetwork = CanMakeNetwork(asUser);
    // Everything the child needs is made before the fork: the process has threads.
    const std::string binaryDir = SOLLWIND_BINARY_DIR;
    // SOLLWIND_ROOT and SOLLWIND_BUILD come first, and every inherited SOLLWIND_ variable is
    // dropped, so the child cannot pick up a caller's root instead of simRoot.
    std::vector<std::string> env = {"SOLLWIND_ROOT=" + simRoot, "SOLLWIND_BUILD=" + binaryDir};
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "SOLLWIND_", 9) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        // envp points into the strings of env, which stays alive in this frame until the child
        // execs.
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string script = SOLLWIND_SOURCE_DIR;
    script += "/scripts/run";
    const std::string server = binaryDir + "/sollwind-server";
    // Maps the caller's uid to 0 inside the new user namespace, one id wide: uid 1000 gives "0
    // 1000 1".
    const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
    // O_CLOEXEC closes this original at exec, leaving only the dup2 copies on 1 and 2; the parent
    // closes its copy after the fork.
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        return false;
    }
    m_Pid = ::fork();
    if (m_Pid == 0) {
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        bool own = m_OwnNetwork && ::unshare(CLONE_NEWNET | (asUser ? CLONE_NEWUSER : 0)) == 0;
        if (own && asUser) {
            // setgroups must be set to deny before an unprivileged process may write gid_map.
            own = WriteFile("/proc/self/setgroups", "deny") && WriteFile("/proc/self/uid_map", uidMap.c_str()) &&
                  WriteFile("/proc/self/gid_map", gidMap.c_str());
        }
        if (own) {
            char* const argv[] = {const_cast<char*>("run"), const_cast<char*>("--inside-netns"), nullptr};
            ::execve(script.c_str(), argv, envp.data());
        } else {
            char* const argv[] = {const_cast<char*>("sollwind-server"), const_cast<char*>("--foreground"), nullptr};
            ::execve(server.c_str(), argv, envp.data());
        }
        ::_exit(127);
    }
    ::close(logFd);
    // False only when the fork failed; the log descriptor is closed either way.
    return m_Pid > 0;
}

bool ServerProcess::Signal(int signal) const
{
    return m_Pid > 0 && ::kill(m_Pid, signal) == 0;
}

int ServerProcess::Wait()
{
    if (m_Pid <= 0) {
        return -1;
    }
    int status = 0;
    // Retries only on EINTR; any other waitpid error forgets the pid so that later calls return -1
    // at once.
    while (::waitpid(m_Pid, &status, 0) < 0) {
        if (errno != EINTR) {
            m_Pid = -1;
            return -1;
        }
    }
    m_Pid = -1;
    return status;
}

} // namespace TestSupport
