#pragma once
// The toolkit's time source. Normally the monotonic clock; tests switch it to a manual,
// virtual clock so that waits of seconds or minutes run without sleeping. In manual mode only
// the test moves virtual time: through Advance, or by sleeping on the thread that switched the
// clock to manual (a driver called straight from the test sleeps its delays that way). Every
// other sleeper waits until virtual time reaches its own deadline, so two sleepers never add
// up and a time-out never expires before its time. Schedules run the events that virtual time
// has made due. Callable from any thread; one internal lock guards the virtual clock.
#include <cstdint>

namespace XP {

class CClock {
public:
    // Milliseconds on the active clock (monotonic, or virtual when manual).
    static uint64_t NowMs();
    // Microseconds on the active clock.
    static uint64_t NowUs();

    static void SetManual(bool manual);
    static bool IsManual();
    // Moves virtual time forward and wakes every waiter; no effect on the real clock.
    static void Advance(uint64_t ms);
    // A change counter that wakes waiters; used by the schedule and sleepers.
    static uint64_t Generation();
    // Waits until the virtual clock reached the given time, the generation changed, or
    // the real-time limit passed. Returns at once on the real clock.
    static void WaitVirtual(uint64_t untilMs, uint64_t generation, uint64_t realLimitMs);
    // Sleeps on the manual clock: the thread that switched it on moves virtual time to its
    // deadline; any other thread waits until virtual time got there (or the manual clock was
    // switched off). Returns at once on the real clock.
    static void SleepVirtual(uint64_t ms);
    // The same in microseconds, for pollers whose period is below a millisecond.
    static void SleepVirtualUs(uint64_t us);
};

// Switches to the manual clock for a scope (tests). The constructing thread is the test's.
class CManualClockScope {
public:
    CManualClockScope() { CClock::SetManual(true); }
    ~CManualClockScope() { CClock::SetManual(false); }
    CManualClockScope(const CManualClockScope&) = delete;
    CManualClockScope& operator=(const CManualClockScope&) = delete;
};

} // namespace XP
