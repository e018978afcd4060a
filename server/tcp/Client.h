#pragma once
// One connection a TcpServer accepted. Its receive thread waits at most a second at a time
// for bytes, hands each read to the server's handler as INCOMING_MSG and the end of the
// connection (peer closed, receive or wait error) as DISCONNECTED, then ends. Clearing the
// connected flag ends the loop within a second without an event.
//
// Threads: the server's threads call setters, send and close under the server's client-list
// mutex; the receive thread reads the descriptor and the connected flag. close joins the
// receive thread, so it must not be called from the handler. send and close throw
// std::runtime_error on failure; a closed client's descriptor is -1, so a later send fails
// without touching a descriptor that may by then belong to someone else.
#include "tcp/ClientEvent.h"
#include "tcp/FileDescriptor.h"
#include "tcp/pipe_ret_t.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class Client {
public:
    using client_event_handler_t = std::function<void(const Client&, ClientEvent, const std::string&)>;

    explicit Client(int fileDescriptor);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool operator==(const Client& other) const;

    void setIp(const std::string& ip) { m_Ip = ip; }
    void setPort(uint16_t port) { m_Port = port; }
    void setConnected(bool flag) { m_IsConnected = flag; }
    const std::string& getIp() const { return m_Ip; }
    uint16_t getPort() const { return m_Port; }
    int getSockFd() const { return m_SockFd.get(); }
    bool isConnected() const { return m_IsConnected; }
    void setEventsHandler(const client_event_handler_t& eventHandler) { m_EventHandler = eventHandler; }

    // Marks the client connected and starts its receive thread.
    void startListen();
    // Throws "Only %lu bytes out of %lu was sent to client" when not every byte went.
    void send(const char* msg, size_t msgSize) const;
    pipe_ret_t setKeepAlive(int idleSeconds, int intervalSeconds, int probeCount);
    // Ends the receive loop, joins it and closes the socket; throws the system's error text
    // when the close fails.
    void close();
    void print() const;

private:
    void receiveTask();
    void publishEvent(ClientEvent clientEvent, const std::string& msg);

    FileDescriptor m_SockFd;
    std::string m_Ip;
    uint16_t m_Port = 0;
    std::atomic<bool> m_IsConnected{false};
    std::unique_ptr<std::thread> m_ReceiveThread;
    client_event_handler_t m_EventHandler;
};
