/*
 * Stands in for the multicast membership calls with one socket number, a set of joined "interface
 * group" targets and a text trace of every call, all under one mutex. Each request goes through
 * Record, which decides success from the socket's state and from failures queued by FailNext,
 * appends the trace line and sets errno. Join, leave and source-filter calls then check and update
 * the joined set. A duplicate join is refused, as is a leave or filter of a group not joined.
 * Closing the socket drops every membership.
 */
#include "support/FakeMulticastMembership.h"

#include "xp/CClock.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>

namespace TestSupport {

namespace {

// The version file takes no socket.
constexpr int NO_SOCKET = -2;

// Reads the layouts the kernel reads, from the bytes: family (16 bits) at 0, address (network
// order) at 4 of an IPv4 socket address.
std::string AddressAt(const uint8_t* socketAddress)
{
    // The family is copied in host order. The address bytes are in network order, so printing them
    // one by one gives the dotted form: bytes c0 a8 01 64 give 192.168.1.100. Any other family
    // shows as family<n>.
    uint16_t family = 0;
    std::memcpy(&family, socketAddress, sizeof(family));
    if (family != AF_INET) {
        return "family" + std::to_string(family);
    }
    const uint8_t* a = socketAddress + 4;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

} // namespace

void FakeMulticastMembership::AddInterface(const std::string& name, unsigned index)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Interfaces.emplace_back(name, index);
}

void FakeMulticastMembership::FailOpen()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_FailOpen = true;
}

void FakeMulticastMembership::FailNext(const std::string& kind, int error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Failures.emplace_back(kind, error);
}

std::vector<std::string> FakeMulticastMembership::Trace() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Trace;
}

void FakeMulticastMembership::ClearTrace()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Trace.clear();
    m_RequestTimes.clear();
}

std::set<std::string> FakeMulticastMembership::Joined() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Joined;
}

std::vector<uint8_t> FakeMulticastMembership::LastGroupRequest() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastRequest;
}

std::vector<uint64_t> FakeMulticastMembership::RequestTimes() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_RequestTimes;
}

bool FakeMulticastMembership::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Open;
}

int FakeMulticastMembership::OpenSocket()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // FailOpen affects only the next open.
    if (m_FailOpen) {
        m_FailOpen = false;
        m_Trace.push_back("open failed");
        errno = EMFILE;
        return -1;
    }
    m_Trace.push_back("open");
    m_Open = true;
    return SOCKET;
}

void FakeMulticastMembership::CloseSocket(int socket)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A socket other than SOCKET is traced with its number and changes nothing.
    m_Trace.push_back(socket == SOCKET ? "close" : "close " + std::to_string(socket));
    if (socket == SOCKET) {
        // The kernel drops the socket's memberships with it.
        m_Open = false;
        m_Joined.clear();
    }
}

std::string FakeMulticastMembership::NameOf(unsigned index) const
{
    // Called with m_Lock already held by the caller, so it takes no lock itself. Unknown indexes
    // show as if<index>.
    for (const auto& [name, i] : m_Interfaces) {
        if (i == index) {
            return name;
        }
    }
    return "if" + std::to_string(index);
}

bool FakeMulticastMembership::Record(const std::string& kind, const std::string& line, int socket)
{
    // A call on a socket other than SOCKET, or on SOCKET while it is closed, fails with EBADF and
    // consumes no queued failure; NO_SOCKET skips the socket check. Otherwise the first queued
    // failure of this kind is used up once. errno is set to 0 on success.
    int error = socket == NO_SOCKET || (socket == SOCKET && m_Open) ? 0 : EBADF;
    for (auto it = m_Failures.begin(); error == 0 && it != m_Failures.end(); ++it) {
        if (it->first == kind) {
            error = it->second;
            m_Failures.erase(it);
            break;
        }
    }
    m_Trace.push_back(error == 0 ? line : line + " failed");
    errno = error;
    return error == 0;
}

int FakeMulticastMembership::SetGroupRequest(int socket, int request, const void* value, socklen_t length)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto* bytes = static_cast<const uint8_t*>(value);
    // The raw request and its time are kept even when the call then fails.
    m_LastRequest.assign(bytes, bytes + length);
    m_RequestTimes.push_back(XP::CClock::NowMs());
    uint32_t index = 0;
    // The interface index is the first 32 bits, and the group's socket address starts at byte 8.
    // At least 16 bytes are therefore needed to read its family and IPv4 address.
    std::memcpy(&index, bytes, sizeof(index));
    const std::string target = NameOf(index) + " " + (length >= 16 ? AddressAt(bytes + 8) : "short");
    const bool join = request == MCAST_JOIN_GROUP;
    const std::string kind = join                           ? "join"
                             : request == MCAST_LEAVE_GROUP ? "leave"
                                                            : "request" + std::to_string(request);
    if (!Record(kind, kind + " " + target, socket)) {
        return -1;
    }
    const bool known = m_Joined.count(target) > 0;
    // Joining a group already joined fails with EADDRINUSE, and leaving one not joined fails with
    // EADDRNOTAVAIL. Record has already traced the line, so "failed" is appended to it.
    if (join == known) {
        m_Trace.back() += " failed";
        errno = join ? EADDRINUSE : EADDRNOTAVAIL;
        return -1;
    }
    if (join) {
        m_Joined.insert(target);
    } else {
        m_Joined.erase(target);
    }
    return 0;
}

int FakeMulticastMembership::SetSourceFilter(int socket, uint32_t interfaceIndex, const sockaddr* group,
                                             socklen_t groupLength, uint32_t mode, uint32_t count,
                                             const sockaddr_storage* sources)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const std::string target =
        NameOf(interfaceIndex) + " " +
        (groupLength >= sizeof(sockaddr_in) ? AddressAt(reinterpret_cast<const uint8_t*>(group)) : "short");
    std::string list;
    // A null sources pointer gives an empty list, whatever count says.
    for (uint32_t i = 0; i < count && sources; ++i) {
        list += (i ? "," : "") + AddressAt(reinterpret_cast<const uint8_t*>(&sources[i]));
    }
    const std::string modeText = mode == MCAST_INCLUDE   ? "include"
                                 : mode == MCAST_EXCLUDE ? "exclude"
                                                         : "mode" + std::to_string(mode);
    if (!Record("filter", "filter " + target + " " + modeText + " {" + list + "}", socket)) {
        return -1;
    }
    // Filtering a group not joined fails. An include filter with no sources ends the membership,
    // while an empty exclude filter keeps it.
    if (m_Joined.count(target) == 0) {
        m_Trace.back() += " failed";
        errno = EADDRNOTAVAIL;
        return -1;
    }
    if (mode == MCAST_INCLUDE && count == 0) {
        m_Joined.erase(target);
    }
    return 0;
}

unsigned FakeMulticastMembership::InterfaceIndex(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& [known, index] : m_Interfaces) {
        if (known == name) {
            return index;
        }
    }
    // Returns 0 for a name that was never added.
    return 0;
}

bool FakeMulticastMembership::WriteIgmpVersion(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // One trailing newline is stripped for the trace and its absence is noted, so the trace shows
    // whether the text ended the line. Only a queued "version" failure can make this fail.
    std::string shown = text;
    if (!shown.empty() && shown.back() == '\n') {
        shown.pop_back();
    }
    return Record("version", "version " + shown + (!text.empty() && text.back() == '\n' ? "" : " (no newline)"),
                  NO_SOCKET);
}

} // namespace TestSupport
