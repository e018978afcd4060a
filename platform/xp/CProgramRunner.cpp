/*
 * Runs external programs by fork and execv, after resolving the name through PATH on the real root
 * or through fixed directories under a simulated DeviceRoot. A close-on-exec pipe tells the parent
 * whether exec failed, and a second optional pipe captures standard output. Run returns the exit
 * status, 128 plus the signal number, or NOT_STARTED; a CStopper shared with another thread can
 * kill the children it tracks, which needs Starting before each fork, Started after it and Ended
 * before the child is reaped. RunInBackground double-forks so the program outlives the call
 * unsupervised.
 */
#include "xp/CProgramRunner.h"

#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace XP {
namespace {

log4cpp::Category& RunnerLog()
{
    return log4cpp::Category::getInstance("sw.xp.programrunner");
}

bool IsExecutable(const std::string& path)
{
    struct stat st{};
    // stat follows symlinks, so a link to an executable regular file qualifies.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The argument vector execv takes, pointing into argv; made before fork, since the child of a
// threaded process may only make async-signal-safe calls: an allocation there can wait forever
// on a lock another thread held at the fork.
std::vector<char*> ExecArguments(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // execv needs the vector ended by a null pointer.
    args.push_back(nullptr);
    return args;
}

// In the child: default signal handling and an empty mask (the daemon blocks its stop
// signals, and a script must still be stoppable), then exec. Reports errno on the pipe.
[[noreturn]] void ExecChild(const char* path, char* const* args, int errorFd, int outFd)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec while caught ones are reset, so SIGPIPE is set
    // back to default explicitly.
    signal(SIGPIPE, SIG_DFL);
    // The duplicate made by dup2 lacks close-on-exec, so the pipe survives exec as standard
    // output.
    if (outFd >= 0) {
        ::dup2(outFd, STDOUT_FILENO);
        ::close(outFd);
    }
    ::execv(path, args);
    // execv returns only on failure; _exit skips atexit handlers and stdio buffers copied from the
    // parent.
    const int error = errno;
    [[maybe_unused]] ssize_t w = ::write(errorFd, &error, sizeof(error));
    ::_exit(127);
}

// Reads the exec-error pipe: 0 when exec succeeded (the pipe closed on exec).
int ReadExecError(int fd)
{
    int error = 0;
    ssize_t n = 0;
    do {
        n = ::read(fd, &error, sizeof(error));
    } while (n < 0 && errno == EINTR);
    // A short read is treated like end of file, that is, success.
    return n == sizeof(error) ? error : 0;
}

bool HasParentStep(const std::string& path)
{
    // True for "..", "../x", "a/../b" and "a/.."; false for "..x" or "a..b".
    return path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos ||
           (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
}

// A simulated root runs only its own files: a relative path with a directory part would name
// a host file, and so would a path that climbs out of the root, so both are refused.
std::string ResolveUnderRoot(const std::string& program)
{
    if (HasParentStep(program)) {
        return "";
    }
    // ResolveProgram has already rejected an empty name, so front() is safe here.
    if (program.front() == '/') {
        const std::string underRoot = DeviceRoot::Resolve(program);
        return IsExecutable(underRoot) ? underRoot : "";
    }
    if (program.find('/') != std::string::npos) {
        return "";
    }
    // Each directory is mapped under the root; the first executable match wins.
    for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string candidate = DeviceRoot::Resolve(std::string(dir) + "/" + program);
        if (IsExecutable(candidate)) {
            return candidate;
        }
    }
    return "";
}

std::string Describe(const std::vector<std::string>& argv)
{
    std::ostringstream ss;
    for (size_t i = 0; i < argv.size(); ++i) {
        // Example: {"ls", "-l"} becomes "[ls] [-l]".
        ss << (i ? " " : "") << '[' << argv[i] << ']';
    }
    return ss.str();
}

void LogNotFound(const char* function, const std::vector<std::string>& argv)
{
    if (DeviceRoot::IsRealRoot()) {
        SW_LOG_AT(RunnerLog(), XP::Log::LEVEL_ERROR, function, "program not found: %s", Describe(argv).c_str());
    } else {
        SW_LOG_AT(RunnerLog(), XP::Log::LEVEL_ERROR, function, "no stand-in for %s under %s", Describe(argv).c_str(),
                  DeviceRoot::Get().c_str());
    }
}

} // namespace

std::string CProgramRunner::ResolveProgram(const std::string& program)
{
    // Empty names resolve to nothing under either root.
    if (program.empty()) {
        return "";
    }
    if (!DeviceRoot::IsRealRoot()) {
        return ResolveUnderRoot(program);
    }
    if (program.find('/') != std::string::npos) {
        return IsExecutable(program) ? program : "";
    }
    const char* pathEnv = std::getenv("PATH");
    // Empty PATH entries are skipped; without PATH a fixed list is searched.
    std::stringstream ss(pathEnv ? pathEnv : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (!dir.empty() && IsExecutable(dir + "/" + program)) {
            return dir + "/" + program;
        }
    }
    return "";
}

void CProgramRunner::CStopper::Stop()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // Marked stopped before the kills so no later Starting succeeds; the wait covers forks already
    // in flight, which Started kills on arrival.
    m_Stopped = true;
    for (const pid_t pid : m_Running) {
        (void)::kill(pid, SIGKILL);
    }
    m_Forked.wait(lock, [this] { return m_Forking == 0; });
}

bool CProgramRunner::CStopper::IsStopped() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Stopped;
}

bool CProgramRunner::CStopper::Starting()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Stopped) {
        return false;
    }
    // Counts the fork in progress so Stop waits for its pid to be recorded.
    ++m_Forking;
    return true;
}

void CProgramRunner::CStopper::Started(pid_t pid)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Decremented even when fork failed, otherwise Stop would wait forever.
        --m_Forking;
        if (pid > 0) {
            (void)m_Running.insert(pid);
            if (m_Stopped) {
                (void)::kill(pid, SIGKILL);
            }
        }
    }
    m_Forked.notify_all();
}

void CProgramRunner::CStopper::Ended(pid_t pid)
{
    // Waits without reaping: until the pid leaves the record, it cannot name another process.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    (void)m_Running.erase(pid);
}

int CProgramRunner::Run(const std::vector<std::string>& argv, std::string* output, CStopper* stopper)
{
    if (argv.empty()) {
        return NOT_STARTED;
    }
    const std::string path = ResolveProgram(argv[0]);
    if (path.empty()) {
        LogNotFound(__func__, argv);
        return NOT_STARTED;
    }
    int errorPipe[2];
    // Both ends close on exec, so the parent reads end of file once exec succeeds.
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return NOT_STARTED;
    }
    int outPipe[2] = {-1, -1};
    if (output && ::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return NOT_STARTED;
    }
    const std::vector<char*> args = ExecArguments(argv);
    // When Starting refuses, no fork happens and Started is skipped, matching the counter it never
    // raised; pid -1 then takes the cleanup path.
    const bool mayStart = !stopper || stopper->Starting();
    const pid_t pid = mayStart ? ::fork() : -1;
    if (pid != 0 && stopper && mayStart) {
        stopper->Started(pid);
    }
    if (pid < 0) {
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        if (output) {
            ::close(outPipe[0]);
            ::close(outPipe[1]);
        }
        return NOT_STARTED;
    }
    if (pid == 0) {
        if (output) {
            ::close(outPipe[0]);
        }
        ExecChild(path.c_str(), args.data(), errorPipe[1], output ? outPipe[1] : -1);
    }
    ::close(errorPipe[1]);
    if (output) {
        ::close(outPipe[1]);
        output->clear();
        char buffer[4096];
        ssize_t n = 0;
        // EINTR retries; other read errors end the capture with what was read so far.
        while ((n = ::read(outPipe[0], buffer, sizeof(buffer))) != 0) {
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            output->append(buffer, static_cast<size_t>(n));
        }
        ::close(outPipe[0]);
    }
    const int execError = ReadExecError(errorPipe[0]);
    ::close(errorPipe[0]);
    if (stopper) {
        // Called before waitpid, while the exited child is still unreaped, so Stop cannot signal a
        // reused pid.
        stopper->Ended(pid);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return NOT_STARTED;
        }
    }
    // Checked only after reaping, so a failed exec leaves no zombie.
    if (execError != 0) {
        RunnerLog().error("%s()%d: cannot start %s: errno %d", __func__, __LINE__, Describe(argv).c_str(), execError);
        return NOT_STARTED;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        // A child killed by Stop returns 128 + 9 = 137.
        return 128 + WTERMSIG(status);
    }
    return NOT_STARTED;
}

bool CProgramRunner::RunInBackground(const std::vector<std::string>& argv)
{
    if (argv.empty()) {
        return false;
    }
    const std::string path = ResolveProgram(argv[0]);
    if (path.empty()) {
        LogNotFound(__func__, argv);
        return false;
    }
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return false;
    }
    const std::vector<char*> args = ExecArguments(argv);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return false;
    }
    if (pid == 0) {
        // The intermediate child exits at once so the program is re-parented and never
        // left as a zombie of this process.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        ExecChild(path.c_str(), args.data(), errorPipe[1], -1);
    }
    ::close(errorPipe[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The program holds the write end until exec, so this read returns only after exec succeeded
    // or reported its errno.
    const int execError = ReadExecError(errorPipe[0]);
    ::close(errorPipe[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || execError != 0) {
        RunnerLog().error("%s()%d: cannot start %s", __func__, __LINE__, Describe(argv).c_str());
        return false;
    }
    return true;
}

} // namespace XP
