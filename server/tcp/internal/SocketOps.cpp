/*
 * Socket helpers shared by the library's classes: the errno text, one send that never raises
 * SIGPIPE and is judged by its byte count, a send time-out, and the four keep-alive options. Each
 * helper reports through a pipe_ret_t or ignores the result; none throws.
 */
#include "tcp/internal/SocketOps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace tcp_internal {

std::string errnoText()
{
    return std::strerror(errno);
}

pipe_ret_t sendAll(int fd, const char* msg, size_t size)
{
    // One send call, not a loop. A partial send is reported as a failure and is not retried.
    // MSG_NOSIGNAL turns a closed peer into an error return.
    const ssize_t sent = ::send(fd, msg, size, MSG_NOSIGNAL);
    // A negative return counts as 0 bytes. A failed send of 10 bytes reads "Only 0 bytes out of 10
    // was sent to client".
    const size_t count = sent < 0 ? 0 : static_cast<size_t>(sent);
    if (sent < 0 || count < size) {
        char text[100];
        std::snprintf(text, sizeof(text), "Only %lu bytes out of %lu was sent to client",
                      static_cast<unsigned long>(count), static_cast<unsigned long>(size));
        return pipe_ret_t::failure(text);
    }
    return pipe_ret_t::success();
}

void limitSendTime(int fd)
{
    timeval tv{};
    // Whole seconds only. The setsockopt result is ignored, so a failure here goes unreported.
    tv.tv_sec = SEND_TIMEOUT_SECONDS;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

pipe_ret_t setKeepAlive(int fd, int idleSeconds, int intervalSeconds, int probeCount)
{
    const int on = 1;
    const struct {
        int level;
        int name;
        int value;
    } steps[] = {
        {SOL_SOCKET, SO_KEEPALIVE, on},
        {IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds},
        {IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds},
        {IPPROTO_TCP, TCP_KEEPCNT, probeCount},
    };
    for (const auto& step : steps) {
        if (::setsockopt(fd, step.level, step.name, &step.value, sizeof(step.value)) != 0) {
            return pipe_ret_t::failure(errnoText());
        }
    }
    return pipe_ret_t::success();
}

} // namespace tcp_internal
