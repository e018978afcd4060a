/*
 * Opens one blocking TCP connection from a chosen source address in the constructor and gathers
 * every byte received in m_Received. ReadSome is the single read step: it polls for up to the
 * given milliseconds, appends what recv returns, and sets m_Closed at end of stream or on an
 * error. ReadFor, WaitForText and WaitForClose loop over it in 10 ms steps against a deadline. A
 * failed constructor leaves m_Socket at -1, and Send and ReadSome then return false.
 */
#include "support/TcpTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

namespace {

bool Address(const std::string& text, uint16_t port, sockaddr_in& address)
{
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return ::inet_pton(AF_INET, text.c_str(), &address.sin_addr) == 1;
}

} // namespace

TcpTestPeer::TcpTestPeer(const std::string& source, const std::string& destination, uint16_t port)
{
    sockaddr_in local{};
    sockaddr_in remote{};
    // Source port 0 lets the kernel choose; an address that is not dotted IPv4 leaves the peer
    // unconnected.
    if (!Address(source, 0, local) || !Address(destination, port, remote)) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0) {
        ::close(fd);
        return;
    }
    socklen_t size = sizeof(local);
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    // getsockname has filled in the kernel's chosen port, which LocalPort reports.
    m_LocalPort = ntohs(local.sin_port);
    m_Socket = fd;
}

TcpTestPeer::~TcpTestPeer()
{
    Close();
}

void TcpTestPeer::Close()
{
    if (m_Socket >= 0) {
        ::close(m_Socket);
        m_Socket = -1;
    }
}

bool TcpTestPeer::Send(const std::string& bytes)
{
    // True only when send took every byte in one call.
    return m_Socket >= 0 &&
           ::send(m_Socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool TcpTestPeer::ReadSome(int waitMs)
{
    if (m_Socket < 0 || m_Closed) {
        return false;
    }
    pollfd wait{m_Socket, POLLIN, 0};
    // A time-out or a poll error counts as still open with nothing new, so callers go on looping.
    if (::poll(&wait, 1, waitMs) <= 0) {
        return true;
    }
    char buffer[4096];
    const ssize_t count = ::recv(m_Socket, buffer, sizeof(buffer), 0);
    // 0 is the peer's orderly close; an error such as a reset is treated the same way.
    if (count <= 0) {
        m_Closed = true;
        return false;
    }
    m_Received.append(buffer, static_cast<size_t>(count));
    return true;
}

bool TcpTestPeer::ReadFor(std::chrono::milliseconds wait)
{
    return ReadSome(static_cast<int>(wait.count()));
}

bool TcpTestPeer::WaitForText(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_Received.find(text) == std::string::npos) {
        // The text is checked once more after a time-out or a close, because the last read may
        // have brought it.
        if (std::chrono::steady_clock::now() >= deadline || !ReadSome(10)) {
            return m_Received.find(text) != std::string::npos;
        }
    }
    return true;
}

bool TcpTestPeer::WaitForClose(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Loops while the connection stays open. With a 5 s time-out, a peer that closes after 2 s
    // gives true; an unconnected peer gives false, since m_Closed stays unset.
    while (ReadSome(10)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
    return m_Closed;
}

} // namespace TestSupport
