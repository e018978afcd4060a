/*
 * Builds and removes a pair of network namespaces by running ip as a child, and runs other
 * programs inside either namespace through ChildProcess::Spawn, given the namespace file opened
 * from /run/netns. The constructor first deletes namespaces left by dead processes, then names the
 * pair from the tag, the process id and a counter, creates it, and optionally moves the calling
 * thread into the unit's side. Any failed step removes what was made and leaves a reason. Programs
 * started in the peer stay in m_Started until waited for. The destructor stops them before Remove
 * moves the thread back and deletes both namespaces.
 */
#include "support/NetnsPair.h"

#include "support/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {

namespace {

constexpr char NETNS_DIR[] = "/run/netns";
constexpr char NAME_PREFIX[] = "sw-";

// Atomic, so pairs made on different threads of one process still get distinct numbers.
std::atomic<unsigned> g_Sequence{0};

// Enters the namespace (when named) in the child; the child's standard output and error go to
// outFd.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& netns, int outFd)
{
    int nsFd = -1;
    // An empty name leaves nsFd at -1; this is how RunIn("", ...) runs the ip commands.
    if (!netns.empty()) {
        nsFd = ::open((std::string(NETNS_DIR) + "/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) {
            return -1;
        }
    }
    const pid_t pid = ChildProcess::Spawn(argv, outFd, nsFd);
    // The parent's copy of the descriptor is closed after the spawn, whether or not the spawn
    // worked.
    if (nsFd >= 0) {
        ::close(nsFd);
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other error gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return ChildProcess::StatusOf(status);
}

int RunIn(const std::string& netns, const std::vector<std::string>& argv, std::string* output)
{
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of other children spawned meanwhile, so the read end sees end
    // of file once this child's copies close.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = Spawn(argv, netns, pipeFds[1]);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // All output is read before waiting, so a child with much output does not block on a full
    // pipe. The loop ends only at end of file or a read error other than EINTR.
    while ((n = ::read(pipeFds[0], buffer, sizeof(buffer))) != 0) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (output) {
        *output = text;
    }
    return Wait(pid);
}

bool ProcessIsGone(const std::string& pidText)
{
    char* end = nullptr;
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    // A process counts as gone only when the text is a whole positive number and kill(pid, 0)
    // fails with ESRCH. EPERM counts as alive, and text such as "12a" or "0" is never gone.
    return end && *end == '\0' && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Namespaces named "sw-<tag>-<pid>-<n>-<u|p>" whose process has died (a crashed test).
void RemoveStaleNamespaces()
{
    DIR* dir = ::opendir(NETNS_DIR);
    if (!dir) {
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(NAME_PREFIX, 0) != 0) {
            continue;
        }
        std::vector<std::string> parts;
        std::stringstream ss(name);
        std::string part;
        // Splitting "sw-test-4242-3-u" on '-' gives sw, test, 4242, 3, u: five parts, with the pid
        // at index 2. A tag containing '-' gives more parts, and that entry is left alone.
        while (std::getline(ss, part, '-')) {
            parts.push_back(part);
        }
        if (parts.size() == 5 && ProcessIsGone(parts[2])) {
            stale.push_back(name);
        }
    }
    ::closedir(dir);
    // Names are collected first and deleted after closedir, so the directory does not change while
    // it is read.
    for (const auto& name : stale) {
        (void)RunIn("", {"ip", "netns", "del", name}, nullptr);
    }
}

} // namespace

NetnsPair::NetnsPair() : NetnsPair(Options_t()) {}

NetnsPair::NetnsPair(const Options_t& options)
{
    if (::geteuid() != 0) {
        m_SkipReason = "network namespaces need root (CAP_SYS_ADMIN and CAP_NET_ADMIN)";
        return;
    }
    if (ChildProcess::FindProgram("ip").empty()) {
        m_SkipReason = "ip (iproute2) is not installed";
        return;
    }
    RemoveStaleNamespaces();
    // For tag "test", pid 4242 and the process's third pair, the names are "sw-test-4242-2-u" and
    // "sw-test-4242-2-p", because the counter starts at 0.
    const std::string base = NAME_PREFIX + options.tag + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_Sequence++);
    m_UnitNs = base + "-u";
    m_PeerNs = base + "-p";
    // Create stops at the first failing ip call; Remove then deletes whichever of the two
    // namespaces exists.
    if (!Create(options)) {
        Remove();
        return;
    }
    if (options.moveCallingThread && !MoveThread()) {
        Remove();
        return;
    }
    m_Up = true;
}

// setns acts on the calling thread only: the rest of the test process stays where it was.
bool NetnsPair::MoveThread()
{
    // The thread's namespace is kept open so Remove can move it back. /proc/thread-self names this
    // thread's namespace, not the main thread's.
    m_OriginalNs = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int unitFd = ::open((std::string(NETNS_DIR) + "/" + m_UnitNs).c_str(), O_RDONLY | O_CLOEXEC);
    const bool moved = m_OriginalNs >= 0 && unitFd >= 0 && ::setns(unitFd, CLONE_NEWNET) == 0;
    // errno is copied at once, before close can change it.
    const int error = errno;
    if (unitFd >= 0) {
        ::close(unitFd);
    }
    if (!moved) {
        m_SkipReason = std::string("cannot move the thread into the namespace: ") + std::strerror(error);
    }
    return moved;
}

NetnsPair::~NetnsPair()
{
    // The loop iterates a copy because StopPeer erases from m_Started through WaitForPeer.
    for (pid_t pid : std::vector<pid_t>(m_Started)) {
        (void)StopPeer(pid);
    }
    Remove();
}

bool NetnsPair::Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    // ip runs from the caller's namespace. On failure the joined command and its output become the
    // skip reason, for example "cannot set up the namespaces: ip netns add sw-test-4242-0-u: ...".
    if (RunIn("", argv, &output) == 0) {
        return true;
    }
    std::string line;
    for (const auto& a : argv) {
        line += (line.empty() ? "" : " ") + a;
    }
    m_SkipReason = "cannot set up the namespaces: " + line + ": " + output;
    return false;
}

bool NetnsPair::Create(const Options_t& o)
{
    const std::string& u = m_UnitNs;
    const std::string& p = m_PeerNs;
    // Both namespaces come first. Then the veth pair is made in the unit's namespace, with its
    // other end sent to the peer's. Then loopback goes up on both sides.
    if (!Ip({"netns", "add", u}) || !Ip({"netns", "add", p}) ||
        !Ip({"-n", u, "link", "add", o.unitInterface, "type", "veth", "peer", "name", o.peerInterface, "netns", p}) ||
        !Ip({"-n", u, "link", "set", "lo", "up"}) || !Ip({"-n", p, "link", "set", "lo", "up"})) {
        return false;
    }
    // Each optional setting runs only when given. MACs and addresses are set while the links are
    // still down, before the step below brings them up.
    if ((!o.unitMac.empty() && !Ip({"-n", u, "link", "set", o.unitInterface, "address", o.unitMac})) ||
        (!o.peerMac.empty() && !Ip({"-n", p, "link", "set", o.peerInterface, "address", o.peerMac})) ||
        (!o.unitAddress.empty() && !Ip({"-n", u, "addr", "add", o.unitAddress, "dev", o.unitInterface})) ||
        (!o.peerAddress.empty() && !Ip({"-n", p, "addr", "add", o.peerAddress, "dev", o.peerInterface}))) {
        return false;
    }
    if (!Ip({"-n", u, "link", "set", o.unitInterface, "up"}) || !Ip({"-n", p, "link", "set", o.peerInterface, "up"})) {
        return false;
    }
    for (const auto& n : o.silentNeighbours) {
        // replace rather than add, so a repeated address overwrites the entry instead of failing.
        // nud permanent keeps the entry with no ARP, so packets to it leave with no answer needed.
        if (!Ip({"-n", u, "neigh", "replace", n.address, "lladdr", n.mac, "dev", o.unitInterface, "nud", "permanent"})) {
            return false;
        }
    }
    return true;
}

void NetnsPair::Remove()
{
    // The thread goes back first, while the saved descriptor is still open. Then the descriptor is
    // closed, and -1 marks the thread as not moved.
    if (m_OriginalNs >= 0) {
        (void)::setns(m_OriginalNs, CLONE_NEWNET);
        ::close(m_OriginalNs);
        m_OriginalNs = -1;
    }
    for (const std::string* ns : {&m_UnitNs, &m_PeerNs}) {
        // Only names that exist under /run/netns are deleted. A constructor failure calls Remove
        // and then the destructor calls it again, and the second call runs no ip.
        if (!ns->empty() && ::access((std::string(NETNS_DIR) + "/" + *ns).c_str(), F_OK) == 0) {
            (void)RunIn("", {"ip", "netns", "del", *ns}, nullptr);
        }
    }
    m_Up = false;
}

int NetnsPair::RunInPeer(const std::vector<std::string>& argv, std::string* output) const
{
    // A pair that is not up answers -1, as for a program that could not start.
    return m_Up ? RunIn(m_PeerNs, argv, output) : -1;
}

int NetnsPair::RunInUnit(const std::vector<std::string>& argv, std::string* output) const
{
    return m_Up ? RunIn(m_UnitNs, argv, output) : -1;
}

pid_t NetnsPair::StartInPeer(const std::vector<std::string>& argv, const std::string& outputPath)
{
    if (!m_Up) {
        return -1;
    }
    // The file is truncated, so it holds only this program's output.
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    const pid_t pid = Spawn(argv, m_PeerNs, fd);
    ::close(fd);
    if (pid > 0) {
        // Only children that started are tracked, for StopPeer and the destructor.
        m_Started.push_back(pid);
    }
    return pid;
}

int NetnsPair::WaitForPeer(pid_t pid, int timeoutMs)
{
    // Polls with WNOHANG every 5 ms. The body runs before the deadline test, so a timeout of 0
    // still checks once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Once reaped, the pid is dropped from m_Started so it is never signalled again.
            std::erase(m_Started, pid);
            return ChildProcess::StatusOf(status);
        }
        // Any error but EINTR (ECHILD, for example) also drops the pid and gives -1. When the
        // deadline passes, the pid stays tracked.
        if (done < 0 && errno != EINTR) {
            std::erase(m_Started, pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

bool NetnsPair::WaitForPeerListening(uint16_t port, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // ss -H omits the header line, so any output containing LISTEN means a listening TCP socket on
    // that port in the peer's namespace.
    const std::vector<std::string> argv = {"ss", "-H", "-l", "-t", "-n", "sport = :" + std::to_string(port)};
    do {
        std::string listening;
        if (RunInPeer(argv, &listening) == 0 && listening.find("LISTEN") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int NetnsPair::StopPeer(pid_t pid)
{
    (void)::kill(pid, SIGTERM);
    int status = WaitForPeer(pid, 1000);
    // A result of -1 with the pid still tracked means the one-second wait ran out, so the program
    // gets SIGKILL. A pid dropped after a waitpid error is not signalled.
    if (status < 0 && std::find(m_Started.begin(), m_Started.end(), pid) != m_Started.end()) {
        (void)::kill(pid, SIGKILL);
        // After SIGKILL the wait allows up to five seconds for the exit to be reaped.
        status = WaitForPeer(pid, 5000);
    }
    return status;
}

} // namespace TestSupport
