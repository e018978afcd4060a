#pragma once
// The kernel wait of the GPIO event thread (poll on the pins' sysfs value files, where an edge
// arrives as urgent data) goes through this one seam, so a test can install a fake that raises
// an edge on a watched pin. Without an installed fake the call goes to the kernel unchanged.
#include <poll.h>

class GpioKernel {
public:
    virtual ~GpioKernel() = default;
    // As poll(2): the number of entries with events, 0 on time-out, -1 with errno on failure.
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;

    // The implementation in use: the installed one, else the real kernel.
    static GpioKernel& Get();
    // Installs an implementation (nullptr restores the kernel); returns the previous installed
    // one (nullptr when it was the kernel). The caller keeps ownership.
    static GpioKernel* Install(GpioKernel* kernel);
};
