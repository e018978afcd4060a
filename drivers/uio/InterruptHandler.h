#pragma once
// One UIO interrupt of the programmable logic: armed on open, waited for by one thread, and
// re-armed as soon as each interrupt is consumed. Another thread can wake the waiter early
// through Signal; the waiter cannot tell the two apart, so a caller that needs to keeps its
// own flag and sets it before signalling.
#include "xp/CLogLimiter.h"

#include <poll.h>

#include <string>

namespace log4cpp {
class Category;
}

class InterruptHandler {
public:
    explicit InterruptHandler(const std::string& devicePath);
    ~InterruptHandler();
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

    bool Init();
    bool EnableInterrupt();
    // timeoutMs -1 waits without limit. True when woken by the interrupt or by Signal.
    bool WaitForInterrupt(int timeoutMs);
    void Signal();
    void Uninit();

private:
    int m_IrqFd = -1;
    int m_EventFd = -1;
    std::string m_Path;
    pollfd m_WaitSet[2];
    log4cpp::Category& m_Log;
    // A waiter without a device would otherwise log on every retry of its loop.
    XP::CLogLimiter m_InvalidFdLog{60};
};
