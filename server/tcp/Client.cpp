/*
 * Wraps one accepted socket. The constructor takes the descriptor, startListen starts receiveTask,
 * receiveTask passes each read and the final disconnect through publishEvent to the handler, and
 * close stops that thread before it closes the descriptor. The destructor calls close and swallows
 * its exception, because an exception leaving a destructor would end the program.
 */
#include "tcp/Client.h"

#include "tcp/fd_wait.h"
#include "tcp/internal/SocketOps.h"

#include <iostream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

Client::Client(int fileDescriptor)
{
    m_SockFd.set(fileDescriptor);
}

Client::~Client()
{
    try {
        close();
    } catch (const std::exception&) {
        // The server closes its clients before destroying them; nothing is left to report.
    }
}

bool Client::operator==(const Client& other) const
{
    // Both the descriptor and the IP must match. Closed clients all hold -1, so two closed clients
    // with the same IP compare equal.
    return m_SockFd.get() == other.m_SockFd.get() && m_Ip == other.m_Ip;
}

void Client::startListen()
{
    // Set before the thread exists; otherwise the loop's first check could see false and return at
    // once.
    setConnected(true);
    // The thread reads m_EventHandler without a lock, so setEventsHandler must come before this
    // call.
    m_ReceiveThread = std::make_unique<std::thread>(&Client::receiveTask, this);
}

void Client::send(const char* msg, size_t msgSize) const
{
    const pipe_ret_t ret = tcp_internal::sendAll(m_SockFd.get(), msg, msgSize);
    if (!ret.isSuccessful()) {
        throw std::runtime_error(ret.message());
    }
}

pipe_ret_t Client::setKeepAlive(int idleSeconds, int intervalSeconds, int probeCount)
{
    return tcp_internal::setKeepAlive(m_SockFd.get(), idleSeconds, intervalSeconds, probeCount);
}

void Client::receiveTask()
{
    char buffer[tcp_internal::RECEIVE_BUFFER_SIZE];
    while (isConnected()) {
        const fd_wait::Result waitResult = fd_wait::waitFor(m_SockFd, 1);
        if (waitResult == fd_wait::TIMEOUT) {
            continue;
        }
        // A failed wait would fail again at once; the connection ends with its reason
        // instead of spinning.
        const ssize_t count = waitResult == fd_wait::FAILURE ? -1 : ::recv(m_SockFd.get(), buffer, sizeof(buffer), 0);
        if (count > 0) {
            publishEvent(INCOMING_MSG, std::string(buffer, static_cast<size_t>(count)));
            continue;
        }
        // recv returning 0 is the peer's orderly shutdown; a negative count, including a failed
        // wait, carries errno's text.
        const std::string reason = count == 0 ? "Client closed connection" : tcp_internal::errnoText();
        setConnected(false);
        publishEvent(DISCONNECTED, reason);
        return;
    }
}

void Client::publishEvent(ClientEvent clientEvent, const std::string& msg)
{
    if (m_EventHandler) {
        m_EventHandler(*this, clientEvent, msg);
    }
}

void Client::close()
{
    // Clearing the flag first lets the receive loop leave within a second, so the join below
    // returns.
    setConnected(false);
    if (m_ReceiveThread) {
        if (m_ReceiveThread->joinable()) {
            m_ReceiveThread->join();
        }
        m_ReceiveThread.reset();
    }
    if (!m_SockFd.isValid()) {
        return;
    }
    const int fd = m_SockFd.get();
    // Forgotten before the close call, so a throwing close still leaves the client at -1.
    m_SockFd.set(-1);
    if (::close(fd) != 0) {
        throw std::runtime_error(tcp_internal::errnoText());
    }
}

void Client::print() const
{
    std::cout << "-----------------\n"
              << "IP address: " << getIp() << std::endl
              << "Connected?: " << (isConnected() ? "True" : "False") << std::endl
              << "Socket FD: " << m_SockFd.get() << std::endl;
}
