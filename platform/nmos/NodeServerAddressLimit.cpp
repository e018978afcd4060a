/*
 * Counts the sockets each client address holds, so that the server can turn away a connection past
 * a per-address cap. Opened records a socket under its address key, Closed removes it and drops
 * the address once its set is empty, and Admit is asked about a new connection before it is
 * recorded. Admit probes the TCP state of the recorded sockets only once their number has reached
 * the cap, so sockets the peer has already closed but the server still holds do not count. One
 * mutex guards the table, and an address that yields no key is never counted.
 */
#include "nmos/internal/NodeServerAddressLimit.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Nmos::internal {

namespace {

// The address as a key: IPv4 and an IPv4 peer reached over the dual-stack socket are one address.
std::string Key(const sockaddr* address)
{
    // A null address gives the empty key, which Admit, Opened and Closed treat as "not counted".
    if (address == nullptr) {
        return "";
    }
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof(v4->sin_addr));
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            return std::string(reinterpret_cast<const char*>(&v6.s6_addr[12]), 4);
        }
        // Other IPv6 addresses key on all 16 bytes, so their keys never equal a 4-byte IPv4 key.
        return std::string(reinterpret_cast<const char*>(&v6), sizeof(v6));
    }
    return "";
}

// Neither side has closed the connection yet. A socket whose state cannot be read counts.
bool Established(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof(info);
    // Any state other than established, such as close-wait after the peer's FIN, leaves the socket
    // out of the count.
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state == TCP_ESTABLISHED;
}

} // namespace

NodeServerAddressLimit::NodeServerAddressLimit(unsigned perAddress) : m_PerAddress(perAddress)
{
}

bool NodeServerAddressLimit::Admit(const sockaddr* address)
{
    const std::string key = Key(address);
    if (key.empty()) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Sockets.find(key);
    // Below the cap no probe is needed: with a cap of 16 and 15 recorded sockets, the connection
    // is admitted at once.
    if (it == m_Sockets.end() || it->second.size() < m_PerAddress) {
        return true;
    }
    unsigned open = 0;
    for (int fd : it->second) {
        // Counting stops at the cap: with a cap of 16 and 20 recorded sockets of which 16 are
        // established, the refusal comes at the 16th live one.
        if (Established(fd) && ++open >= m_PerAddress) {
            return false;
        }
    }
    // Reached when enough recorded sockets are half-closed or closed.
    return true;
}

void NodeServerAddressLimit::Opened(int fd, const sockaddr* address)
{
    const std::string key = Key(address);
    // Nothing is recorded for a negative descriptor or an uncounted address.
    if (key.empty() || fd < 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Sockets[key].insert(fd);
}

void NodeServerAddressLimit::Closed(int fd, const sockaddr* address)
{
    // An address that was never recorded, the empty key included, is not in the map, so Closed
    // does nothing for it.
    const std::string key = Key(address);
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Sockets.find(key);
    if (it == m_Sockets.end()) {
        return;
    }
    it->second.erase(fd);
    if (it->second.empty()) {
        // Dropping the empty set keeps the map to addresses that hold sockets now, not to every
        // client seen.
        m_Sockets.erase(it);
    }
}

} // namespace Nmos::internal
