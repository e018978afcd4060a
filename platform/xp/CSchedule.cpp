/*
 * Keeps each event as a shared EventState in a map ordered by due time and then by insertion
 * sequence, inside a Core that the schedule owns and each event only watches weakly. RunOne takes
 * the earliest due entry out of the map under the lock, runs its callback with the lock released,
 * then under the lock either puts a repeating event back on its phase or marks it finished. Cancel
 * takes a queued event out of the map; an event that is running is no longer in the map, so only
 * its cancelled flag stops it from being requeued. ProcessSchedule and RunDue both drive RunOne,
 * differing only in whether it may wait and how far ahead it may run.
 */
#include "xp/CSchedule.h"

#include "xp/CClock.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace XP {

namespace {
// Upper bound of one idle wait, so a thread running the schedule notices Cancel promptly.
constexpr uint64_t IDLE_WAIT_MS = 50;
// In manual-clock mode additions wake the waiter only through this polling bound.
constexpr uint64_t MANUAL_POLL_MS = 2;

// The next due time of a periodic event that was due at `due`, on its phase. On the real clock
// a runner that fell behind skips the periods it missed rather than running them in a burst.
uint64_t NextDue(uint64_t due, uint64_t periodMs, uint64_t now, bool manual)
{
    // A zero period is treated as 1 ms, so a repeating event cannot be requeued at the time it
    // just ran and spin.
    const uint64_t period = std::max<uint64_t>(periodMs, 1);
    const uint64_t next = due + period;
    if (manual || next >= now) {
        return next;
    }
    // Rounds up to the first phase point at or after now; for example due 100, period 30, now 200
    // gives next 130, then (70 + 29) / 30 = 3 periods, so 220.
    return next + (now - next + period - 1) / period * period;
}
} // namespace

struct CSchedule::EventState {
    std::weak_ptr<Core> core;
    Callback callback;
    uint64_t periodMs = 0;
    bool repeat = false;
    bool cancelled = false;
    bool finished = false;
    bool queued = false;
    // The key is the event's entry in Core::queue while queued, and its first part is the phase
    // base that NextDue continues from.
    std::pair<uint64_t, uint64_t> key{0, 0}; // due time, sequence
};

struct CSchedule::Core {
    mutable std::mutex lock;
    std::condition_variable cond;
    // The sequence half of the key keeps events with the same due time apart and runs them in the
    // order they were added.
    std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<EventState>> queue;
    uint64_t sequence = 0;
    bool stopped = false;

    void Enqueue(const std::shared_ptr<EventState>& state, uint64_t due)
    {
        // Callers must hold lock; the key is stored so that Cancel can erase exactly this entry
        // later.
        state->key = {due, sequence++};
        state->queued = true;
        queue.emplace(state->key, state);
    }
};

void CSchedule::CEvent::Cancel()
{
    if (!m_State) {
        return;
    }
    auto core = m_State->core.lock();
    // The schedule is gone, so there is no queue to leave; only the flag is set.
    if (!core) {
        m_State->cancelled = true;
        return;
    }
    std::lock_guard<std::mutex> lock(core->lock);
    m_State->cancelled = true;
    if (m_State->queued) {
        core->queue.erase(m_State->key);
        m_State->queued = false;
    }
}

void CSchedule::CEvent::Replace(CEvent next)
{
    // Without this check, replacing a handle with a copy of itself would cancel the event it is
    // about to keep.
    if (m_State != next.m_State) {
        Cancel();
    }
    m_State = std::move(next.m_State);
}

bool CSchedule::CEvent::IsPending() const
{
    if (!m_State) {
        return false;
    }
    auto core = m_State->core.lock();
    // Once the schedule is destroyed the event can never run, whatever its flags say.
    if (!core) {
        return false;
    }
    std::lock_guard<std::mutex> lock(core->lock);
    return !m_State->cancelled && !m_State->finished;
}

CSchedule::CSchedule(std::string name) : m_Name(std::move(name)), m_Core(std::make_shared<Core>()) {}

CSchedule::~CSchedule()
{
    // Stops any ProcessSchedule loop, then marks every event still queued as cancelled so that
    // handles held elsewhere no longer read it as pending.
    Stop();
    std::lock_guard<std::mutex> lock(m_Core->lock);
    for (auto& [key, state] : m_Core->queue) {
        state->queued = false;
        state->cancelled = true;
    }
    m_Core->queue.clear();
}

CSchedule::CEvent CSchedule::AddEvent(Callback callback, uint32_t ms, bool repeat)
{
    auto state = std::make_shared<EventState>();
    state->core = m_Core;
    state->callback = std::move(callback);
    state->periodMs = ms;
    state->repeat = repeat;
    {
        std::lock_guard<std::mutex> lock(m_Core->lock);
        m_Core->Enqueue(state, CClock::NowMs() + ms);
    }
    m_Core->cond.notify_all();
    return CEvent(state);
}

CSchedule::CEvent CSchedule::AddEvent(const CFunctor<void()>& callback, uint32_t ms, bool repeat)
{
    // Wraps the functor in a lambda that holds a copy of it, so it outlives the caller's
    // reference.
    return AddEvent(Callback([callback] { callback(); }), ms, repeat);
}

bool CSchedule::ProcessSchedule()
{
    {
        std::lock_guard<std::mutex> lock(m_Core->lock);
        if (m_Core->stopped) {
            return false;
        }
    }
    // The lock is released first because RunOne takes it itself and std::mutex is not recursive.
    RunOne(true, CClock::NowMs());
    std::lock_guard<std::mutex> lock(m_Core->lock);
    // Checked again because Stop may have been called from inside the event that just ran.
    return !m_Core->stopped;
}

size_t CSchedule::RunDue()
{
    // Bounded by the time of the call, so an event slower than its period cannot keep this
    // loop busy for ever.
    const uint64_t limit = CClock::NowMs();
    // Only events that actually ran are counted; the loop ends at the first call that finds
    // nothing due by limit.
    size_t count = 0;
    while (RunOne(false, limit)) {
        ++count;
    }
    return count;
}

bool CSchedule::RunOne(bool wait, uint64_t limitMs)
{
    std::shared_ptr<EventState> state;
    {
        std::unique_lock<std::mutex> lock(m_Core->lock);
        const uint64_t now = CClock::NowMs();
        auto first = m_Core->queue.begin();
        if (first == m_Core->queue.end() || first->first.first > limitMs) {
            if (!wait || m_Core->stopped) {
                return false;
            }
            // Waits at most 50 ms, or less when the first event is due sooner; for example an
            // event due in 20 ms gives a 20 ms wait.
            uint64_t waitMs = IDLE_WAIT_MS;
            if (first != m_Core->queue.end() && first->first.first > now) {
                waitMs = std::min<uint64_t>(waitMs, first->first.first - now);
            }
            if (CClock::IsManual()) {
                const uint64_t generation = CClock::Generation();
                const uint64_t until = first != m_Core->queue.end() ? first->first.first : now + IDLE_WAIT_MS;
                // The lock is released before the virtual wait so that other threads can add or
                // cancel events meanwhile.
                lock.unlock();
                CClock::WaitVirtual(until, generation, MANUAL_POLL_MS);
            } else {
                m_Core->cond.wait_for(lock, std::chrono::milliseconds(waitMs));
            }
            // Returns false even after waiting, so the caller loops and looks at the queue again.
            return false;
        }
        state = first->second;
        m_Core->queue.erase(first);
        // The callback runs without the lock, so it can add or cancel events, including its own,
        // without deadlock.
        state->queued = false;
    }

    // Only std::exception is caught; the throw is logged and otherwise treated as a finished run,
    // so a repeating event is still requeued.
    try {
        state->callback();
    } catch (const std::exception& e) {
        log4cpp::Category::getInstance("sw.xp.schedule")
            .error("%s()%d: event of schedule %s threw: %s", __func__, __LINE__, m_Name.c_str(), e.what());
    }

    std::lock_guard<std::mutex> lock(m_Core->lock);
    if (state->repeat && !state->cancelled && !m_Core->stopped) {
        // The next due time continues from the old key's due time rather than from now, which
        // keeps the event on its phase.
        m_Core->Enqueue(state, NextDue(state->key.first, state->periodMs, CClock::NowMs(), CClock::IsManual()));
    } else {
        state->finished = true;
    }
    return true;
}

void CSchedule::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Core->lock);
        m_Core->stopped = true;
    }
    m_Core->cond.notify_all();
}

size_t CSchedule::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_Core->lock);
    return m_Core->queue.size();
}

} // namespace XP
