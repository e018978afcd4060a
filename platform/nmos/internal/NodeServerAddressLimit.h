#pragma once
// Internal to platform/nmos. How many connections one client address may hold on the node's
// server, counted from the connections themselves rather than from the server's bookkeeping:
// libmicrohttpd forgets a closed connection only when its thread next cleans up, a moment after the
// client has read its answer, so a client that opens a new connection for each request was
// refused while it held far fewer than its share. Here a connection counts while its TCP state is
// established, and stops counting as soon as either side closes it (the client's close, the
// server's after its last answer, or a cut-off at the request deadline).
//
// The server reports each connection it accepts and closes, and asks before it takes a new one;
// every call may come from any server thread, under one lock. A socket is looked at under that
// lock only, and the server reports the close before it closes the socket, so the socket looked at
// is never another's. Two threads taking connections of one address at the same moment may let it
// hold one more than the limit for a while.
#include <map>
#include <mutex>
#include <set>
#include <string>

struct sockaddr;

namespace Nmos::internal {

class NodeServerAddressLimit {
public:
    explicit NodeServerAddressLimit(unsigned perAddress);
    NodeServerAddressLimit(const NodeServerAddressLimit&) = delete;
    NodeServerAddressLimit& operator=(const NodeServerAddressLimit&) = delete;

    // True when a new connection from the address may be taken: fewer than the limit of its
    // connections are still open. An address of unknown family is taken.
    bool Admit(const sockaddr* address);
    void Opened(int fd, const sockaddr* address);
    void Closed(int fd, const sockaddr* address);

private:
    const unsigned m_PerAddress;
    std::mutex m_Lock;
    std::map<std::string, std::set<int>> m_Sockets; // by the address's bytes
};

} // namespace Nmos::internal
