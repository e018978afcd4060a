/*
 * Rate-limits repeated log lines by timestamps from an injectable millisecond clock; Allow and
 * Reset share one mutex-guarded state.
 */
#include "xp/CLogLimiter.h"

#include <chrono>
#include <utility>

namespace XP {
namespace {

uint64_t SteadyNowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

CLogLimiter::CLogLimiter(uint32_t intervalSeconds) : CLogLimiter(intervalSeconds, &SteadyNowMs)
{
}

CLogLimiter::CLogLimiter(uint32_t intervalSeconds, NowMs_t now)
    : m_IntervalMs(static_cast<uint64_t>(intervalSeconds) * 1000), m_Once(intervalSeconds == ONCE),
      m_Now(now ? std::move(now) : NowMs_t(&SteadyNowMs))
{
}

bool CLogLimiter::Allow(uint64_t& held)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint64_t now = m_Now();
    ++m_SinceReset;
    // With a 60-second interval: written at 0s, held at 10s and 30s, written at 61s with held = 2.
    const bool due = m_Armed || (!m_Once && now - m_LastMs >= m_IntervalMs);
    if (!due) {
        ++m_Held;
        return false;
    }
    held = m_Held;
    m_Held = 0;
    m_Armed = false;
    m_LastMs = now;
    return true;
}

uint64_t CLogLimiter::Reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint64_t occurrences = m_SinceReset;
    m_SinceReset = 0;
    m_Held = 0;
    // Arming lets the next Allow pass even in ONCE mode, whatever the time since the last write.
    m_Armed = true;
    return occurrences;
}

} // namespace XP
