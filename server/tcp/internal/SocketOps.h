#pragma once
// Socket helpers the library's classes share; no class of their own. Library-internal.
#include "tcp/pipe_ret_t.h"

#include <cstddef>
#include <string>

namespace tcp_internal {

// The system's text for the current errno.
std::string errnoText();
// One send that never raises SIGPIPE and gives up on a peer that stops reading: success when
// every byte went, otherwise "Only %lu bytes out of %lu was sent to client".
pipe_ret_t sendAll(int fd, const char* msg, size_t size);
// A peer that never reads must not hold a sender for ever: sends on the descriptor give up
// after this many seconds.
void limitSendTime(int fd);
// SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT in that order; the first failure ends it.
pipe_ret_t setKeepAlive(int fd, int idleSeconds, int intervalSeconds, int probeCount);

constexpr int SEND_TIMEOUT_SECONDS = 2;
constexpr size_t RECEIVE_BUFFER_SIZE = 4096;

} // namespace tcp_internal
