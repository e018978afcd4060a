#pragma once
// A competing call on a thread of its own, for tests that prove a lock keeps two sequences
// apart without relying on luck. Start it from a hook in the middle of the first sequence:
// without the lock it runs to its end right there (and disturbs the sequence, which the test
// then sees); with the lock it blocks. RanThrough tells the two apart by waiting until the call
// either ended or its thread sleeps in the kernel (on a lock), as /proc shows, so no timing is
// guessed. The call must not sleep on purpose (a sleep looks like a block). The thread is
// joined by Join or the destructor, after the hook let the first sequence go on.
//
//   bus.OnIoctl([&](int, unsigned long) { if (++n == 5) ranThrough = Competitor(other).RanThrough(); ... });
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <sys/types.h>

namespace TestSupport {

class Competitor {
public:
    explicit Competitor(std::function<void()> call);
    ~Competitor();
    Competitor(const Competitor&) = delete;
    Competitor& operator=(const Competitor&) = delete;

    // True when the call ended; false when its thread blocked (or still runs at the time-out).
    bool RanThrough(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool Done() const { return m_Done.load(); }
    void Join();

    // True while the thread with this id sleeps in the kernel (state S).
    static bool Sleeping(pid_t tid);

private:
    std::atomic<pid_t> m_Tid{0};
    std::atomic<bool> m_Done{false};
    std::thread m_Thread;
};

} // namespace TestSupport
