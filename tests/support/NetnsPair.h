#pragma once
// Two network namespaces for one test, joined by a veth pair: the unit's side (the calling
// thread is moved into it, and threads it starts later are born there) and a peer side where
// the test runs independent programs (ptp4l, socat, ping, tshark, ...) by argument vector.
// Both get lo up; the unit's side may hold static neighbours that never answer, so traffic to
// them leaves without ARP. Names carry the test process's pid, so parallel test processes never
// collide, and namespaces left by a process that died are removed by the next one. Everything
// (programs started in the peer, both namespaces, the thread's namespace) is undone in the
// destructor, which runs after a failed assertion too. Creating namespaces needs root; without
// it IsUp() is false and SkipReason() says why:
//
//   TestSupport::NetnsPair::Options_t options;
//   options.unitAddress = "192.168.50.1/24";
//   TestSupport::NetnsPair net(options);
//   if (!net.IsUp()) GTEST_SKIP() << net.SkipReason();
//
// Construct and destroy it on the same thread; not for use from several threads at once.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

class NetnsPair {
public:
    struct Neighbour_t {
        std::string address; // IPv4 or IPv6
        std::string mac;     // "02:00:00:00:00:99"
    };

    struct Options_t {
        std::string tag = "test"; // [a-z0-9], up to 8 characters, part of the namespace names
        std::string unitInterface = "eth0";
        std::string unitAddress = "10.77.0.1/24"; // with prefix length; empty: none
        std::string unitMac;                      // empty: the kernel's choice
        std::string peerInterface = "peer0";
        std::string peerAddress = "10.77.0.2/24";
        std::string peerMac;
        std::vector<Neighbour_t> silentNeighbours; // static entries on the unit's side
        bool moveCallingThread = true;
    };

    NetnsPair();
    explicit NetnsPair(const Options_t& options);
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool IsUp() const { return m_Up; }
    // Why the pair is not up; empty when it is.
    const std::string& SkipReason() const { return m_SkipReason; }
    // Names for `ip netns exec` and `ip -n`.
    const std::string& UnitNamespace() const { return m_UnitNs; }
    const std::string& PeerNamespace() const { return m_PeerNs; }

    // Runs the program in the peer's (or the unit's) namespace and waits: its exit status,
    // 128 + signal when killed, -1 when it could not be started. output receives its standard
    // output and error.
    int RunInPeer(const std::vector<std::string>& argv, std::string* output = nullptr) const;
    int RunInUnit(const std::vector<std::string>& argv, std::string* output = nullptr) const;
    // Starts the program in the peer's namespace without waiting, its standard output and error
    // going to outputPath (created or truncated). -1 when it could not be started. It is
    // stopped (SIGTERM, then SIGKILL) at the latest by the destructor.
    pid_t StartInPeer(const std::vector<std::string>& argv, const std::string& outputPath);
    // Waits up to timeoutMs for a started program: its exit status as RunInPeer, or -1 when it
    // is still running (it then keeps running).
    int WaitForPeer(pid_t pid, int timeoutMs);
    // Waits up to timeoutMs until a TCP socket listens on the port in the peer's namespace, so a
    // test does not race a peer program it just started.
    bool WaitForPeerListening(uint16_t port, int timeoutMs = 10000) const;
    // Stops a started program (SIGTERM, SIGKILL after a second) and returns its status.
    int StopPeer(pid_t pid);

private:
    bool Create(const Options_t& options);
    bool MoveThread();
    bool Ip(const std::vector<std::string>& args);
    void Remove();

    std::string m_UnitNs;
    std::string m_PeerNs;
    std::string m_SkipReason;
    bool m_Up = false;
    int m_OriginalNs = -1; // the calling thread's namespace, while it is moved
    std::vector<pid_t> m_Started;
};

} // namespace TestSupport
