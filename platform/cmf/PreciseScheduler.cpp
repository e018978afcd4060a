#include "cmf/PreciseScheduler.h"

#include "xp/CClock.h"

#include <chrono>

namespace Cmf {
namespace {

// How long the thread waits before looking again when nothing is pending, and how long a wait
// on virtual time lasts in real time before the thread looks again (an earlier event may
// have arrived meanwhile).
constexpr auto IDLE_WAIT = std::chrono::milliseconds(20);
constexpr uint64_t VIRTUAL_WAIT_MS = 2;

} // namespace

PreciseScheduler& PreciseScheduler::GetInstance()
{
    static PreciseScheduler s_Instance;
    return s_Instance;
}

PreciseScheduler::PreciseScheduler() : m_Thread([this] { return RunNext(); }, "Sw-PreciseSched")
{
    (void)m_Thread.Run();
}

PreciseScheduler::~PreciseScheduler()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stop = true;
    }
    m_Cond.notify_all();
    m_Thread.Cancel();
}

void PreciseScheduler::ScheduleEvent(Callback callback, uint64_t dueUs)
{
    if (!callback) {
        return;
    }
    bool earliest = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        earliest = m_Events.empty() || dueUs < m_Events.top().dueUs;
        m_Events.push(Entry{dueUs, m_NextSequence++, std::move(callback)});
    }
    if (earliest) {
        m_Cond.notify_all();
    }
}

size_t PreciseScheduler::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Events.size();
}

uint64_t PreciseScheduler::NextDueUs() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Events.empty() ? UINT64_MAX : m_Events.top().dueUs;
}

bool PreciseScheduler::RunNext()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    if (m_Stop) {
        return false;
    }
    if (m_Events.empty()) {
        m_Cond.wait_for(lock, IDLE_WAIT);
        return !m_Stop;
    }
    const uint64_t dueUs = m_Events.top().dueUs;
    if (XP::CClock::NowUs() < dueUs) {
        WaitUntil(lock, dueUs);
        return !m_Stop;
    }
    // The priority queue gives only const access to its top; the entry is popped right after.
    Callback callback = std::move(const_cast<Entry&>(m_Events.top()).callback);
    m_Events.pop();
    lock.unlock();
    callback(static_cast<unsigned long>(dueUs));
    return true;
}

void PreciseScheduler::WaitUntil(std::unique_lock<std::mutex>& lock, uint64_t dueUs)
{
    if (XP::CClock::IsManual()) {
        const uint64_t generation = XP::CClock::Generation();
        lock.unlock();
        XP::CClock::WaitVirtual((dueUs + 999) / 1000, generation, VIRTUAL_WAIT_MS);
        return;
    }
    // The toolkit's real clock is the steady clock, so its microseconds name a point on it.
    const std::chrono::steady_clock::time_point due{std::chrono::microseconds(dueUs)};
    m_Cond.wait_until(lock, due);
}

} // namespace Cmf
