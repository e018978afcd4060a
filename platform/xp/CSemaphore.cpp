/*
 * Keeps a count guarded by a mutex. Waiters sleep on a condition variable until the count is
 * positive and then take one unit. Signal adds one unit and wakes one waiter.
 */
#include "xp/CSemaphore.h"

#include <chrono>

namespace XP {

CSemaphore::CSemaphore(uint32_t count) : m_Count(count) {}

void CSemaphore::Wait()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // The predicate form re-checks the count after spurious wakeups and after another waiter has
    // taken the unit.
    m_Cond.wait(lock, [this] { return m_Count > 0; });
    --m_Count;
}

bool CSemaphore::Wait(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    if (!m_Cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_Count > 0; })) {
        return false;
    }
    --m_Count;
    return true;
}

bool CSemaphore::TryWait()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Count == 0) {
        return false;
    }
    --m_Count;
    return true;
}

void CSemaphore::Signal()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_Count;
    }
    // Notifies after the lock is released so the woken waiter does not block on it at once.
    m_Cond.notify_one();
}

uint32_t CSemaphore::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Count;
}

} // namespace XP
