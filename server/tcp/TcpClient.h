#pragma once
// A TCP client over IPv4: connects to one server (optionally bound to one network interface
// and with a connect time-out), sends bytes, and hands received bytes and the end of the
// connection to its observers from a receive thread of its own.
//
// Threads: the user's threads call connectTo, sendMsg, setKeepAlive and close; the receive
// thread calls the observers while holding the observer mutex, so an observer must not
// subscribe, close this client or wait long. The descriptor changes only under the socket
// mutex, and sendMsg sends under it, so a send never reaches a descriptor that close or a
// new connectTo has replaced; a connect in progress (up to its time-out) does not hold it.
// sendMsg on a client that is not connected fails at once and touches no descriptor.
// Results are pipe_ret_t with the system's error text on failure; nothing is logged.
#include "tcp/FileDescriptor.h"
#include "tcp/client_observer_t.h"
#include "tcp/pipe_ret_t.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

class TcpClient {
public:
    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // address: dotted IPv4 or a host name; timeoutSeconds 0 connects blocking; an empty
    // interfaceName binds to no interface (only the first 15 characters of a name count).
    // A failure leaves the client closed, ready for another connectTo; on a client that is not
    // closed it fails with "client is already connected" and changes nothing.
    pipe_ret_t connectTo(const std::string& address, int port, uint32_t timeoutSeconds = 0,
                         const std::string& interfaceName = "");
    pipe_ret_t sendMsg(const char* msg, size_t size);
    pipe_ret_t setKeepAlive(int idleSeconds, int intervalSeconds, int probeCount);
    void subscribe(const client_observer_t& observer);
    // Ends the receive thread and closes the socket; "client is already closed" when closed.
    // A close the system reports as failed still leaves the client closed (the failure is
    // the result).
    pipe_ret_t close();

    bool isConnected() const { return m_IsConnected; }

private:
    // Creates the socket and connects it; the new descriptor, or -1 with the failure in ret.
    int openConnection(const std::string& address, int port, uint32_t timeoutSeconds, const std::string& interfaceName,
                       pipe_ret_t& ret);
    pipe_ret_t fillServerAddress(const std::string& address, int port);
    static pipe_ret_t connectWithTimeout(int fd, const sockaddr_in& server, uint32_t timeoutSeconds);
    void receiveTask();
    void publishServerMsg(const char* msg, size_t msgSize);
    void publishServerDisconnected(const pipe_ret_t& ret);
    void terminateReceiveThread();

    FileDescriptor m_SockFd;
    sockaddr_in m_Server{};
    std::vector<client_observer_t> m_Subscribers;
    std::unique_ptr<std::thread> m_ReceiveTask;
    std::mutex m_SubscribersMtx;
    std::mutex m_SocketMtx;
    std::atomic<bool> m_IsConnected{false};
    std::atomic<bool> m_IsClosed{true};
};
