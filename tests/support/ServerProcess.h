#pragma once
// The built sollwind-server started as a process on a simulated root, for tests of the whole
// program. Where the test may make network namespaces (root, or unprivileged user namespaces)
// the server gets a network of its own, as scripts/run gives it (lo and eth0-eth2 with the
// root's MACs and addresses), so nothing it sends leaves through the machine's interfaces; the
// namespace ends with the process. Standard output and error go to a log file. The destructor
// kills a server still running. One thread uses an object.
#include <string>
#include <sys/types.h>

namespace TestSupport {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the server on the root, logging to logPath; false when it could not be forked.
    bool Start(const std::string& simRoot, const std::string& logPath);
    pid_t Pid() const { return m_Pid; }
    // True when the server was started in a network namespace of its own.
    bool HasOwnNetwork() const { return m_OwnNetwork; }
    // Sends a signal; false when there is no process.
    bool Signal(int signal) const;
    // Waits for the process to end: the raw wait status, or -1 on error.
    int Wait();

private:
    pid_t m_Pid = -1;
    bool m_OwnNetwork = false;
};

} // namespace TestSupport
