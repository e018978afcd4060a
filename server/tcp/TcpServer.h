#pragma once
// A TCP server over IPv4: listens on a port of every local address, accepts clients on the
// caller's thread (with a time-out) and keeps one Client per connection, each with a receive
// thread that hands bytes and the connection's end to the observers. An optional remover
// thread closes and drops the clients whose connection ended, about once a second.
//
// Threads: the observer mutex guards the observers and is held while they are called (on the
// clients' receive threads); the client-list mutex guards the clients and is held by accept,
// send, the close forms, the listings and each remover pass. The remover joins a dead
// client's receive thread under the client-list mutex, so a disconnection observer must not
// call operations of this server that take it. acceptClient throws std::runtime_error when
// no client could be accepted ("Timeout waiting for client" or the system's error text);
// everything else reports a pipe_ret_t and logs nothing. A failed start leaves no descriptor
// of someone else's closed: the listening descriptor stays -1 until a socket exists.
#include "tcp/Client.h"
#include "tcp/FileDescriptor.h"
#include "tcp/pipe_ret_t.h"
#include "tcp/server_observer_t.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

class TcpServer {
public:
    TcpServer();
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    pipe_ret_t start(int port, int maxNumOfClients = 5, bool removeDeadClientsAutomatically = true);
    // The new client's IP text; timeout 0 waits for ever.
    std::string acceptClient(uint32_t timeout);
    // The new client's descriptor, with its IP text and port.
    int acceptClient(uint32_t timeout, std::string& clientIp, uint16_t& clientPort);
    // Applies to the clients accepted afterwards.
    void setKeepAlive(int idleSeconds, int intervalSeconds, int probeCount);
    void subscribe(const server_observer_t& observer);
    // Stops at the first client that fails; success with no clients.
    pipe_ret_t sendToAllClients(const char* msg, size_t size);
    pipe_ret_t sendToClient(const Client& client, const char* msg, size_t size);
    // Every client of that address or descriptor; "client not found" when none.
    pipe_ret_t sendToClient(const std::string& clientIP, const char* msg, size_t size);
    pipe_ret_t sendToClient(int clientFd, const char* msg, size_t size);
    // The whole server: every client, then the listening socket.
    pipe_ret_t close();
    // The first client of that address: closed and dropped, or with onlyMarkDisconnected
    // only told to stop receiving (the remover drops it later).
    pipe_ret_t close(const std::string& clientIP, bool onlyMarkDisconnected);
    pipe_ret_t close(int clientFd);
    uint32_t getClientNumber(const std::string& clientIP);
    void printClients();

private:
    pipe_ret_t waitForClient(uint32_t timeout);
    void clientEventHandler(const Client& client, ClientEvent event, const std::string& msg);
    void publishClientMsg(const Client& client, const std::string& msg);
    void publishClientDisconnected(const Client& client, const std::string& reason);
    void removeDeadClients();
    void terminateDeadClientsRemover();
    // Closes and drops the first client the predicate accepts; false when none does.
    template <typename Predicate>
    bool closeFirst(Predicate&& predicate);
    template <typename Predicate>
    pipe_ret_t sendToMatching(Predicate&& predicate, const char* msg, size_t size);

    FileDescriptor m_SockFd;
    sockaddr_in m_ServerAddress{};
    sockaddr_in m_ClientAddress{};
    std::vector<std::unique_ptr<Client>> m_Clients;
    std::vector<server_observer_t> m_Subscribers;
    std::mutex m_SubscribersMtx;
    std::mutex m_ClientsMtx;
    std::unique_ptr<std::thread> m_ClientsRemoverThread;
    bool m_KeepAlive = false;
    int m_KeepAliveIdle = 0;
    int m_KeepAliveInterval = 0;
    int m_KeepAliveCount = 0;
    std::atomic<bool> m_StopRemoveClientsTask{false};
    std::mutex m_RemoverMtx;
    std::condition_variable m_RemoverWake;
};
