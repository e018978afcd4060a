/*
 * Starts host programs by fork and execv with their output on a file descriptor, and tracks one
 * child per object. The constructor opens the output file and hands it to Spawn, which resolves
 * the program through FindProgram. Wait polls waitpid and keeps the final status, Stop escalates
 * from SIGTERM to SIGKILL through Wait, and Run wraps both around a temporary file it reads back.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {

int ChildProcess::StatusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    // The exit code as is, or 128 plus the signal number for a killed child, so SIGTERM (15) gives
    // 143. Anything else gives -1.
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : -1;
}

// Everything the child needs is prepared before the fork: after it, only async-signal-safe
// calls until exec.
pid_t ChildProcess::Spawn(const std::vector<std::string>& argv, int outFd, int netnsFd)
{
    // The lookup allocates, so it runs before the fork. An empty argv or an unknown program starts
    // nothing.
    const std::string path = argv.empty() ? std::string() : FindProgram(argv[0]);
    if (path.empty()) {
        return -1;
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        // The child inherits the test's signal mask, which execv would keep, so it is cleared for
        // the program.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (netnsFd >= 0 && ::setns(netnsFd, CLONE_NEWNET) != 0) {
            ::_exit(126);
        }
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(outFd, STDERR_FILENO);
        ::execv(path.c_str(), args.data());
        ::_exit(127);
    }
    return pid;
}

std::string ChildProcess::FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    const char* pathEnv = std::getenv("PATH");
    // /usr/sbin and /sbin are searched after PATH even when PATH lacks them. Relative and empty
    // entries are skipped.
    std::stringstream dirs(std::string(pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin") + ":/usr/sbin:/sbin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && dir.front() == '/' && ::access((dir + "/" + name).c_str(), X_OK) == 0) {
            return dir + "/" + name;
        }
    }
    return std::string();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath)
{
    const std::string out = outputPath.empty() ? "/dev/null" : outputPath;
    // O_CLOEXEC keeps this descriptor out of other children, while the copies dup2 makes in the
    // child drop the flag and survive execv. On failure m_Pid stays -1, so IsStarted is false.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    m_Pid = Spawn(argv, fd);
    ::close(fd);
}

ChildProcess::~ChildProcess()
{
    (void)Stop();
}

int ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (m_Pid <= 0 || m_Status != STILL_RUNNING) {
        return m_Status;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Polls without blocking every 5 ms until the deadline, so a zero timeout checks once. A
        // waitpid error other than EINTR reports the child as still running.
        const pid_t done = ::waitpid(m_Pid, &status, WNOHANG);
        if (done == m_Pid) {
            m_Status = StatusOf(status);
            return m_Status;
        }
        if (done < 0 && errno != EINTR) {
            return STILL_RUNNING;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return STILL_RUNNING;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ChildProcess::Stop()
{
    if (m_Pid <= 0 || Wait() != STILL_RUNNING) {
        return m_Status;
    }
    (void)::kill(m_Pid, SIGTERM);
    if (Wait(std::chrono::seconds(1)) == STILL_RUNNING) {
        (void)::kill(m_Pid, SIGKILL);
        (void)Wait(std::chrono::seconds(5));
    }
    return m_Status;
}

int ChildProcess::Run(const std::vector<std::string>& argv, std::string* output, std::chrono::milliseconds timeout)
{
    char path[] = "/tmp/sw-child-XXXXXX";
    // The file is closed at once because the constructor reopens it by path and truncates it.
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return -1;
    }
    ::close(fd);
    int status = -1;
    {
        ChildProcess child(argv, path);
        if (child.IsStarted()) {
            status = child.Wait(timeout);
            if (status == STILL_RUNNING) {
                status = child.Stop();
            }
        }
    }
    // The child object was destroyed at the end of the block, so the program has ended or been
    // stopped before its output is read.
    if (output) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    ::unlink(path);
    return status;
}

} // namespace TestSupport
