/*
 * start optionally launches the dead-client remover and opens the listening socket. acceptClient
 * accepts one connection and builds a Client whose events go through clientEventHandler to the
 * subscribers, filtered by IP. m_ClientsMtx guards the client list for accepting, sending, closing
 * and the remover; m_SubscribersMtx guards the observer list while handlers run on the clients'
 * receive threads. closeFirst removes a client from the list before closing it. close stops the
 * remover, then closes every client and the listening socket.
 */
#include "tcp/TcpServer.h"

#include "tcp/fd_wait.h"
#include "tcp/internal/SocketOps.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

TcpServer::TcpServer()
{
    m_Clients.reserve(10);
    m_Subscribers.reserve(10);
}

TcpServer::~TcpServer()
{
    (void)close();
}

pipe_ret_t TcpServer::start(int port, int maxNumOfClients, bool removeDeadClientsAutomatically)
{
    // The remover is started only once, however many times start is called.
    if (removeDeadClientsAutomatically && !m_ClientsRemoverThread) {
        m_StopRemoveClientsTask = false;
        m_ClientsRemoverThread = std::make_unique<std::thread>(&TcpServer::removeDeadClients, this);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return pipe_ret_t::failure(tcp_internal::errnoText());
    }
    // Stored before bind so close can release it even when bind or listen fails.
    m_SockFd.set(fd);
    const int option = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &option, sizeof(option));
    std::memset(&m_ServerAddress, 0, sizeof(m_ServerAddress));
    m_ServerAddress.sin_family = AF_INET;
    m_ServerAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    m_ServerAddress.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&m_ServerAddress), sizeof(m_ServerAddress)) != 0 ||
        ::listen(fd, maxNumOfClients) != 0) {
        return pipe_ret_t::failure(tcp_internal::errnoText());
    }
    return pipe_ret_t::success();
}

pipe_ret_t TcpServer::waitForClient(uint32_t timeout)
{
    // With no time-out the wait is skipped, and accept4 on the blocking listening socket waits
    // until a connection arrives.
    if (timeout == 0) {
        return pipe_ret_t::success();
    }
    switch (fd_wait::waitFor(m_SockFd, timeout)) {
    case fd_wait::FAILURE: return pipe_ret_t::failure(tcp_internal::errnoText());
    case fd_wait::TIMEOUT: return pipe_ret_t::failure("Timeout waiting for client");
    default: return pipe_ret_t::success();
    }
}

int TcpServer::acceptClient(uint32_t timeout, std::string& clientIp, uint16_t& clientPort)
{
    const pipe_ret_t waiting = waitForClient(timeout);
    if (!waiting.isSuccessful()) {
        throw std::runtime_error(waiting.message());
    }
    socklen_t length = sizeof(m_ClientAddress);
    // SOCK_CLOEXEC is set in the same call as the accept, so no exec can inherit the descriptor in
    // between.
    const int fd = ::accept4(m_SockFd.get(), reinterpret_cast<sockaddr*>(&m_ClientAddress), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(tcp_internal::errnoText());
    }
    tcp_internal::limitSendTime(fd);
    // INET_ADDRSTRLEN fits the longest dotted IPv4 address plus its terminator.
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &m_ClientAddress.sin_addr, ip, sizeof(ip));
    clientIp = ip;
    clientPort = ntohs(m_ClientAddress.sin_port);
    auto client = std::make_unique<Client>(fd);
    client->setIp(clientIp);
    client->setPort(clientPort);
    client->setEventsHandler(
        [this](const Client& c, ClientEvent event, const std::string& msg) { clientEventHandler(c, event, msg); });
    // Listening starts before the client joins m_Clients, so a message or disconnect can be
    // published for a client that no send or close can find yet.
    client->startListen();
    if (m_KeepAlive) {
        (void)client->setKeepAlive(m_KeepAliveIdle, m_KeepAliveInterval, m_KeepAliveCount);
    }
    std::lock_guard<std::mutex> lock(m_ClientsMtx);
    m_Clients.push_back(std::move(client));
    return fd;
}

std::string TcpServer::acceptClient(uint32_t timeout)
{
    std::string ip;
    uint16_t port = 0;
    (void)acceptClient(timeout, ip, port);
    return ip;
}

void TcpServer::setKeepAlive(int idleSeconds, int intervalSeconds, int probeCount)
{
    m_KeepAlive = true;
    m_KeepAliveIdle = idleSeconds;
    m_KeepAliveInterval = intervalSeconds;
    m_KeepAliveCount = probeCount;
}

void TcpServer::subscribe(const server_observer_t& observer)
{
    std::lock_guard<std::mutex> lock(m_SubscribersMtx);
    m_Subscribers.push_back(observer);
}

void TcpServer::clientEventHandler(const Client& client, ClientEvent event, const std::string& msg)
{
    switch (event) {
    // Runs on the client's receive thread, which holds no server lock.
    case DISCONNECTED: publishClientDisconnected(client, msg); break;
    case INCOMING_MSG: publishClientMsg(client, msg); break;
    }
}

void TcpServer::publishClientMsg(const Client& client, const std::string& msg)
{
    std::lock_guard<std::mutex> lock(m_SubscribersMtx);
    for (const auto& subscriber : m_Subscribers) {
        // An empty ipFilter receives events from every client.
        if ((subscriber.ipFilter.empty() || subscriber.ipFilter == client.getIp()) && subscriber.msgHandler) {
            subscriber.msgHandler(client.getIp(), client.getPort(), msg);
        }
    }
}

void TcpServer::publishClientDisconnected(const Client& client, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_SubscribersMtx);
    for (const auto& subscriber : m_Subscribers) {
        if ((subscriber.ipFilter.empty() || subscriber.ipFilter == client.getIp()) && subscriber.disconnectHandler) {
            subscriber.disconnectHandler(client.getIp(), client.getPort(), reason);
        }
    }
}

void TcpServer::removeDeadClients()
{
    while (!m_StopRemoveClientsTask) {
        {
            std::lock_guard<std::mutex> lock(m_ClientsMtx);
            // Each call removes at most one client, so the loop repeats until none is
            // disconnected. Each close joins a receive thread and can take up to a second while
            // m_ClientsMtx is held.
            while (closeFirst([](const Client& c) { return !c.isConnected(); })) {
            }
        }
        std::unique_lock<std::mutex> lock(m_RemoverMtx);
        // The predicate lets a stop request end the wait at once instead of after the full second.
        m_RemoverWake.wait_for(lock, std::chrono::seconds(1), [this] { return m_StopRemoveClientsTask.load(); });
    }
}

void TcpServer::terminateDeadClientsRemover()
{
    if (!m_ClientsRemoverThread) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_RemoverMtx);
        // Set under m_RemoverMtx so the flag cannot change between the waiter's predicate check
        // and its sleep, which would lose the notify.
        m_StopRemoveClientsTask = true;
    }
    m_RemoverWake.notify_all();
    m_ClientsRemoverThread->join();
    m_ClientsRemoverThread.reset();
}

template <typename Predicate>
bool TcpServer::closeFirst(Predicate&& predicate)
{
    // Only the first match is taken; with duplicate IPs, later ones stay.
    auto it = std::find_if(m_Clients.begin(), m_Clients.end(), [&](const auto& c) { return predicate(*c); });
    if (it == m_Clients.end()) {
        return false;
    }
    // Moved out and erased before close, so the list never holds a closed client even when close
    // throws.
    std::unique_ptr<Client> client = std::move(*it);
    m_Clients.erase(it);
    try {
        client->close();
    } catch (const std::exception&) {
        // The descriptor is given up either way; the client is dropped.
    }
    return true;
}

pipe_ret_t TcpServer::sendToClient(const Client& client, const char* msg, size_t size)
{
    try {
        client.send(msg, size);
    } catch (const std::runtime_error& error) {
        return pipe_ret_t::failure(error.what());
    }
    return pipe_ret_t::success();
}

pipe_ret_t TcpServer::sendToAllClients(const char* msg, size_t size)
{
    // A peer that has gone but is not removed yet must not keep the bytes from the others: every
    // client is sent to, and the first failure is what the caller hears.
    std::lock_guard<std::mutex> lock(m_ClientsMtx);
    pipe_ret_t result = pipe_ret_t::success();
    for (const auto& client : m_Clients) {
        pipe_ret_t ret = sendToClient(*client, msg, size);
        if (!ret.isSuccessful() && result.isSuccessful()) {
            result = ret;
        }
    }
    return result;
}

template <typename Predicate>
pipe_ret_t TcpServer::sendToMatching(Predicate&& predicate, const char* msg, size_t size)
{
    std::lock_guard<std::mutex> lock(m_ClientsMtx);
    // With several matches the result is the last send's: if the first fails and the second
    // succeeds, the caller gets success.
    pipe_ret_t ret = pipe_ret_t::failure("client not found");
    for (const auto& client : m_Clients) {
        if (predicate(*client)) {
            ret = sendToClient(*client, msg, size);
        }
    }
    return ret;
}

pipe_ret_t TcpServer::sendToClient(const std::string& clientIP, const char* msg, size_t size)
{
    return sendToMatching([&](const Client& c) { return c.getIp() == clientIP; }, msg, size);
}

pipe_ret_t TcpServer::sendToClient(int clientFd, const char* msg, size_t size)
{
    return sendToMatching([&](const Client& c) { return c.getSockFd() == clientFd; }, msg, size);
}

pipe_ret_t TcpServer::close()
{
    // Stopped and joined first, so the remover cannot touch the list after it is cleared below.
    terminateDeadClientsRemover();
    // One client that fails to close leaves neither the others nor the listening socket open;
    // the first failure is what the caller hears.
    pipe_ret_t result = pipe_ret_t::success();
    {
        std::lock_guard<std::mutex> lock(m_ClientsMtx);
        for (auto& client : m_Clients) {
            try {
                client->close();
            } catch (const std::runtime_error& error) {
                if (result.isSuccessful()) {
                    result = pipe_ret_t::failure(error.what());
                }
            }
        }
        // Clearing destroys each Client, whose destructor finds it already closed.
        m_Clients.clear();
    }
    // Invalid when start never made a socket or close already ran; a second close, as from the
    // destructor, returns the clients' result and closes nothing.
    if (!m_SockFd.isValid()) {
        return result;
    }
    const int fd = m_SockFd.get();
    // Forgotten before the close, so no later close reuses a number that may belong to another
    // file.
    m_SockFd.set(-1);
    if (::close(fd) != 0 && result.isSuccessful()) {
        result = pipe_ret_t::failure(tcp_internal::errnoText());
    }
    return result;
}

pipe_ret_t TcpServer::close(const std::string& clientIP, bool onlyMarkDisconnected)
{
    std::lock_guard<std::mutex> lock(m_ClientsMtx);
    const auto byIp = [&](const Client& c) { return c.getIp() == clientIP; };
    // Marking only clears the flag. The client's loop ends within a second without an event, and
    // the remover or a later close reaps it.
    if (onlyMarkDisconnected) {
        auto it = std::find_if(m_Clients.begin(), m_Clients.end(), [&](const auto& c) { return byIp(*c); });
        if (it == m_Clients.end()) {
            return pipe_ret_t::failure("client not found");
        }
        (*it)->setConnected(false);
        return pipe_ret_t::success();
    }
    // Only the first client with that IP is closed.
    return closeFirst(byIp) ? pipe_ret_t::success() : pipe_ret_t::failure("client not found");
}

pipe_ret_t TcpServer::close(int clientFd)
{
    std::lock_guard<std::mutex> lock(m_ClientsMtx);
    return closeFirst([&](const Client& c) { return c.getSockFd() == clientFd; })
               ? pipe_ret_t::success()
               : pipe_ret_t::failure("client not found");
}

uint32_t TcpServer::getClientNumber(const std::string& clientIP)
{
    std::lock_guard<std::mutex> lock(m_ClientsMtx);
    // The message is printed, and the empty case returns the same 0 the count would.
    if (m_Clients.empty()) {
        std::cout << "no connected clients\n";
        return 0;
    }
    return static_cast<uint32_t>(
        std::count_if(m_Clients.begin(), m_Clients.end(), [&](const auto& c) { return c->getIp() == clientIP; }));
}

void TcpServer::printClients()
{
    std::lock_guard<std::mutex> lock(m_ClientsMtx);
    // With an empty list the message is printed and the loop does nothing.
    if (m_Clients.empty()) {
        std::cout << "no connected clients\n";
    }
    for (const auto& client : m_Clients) {
        client->print();
    }
}
