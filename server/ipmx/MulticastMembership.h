#pragma once
// The one seam through which the IPMX receivers reach the kernel's multicast membership: a UDP
// socket that holds group memberships and source filters (it carries no traffic), the group
// requests and source filters set on it, interface indexes by name, and the file that forces the
// IGMP version on every interface. Kernel() gives the real calls; tests hand the receiver a
// recording fake (tests/support/FakeMulticastMembership) so that outside a namespace of their
// own nothing joins a group on a real interface. Any thread may call it; it keeps no state.
//
// Failures follow the kernel's form: -1 (false) with errno set, so callers log errno's text.
#include <cstdint>
#include <string>
#include <sys/socket.h>

class MulticastMembership {
public:
    // Resolved through the device root like every path.
    static constexpr const char* IGMP_VERSION_FILE = "/proc/sys/net/ipv4/conf/all/force_igmp_version";

    virtual ~MulticastMembership() = default;

    // An IPv4 datagram socket's descriptor; -1 when none could be opened.
    virtual int OpenSocket() = 0;
    virtual void CloseSocket(int socket) = 0;
    // setsockopt(socket, IPPROTO_IP, request, value, length): 0, or -1.
    virtual int SetGroupRequest(int socket, int request, const void* value, socklen_t length) = 0;
    // setsourcefilter with the same arguments: 0, or -1.
    virtual int SetSourceFilter(int socket, uint32_t interfaceIndex, const sockaddr* group, socklen_t groupLength,
                                uint32_t mode, uint32_t count, const sockaddr_storage* sources) = 0;
    // The interface's index; 0 when no interface has that name.
    virtual unsigned InterfaceIndex(const std::string& name) = 0;
    // Writes the text into IGMP_VERSION_FILE; false when it cannot be opened or written.
    virtual bool WriteIgmpVersion(const std::string& text) = 0;

    // The kernel's calls.
    static MulticastMembership& Kernel();
    // The implementation in use: the installed one, else the kernel's. Receivers built by the
    // controllers take this one, so that tests of a whole controller join nothing on the host.
    static MulticastMembership& Get();
    // Test use only: installs an implementation (nullptr restores the kernel's) and returns the
    // one installed before. The caller keeps ownership.
    static MulticastMembership* Install(MulticastMembership* membership);
};
