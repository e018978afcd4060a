#pragma once
// What a TcpServer tells its observers, on the receive thread of the client concerned:
// received bytes and the end of a connection, each with the client's IP text and port. An
// observer with a non-empty ipFilter hears only the clients of that address.
#include <cstdint>
#include <functional>
#include <string>

struct server_observer_t {
    std::string ipFilter;
    std::function<void(const std::string& clientIP, uint16_t clientPort, const std::string& msg)> msgHandler;
    std::function<void(const std::string& clientIP, uint16_t clientPort, const std::string& reason)> disconnectHandler;
};
