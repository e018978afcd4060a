#pragma once
// The recording fake of the multicast membership seam (ipmx/MulticastMembership.h): decodes
// every group request and source filter from the bytes the kernel would read, keeps the groups
// joined per interface as the kernel does (a join of a joined group and a leave of one not
// joined fail; an include filter without sources leaves), and records everything in order,
// with the virtual-clock time of each group request, as readable lines:
//
//   TestSupport::FakeMulticastMembership igmp;
//   igmp.AddInterface("eth0", 2);
//   ... EXPECT_EQ(igmp.Trace(), (std::vector<std::string>{"join eth0 239.192.1.1", "filter eth0 239.192.1.1 exclude
//   {}"}));
//
// Unknown interface names have index 0; a socket of -1 fails every call with EBADF. Safe to use
// from several threads.
#include "ipmx/MulticastMembership.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

class FakeMulticastMembership : public MulticastMembership {
public:
    static constexpr int SOCKET = 7;

    void AddInterface(const std::string& name, unsigned index);
    // The next open fails; a later one succeeds again.
    void FailOpen();
    // The next call of the kind ("join", "leave", "filter", "version") fails with the error.
    void FailNext(const std::string& kind, int error);

    // "join <iface> <group>", "leave <iface> <group>", "filter <iface> <group> <include|exclude>
    // {<source>,...}", "version <text without newline>", "open", "close"; failed calls end in
    // " failed".
    std::vector<std::string> Trace() const;
    void ClearTrace();
    // "<iface> <group>" for every group joined now.
    std::set<std::string> Joined() const;
    // The bytes of the last group request, and the times (XP::CClock::NowMs) of every request.
    std::vector<uint8_t> LastGroupRequest() const;
    std::vector<uint64_t> RequestTimes() const;
    bool IsOpen() const;

    int OpenSocket() override;
    void CloseSocket(int socket) override;
    int SetGroupRequest(int socket, int request, const void* value, socklen_t length) override;
    int SetSourceFilter(int socket, uint32_t interfaceIndex, const sockaddr* group, socklen_t groupLength,
                        uint32_t mode, uint32_t count, const sockaddr_storage* sources) override;
    unsigned InterfaceIndex(const std::string& name) override;
    bool WriteIgmpVersion(const std::string& text) override;

private:
    std::string NameOf(unsigned index) const;
    // Records the line; false (errno set) when the call is to fail.
    bool Record(const std::string& kind, const std::string& line, int socket);

    mutable std::mutex m_Lock;
    std::vector<std::pair<std::string, unsigned>> m_Interfaces;
    std::vector<std::string> m_Trace;
    std::set<std::string> m_Joined;
    std::vector<uint8_t> m_LastRequest;
    std::vector<uint64_t> m_RequestTimes;
    std::vector<std::pair<std::string, int>> m_Failures;
    bool m_FailOpen = false;
    bool m_Open = false;
};

// Installs a membership for its lifetime (MulticastMembership::Get) and restores the one before:
// receivers that controllers build in a test reach it instead of the kernel.
class ScopedMembership {
public:
    explicit ScopedMembership(MulticastMembership* membership) : m_Before(MulticastMembership::Install(membership)) {}
    ~ScopedMembership() { (void)MulticastMembership::Install(m_Before); }
    ScopedMembership(const ScopedMembership&) = delete;
    ScopedMembership& operator=(const ScopedMembership&) = delete;

private:
    MulticastMembership* m_Before;
};

} // namespace TestSupport
