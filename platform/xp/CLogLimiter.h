#pragma once
// Decides whether one more occurrence of a repeating log line may be written: the first
// occurrence always, then at most one per interval, counting the ones it held back so the
// line that is written can say how many were dropped. Any thread may call it; one internal
// lock guards the state. ONCE keeps a line quiet after its first occurrence until Reset
// re-arms it (for "report once until it works again" paths).
#include <cstdint>
#include <functional>
#include <mutex>

namespace XP {

class CLogLimiter {
public:
    // Milliseconds on a clock that never goes backwards.
    using NowMs_t = std::function<uint64_t()>;

    static constexpr uint32_t ONCE = UINT32_MAX;

    // Uses the steady clock.
    explicit CLogLimiter(uint32_t intervalSeconds);
    CLogLimiter(uint32_t intervalSeconds, NowMs_t now);
    CLogLimiter(const CLogLimiter&) = delete;
    CLogLimiter& operator=(const CLogLimiter&) = delete;

    // True when this occurrence is to be written; held then receives the number of occurrences
    // held back since the last written one (0 on the first). False leaves held untouched.
    bool Allow(uint64_t& held);
    // Re-arms the limiter so the next occurrence is written at once (the condition cleared);
    // returns the number of occurrences since the last Reset, written or held back, so a
    // caller can report the recovery only when there was something to recover from.
    uint64_t Reset();

private:
    std::mutex m_Mutex;
    const uint64_t m_IntervalMs;
    const bool m_Once;
    NowMs_t m_Now;
    bool m_Armed = true;
    uint64_t m_LastMs = 0;
    uint64_t m_Held = 0;
    uint64_t m_SinceReset = 0;
};

} // namespace XP
