/*
 * connectTo builds a connected socket through openConnection, which fills the address, optionally
 * binds an interface and connects with or without a time-out. It then stores the descriptor under
 * m_SocketMtx and starts receiveTask, which passes bytes and the final disconnect to every
 * observer under m_SubscribersMtx. close clears the connected flag, joins the thread and releases
 * the descriptor. m_IsClosed starts true and gates both connectTo and close, so each runs only in
 * its matching state. The destructor calls close and drops its result.
 */
#include "tcp/TcpClient.h"

#include "tcp/fd_wait.h"
#include "tcp/internal/SocketOps.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TcpClient::TcpClient() = default;

TcpClient::~TcpClient()
{
    (void)close();
}

pipe_ret_t TcpClient::connectTo(const std::string& address, int port, uint32_t timeoutSeconds,
                                const std::string& interfaceName)
{
    // A second connection over a live one would drop a running receive thread.
    if (!m_IsClosed) {
        // m_IsClosed stays false after a peer disconnect, so a connection that ended needs close
        // before the next connectTo.
        return pipe_ret_t::failure("client is already connected");
    }
    pipe_ret_t ret;
    // The connect, which can take up to its time-out, runs without m_SocketMtx held.
    const int fd = openConnection(address, port, timeoutSeconds, interfaceName, ret);
    if (fd < 0) {
        return ret;
    }
    {
        // Descriptor and flags change together, so sendMsg never sees "connected" paired with an
        // old descriptor.
        std::lock_guard<std::mutex> lock(m_SocketMtx);
        m_SockFd.set(fd);
        m_IsConnected = true;
        m_IsClosed = false;
    }
    // Started after m_IsConnected is true; the loop would otherwise exit on its first check.
    m_ReceiveTask = std::make_unique<std::thread>(&TcpClient::receiveTask, this);
    return pipe_ret_t::success();
}

int TcpClient::openConnection(const std::string& address, int port, uint32_t timeoutSeconds,
                              const std::string& interfaceName, pipe_ret_t& ret)
{
    // SOCK_CLOEXEC keeps the descriptor out of any program this process later execs.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ret = pipe_ret_t::failure(tcp_internal::errnoText());
        return -1;
    }
    // Writes m_Server, which the connect below reads.
    ret = fillServerAddress(address, port);
    if (ret.isSuccessful() && !interfaceName.empty()) {
        char name[IFNAMSIZ] = {};
        // The zeroed buffer and the copy limit of IFNAMSIZ - 1 keep the name terminated; with
        // IFNAMSIZ 16 at most 15 characters are copied.
        std::strncpy(name, interfaceName.c_str(), IFNAMSIZ - 1);
        if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, sizeof(name)) != 0) {
            ret = pipe_ret_t::failure(tcp_internal::errnoText());
        }
    }
    if (ret.isSuccessful()) {
        ret = timeoutSeconds == 0 ? (::connect(fd, reinterpret_cast<const sockaddr*>(&m_Server), sizeof(m_Server)) == 0
                                         ? pipe_ret_t::success()
                                         : pipe_ret_t::failure(tcp_internal::errnoText()))
                                  : connectWithTimeout(fd, m_Server, timeoutSeconds);
    }
    if (!ret.isSuccessful()) {
        ::close(fd);
        return -1;
    }
    tcp_internal::limitSendTime(fd);
    return fd;
}

pipe_ret_t TcpClient::fillServerAddress(const std::string& address, int port)
{
    std::memset(&m_Server, 0, sizeof(m_Server));
    m_Server.sin_family = AF_INET;
    m_Server.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton returns 1 only for a valid dotted IPv4 string; anything else goes to name lookup.
    if (::inet_pton(AF_INET, address.c_str(), &m_Server.sin_addr) == 1) {
        return pipe_ret_t::success();
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return pipe_ret_t::failure("Failed to resolve hostname");
    }
    // Only the first IPv4 result is used.
    m_Server.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return pipe_ret_t::success();
}

pipe_ret_t TcpClient::connectWithTimeout(int fd, const sockaddr_in& server, uint32_t timeoutSeconds)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0 && errno != EINPROGRESS &&
        errno != EAGAIN) {
        return pipe_ret_t::failure(tcp_internal::errnoText());
    }
    pollfd p{};
    p.fd = fd;
    p.events = POLLOUT;
    // The time-out is converted to milliseconds for poll: 5 seconds becomes 5000.
    const int ready = ::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000));
    if (ready <= 0) {
        // On a time-out errno still says why the attempt is pending.
        if (ready == 0) {
            errno = EINPROGRESS;
        }
        return pipe_ret_t::failure(tcp_internal::errnoText());
    }
    int pending = 0;
    socklen_t length = sizeof(pending);
    // A writable socket only means the attempt finished; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        return pipe_ret_t::failure(tcp_internal::errnoText());
    }
    if (pending != 0) {
        return pipe_ret_t::failure(std::strerror(pending));
    }
    (void)::fcntl(fd, F_SETFL, flags);
    return pipe_ret_t::success();
}

pipe_ret_t TcpClient::sendMsg(const char* msg, size_t size)
{
    std::lock_guard<std::mutex> lock(m_SocketMtx);
    // Checked under the mutex that close takes, so a send cannot overlap the descriptor's release.
    if (!m_IsConnected || !m_SockFd.isValid()) {
        return pipe_ret_t::failure("client is not connected");
    }
    return tcp_internal::sendAll(m_SockFd.get(), msg, size);
}

pipe_ret_t TcpClient::setKeepAlive(int idleSeconds, int intervalSeconds, int probeCount)
{
    std::lock_guard<std::mutex> lock(m_SocketMtx);
    return tcp_internal::setKeepAlive(m_SockFd.get(), idleSeconds, intervalSeconds, probeCount);
}

void TcpClient::subscribe(const client_observer_t& observer)
{
    std::lock_guard<std::mutex> lock(m_SubscribersMtx);
    m_Subscribers.push_back(observer);
}

void TcpClient::receiveTask()
{
    char buffer[tcp_internal::RECEIVE_BUFFER_SIZE];
    while (m_IsConnected) {
        const fd_wait::Result waitResult = fd_wait::waitFor(m_SockFd, 1);
        if (waitResult == fd_wait::TIMEOUT) {
            continue;
        }
        // A failed wait would fail again at once; the connection ends with its reason
        // instead of spinning.
        const ssize_t count = waitResult == fd_wait::FAILURE ? -1 : ::recv(m_SockFd.get(), buffer, sizeof(buffer), 0);
        if (count > 0) {
            publishServerMsg(buffer, static_cast<size_t>(count));
            continue;
        }
        const std::string reason = count == 0 ? "Server closed connection" : tcp_internal::errnoText();
        // Cleared before the observers run, so they see isConnected false. m_IsClosed stays false
        // until close is called.
        m_IsConnected = false;
        publishServerDisconnected(pipe_ret_t::failure(reason));
        return;
    }
}

void TcpClient::publishServerMsg(const char* msg, size_t msgSize)
{
    // Held while handlers run, so a concurrent subscribe waits until every handler returns.
    std::lock_guard<std::mutex> lock(m_SubscribersMtx);
    for (const auto& subscriber : m_Subscribers) {
        if (subscriber.msgHandler) {
            subscriber.msgHandler(msg, msgSize);
        }
    }
}

void TcpClient::publishServerDisconnected(const pipe_ret_t& ret)
{
    std::lock_guard<std::mutex> lock(m_SubscribersMtx);
    for (const auto& subscriber : m_Subscribers) {
        if (subscriber.disconnectHandler) {
            subscriber.disconnectHandler(ret);
        }
    }
}

void TcpClient::terminateReceiveThread()
{
    // Clearing the flag ends the loop within one wait of a second, so the join returns.
    m_IsConnected = false;
    if (m_ReceiveTask) {
        if (m_ReceiveTask->joinable()) {
            m_ReceiveTask->join();
        }
        m_ReceiveTask.reset();
    }
}

pipe_ret_t TcpClient::close()
{
    if (m_IsClosed) {
        return pipe_ret_t::failure("client is already closed");
    }
    {
        std::lock_guard<std::mutex> lock(m_SocketMtx);
        // Under the socket mutex, so a send already in progress finishes first and later sends
        // fail at once.
        m_IsConnected = false;
    }
    // The join runs without m_SocketMtx held, so sendMsg on other threads is not blocked during
    // the wait of up to a second.
    terminateReceiveThread();
    std::lock_guard<std::mutex> lock(m_SocketMtx);
    // The descriptor is released even when close reports an error, and its number may go to
    // the next file anyone opens: it is forgotten before the close and never closed again,
    // and the client is closed and ready to connect whatever close says.
    const int fd = m_SockFd.get();
    m_SockFd.set(-1);
    m_IsClosed = true;
    if (::close(fd) != 0) {
        return pipe_ret_t::failure(tcp_internal::errnoText());
    }
    return pipe_ret_t::success();
}
