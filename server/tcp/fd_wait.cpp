#include "tcp/fd_wait.h"

#include <cerrno>
#include <poll.h>

namespace fd_wait {

Result waitFor(const FileDescriptor& fileDescriptor, uint32_t timeoutSeconds)
{
    // poll rather than select: a descriptor above FD_SETSIZE must not overrun a set.
    pollfd p{};
    p.fd = fileDescriptor.get();
    p.events = POLLIN;
    const int ret = ::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000));
    if (ret < 0) {
        return errno == EINTR ? TIMEOUT : FAILURE;
    }
    if (ret == 0) {
        return TIMEOUT;
    }
    if (p.revents & POLLNVAL) {
        errno = EBADF;
        return FAILURE;
    }
    return SUCCESS;
}

} // namespace fd_wait
