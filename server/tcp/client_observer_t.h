#pragma once
// What a TcpClient tells its observers, on its receive thread: received bytes, and the end of
// the connection with the reason as a failed result. ipFilter is kept but not consulted.
#include "tcp/pipe_ret_t.h"

#include <cstddef>
#include <functional>
#include <string>

struct client_observer_t {
    std::string ipFilter;
    std::function<void(const char* msg, size_t size)> msgHandler;
    std::function<void(const pipe_ret_t& reason)> disconnectHandler;
};
