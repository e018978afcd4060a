#pragma once
// Calls callbacks at given times, each once, on one thread of its own ("Sw-PreciseSched"). Due
// times are microseconds of the toolkit clock (XP::Time::GetTicks1M), so on the manual clock a
// callback runs once the test has moved virtual time to its due time. On the real clock the
// thread sleeps until the earliest due time on the monotonic clock and is woken early only
// when an earlier event arrives. Callbacks run in due-time order (equal times in the order
// they were scheduled), one at a time, never under the scheduler's lock, so a callback may
// schedule the next event. ScheduleEvent may be called from any thread; one lock guards the
// pending events. Events still pending when the scheduler is destroyed are dropped unrun.
#include "xp/CThread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

namespace Cmf {

class PreciseScheduler {
public:
    // Called with its own due time in microseconds.
    using Callback = std::function<void(unsigned long)>;

    // The process-wide scheduler, started on first use.
    static PreciseScheduler& GetInstance();

    PreciseScheduler();
    ~PreciseScheduler();
    PreciseScheduler(const PreciseScheduler&) = delete;
    PreciseScheduler& operator=(const PreciseScheduler&) = delete;

    // Calls the callback once at about dueUs; a due time already past runs at once. An empty
    // callback is ignored.
    void ScheduleEvent(Callback callback, uint64_t dueUs);
    size_t PendingCount() const;
    // Due time of the earliest pending event; UINT64_MAX when none is pending.
    uint64_t NextDueUs() const;

private:
    struct Entry {
        uint64_t dueUs;
        uint64_t sequence;
        Callback callback;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const
        {
            return a.dueUs != b.dueUs ? a.dueUs > b.dueUs : a.sequence > b.sequence;
        }
    };

    // Thread body: runs the earliest event once due, or waits for it a short while.
    bool RunNext();
    void WaitUntil(std::unique_lock<std::mutex>& lock, uint64_t dueUs);

    mutable std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::priority_queue<Entry, std::vector<Entry>, Later> m_Events;
    uint64_t m_NextSequence = 0;
    bool m_Stop = false;
    XP::CThread m_Thread;
};

} // namespace Cmf
