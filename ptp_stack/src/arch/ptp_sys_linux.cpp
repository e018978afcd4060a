/*
 * Provides the port's OS services from one process-wide record. Start arms a POSIX timer whose
 * SIGEV_THREAD expiries enter thread_ptp_timer, which calls the stored function under sem_timer.
 * Stop clears that function and the current timer number, deletes the timer and spins until no
 * expiry is inside. The event word is a bit set under event_mutex: set_event ORs bits in and
 * broadcasts, wait_event blocks until a masked bit is set, and only clear_event removes bits. Open
 * zeroes the record and creates the locks, so it must come first.
 */
#include "ptp_stack/src/arch/ptp_sys_linux.h"

#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/src/arch/ptp_pthread.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace {

constexpr const char* SEM_APP = "sem_app";
constexpr const char* SEM_TIMER = "sem_timer";
constexpr const char* EVENT_MUTEX = "event_mutex";
constexpr const char* EVENT_COND = "event_cond";
constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_S = 1000000000;

// The port's single state. timerCreated tells stop whether timer holds a live handle, and each
// expiry reads timerRunning and timerFnc under semTimer.
struct ptp_sys_record_t {
    pthread_t mainThread;
    ptp_sys_task_fnc_t mainFnc;
    pthread_mutex_t semApp;
    pthread_mutex_t semTimer;
    pthread_mutex_t eventMutex;
    pthread_cond_t eventCond;
    uint32_t event;
    ptp_sys_timer_fnc_t timerFnc;
    uint8_t timerArg;
    timer_t timer;
    bool timerRunning;
    bool timerCreated;
};

ptp_sys_record_t g_Sys;
// Expiries inside the notification function; stop and close wait for them before the timer
// lock they use may go away.
std::atomic<int> g_ExpiriesInside{0};
// The timer whose expiries may run, by the number its start gave it; zero for none. glibc may
// have begun a notification thread before the timer's delete that runs only after the stop has
// waited: such a late expiry counts itself inside first and then finds its timer no longer
// current, so it leaves without the timer lock, which a close or a new open may be replacing.
// Both sides are sequentially consistent: either the stop sees the expiry inside and waits, or
// the expiry sees the stop's change and leaves.
std::atomic<int> g_CurrentTimer{0};
// Each start takes the next number from here, so an expiry of a deleted timer carries a number
// that no longer equals g_CurrentTimer.
std::atomic<int> g_LastTimer{0};

// Failures are reported as the calling function's.
void LockAt(pthread_mutex_t* mutex, const char* name, const char* function, unsigned line)
{
    if (ptp_pthread_mutex_lock(mutex, name) != 0) {
        PTP_LOG_ERR_AT(function, line, "pthread_mutex_lock() error: %s\n", name);
    }
}

void UnlockAt(pthread_mutex_t* mutex, const char* name, const char* function, unsigned line)
{
    if (ptp_pthread_mutex_unlock(mutex, name) != 0) {
        PTP_LOG_ERR_AT(function, line, "pthread_mutex_unlock() error: %s\n", name);
    }
}

#define Lock(mutex, name) LockAt(mutex, name, __func__, __LINE__)
#define Unlock(mutex, name) UnlockAt(mutex, name, __func__, __LINE__)

// Callers must not hold sem_timer here: an expiry inside waits for that lock before it can leave,
// so waiting while holding it would never end.
void WaitForExpiries()
{
    while (g_ExpiriesInside.load() != 0) {
        sched_yield();
    }
}

void thread_ptp_timer(union sigval value)
{
    // Every path out decrements once, so the count is zero only when no expiry sits between this
    // line and the end.
    g_ExpiriesInside.fetch_add(1);
    if (value.sival_int != g_CurrentTimer.load()) {
        g_ExpiriesInside.fetch_sub(1);
        return;
    }
    Lock(&g_Sys.semTimer, SEM_TIMER);
    // A stop that ran between the number check and this lock has left timerRunning false and
    // timerFnc null, so the function is skipped.
    if (g_Sys.timerRunning && g_Sys.timerFnc) {
        g_Sys.timerFnc(g_Sys.timerArg);
    }
    Unlock(&g_Sys.semTimer, SEM_TIMER);
    g_ExpiriesInside.fetch_sub(1);
}

void* thread_ptp_main(void*)
{
    // If the detach fails, the task function never runs, although ptp_sys_task_create has already
    // returned 0.
    if (pthread_detach(pthread_self()) != 0) {
        PTP_LOG_ERR("pthread_detach() error\n");
        return nullptr;
    }
    g_Sys.mainFnc();
    return nullptr;
}

} // namespace

int ptp_sys_linux_open()
{
    // Zeroing the record clears the event word, the timer fields and the functions of an earlier
    // open. The locks are then created in order, and a failure destroys only those already made,
    // newest first.
    g_Sys = ptp_sys_record_t{};
    if (ptp_pthread_mutex_init(&g_Sys.semTimer, SEM_TIMER) != 0) {
        PTP_LOG_ERR("pthread_mutex_init() error: sem_timer\n");
        return PTP_SYS_ERR;
    }
    if (ptp_pthread_mutex_init(&g_Sys.eventMutex, EVENT_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_init() error: event_mutex\n");
        (void)ptp_pthread_mutex_destroy(&g_Sys.semTimer, SEM_TIMER);
        return PTP_SYS_ERR;
    }
    if (ptp_pthread_cond_init(&g_Sys.eventCond, EVENT_COND) != 0) {
        PTP_LOG_ERR("pthread_cond_init() error\n");
        (void)ptp_pthread_mutex_destroy(&g_Sys.eventMutex, EVENT_MUTEX);
        (void)ptp_pthread_mutex_destroy(&g_Sys.semTimer, SEM_TIMER);
        return PTP_SYS_ERR;
    }
    if (ptp_pthread_mutex_init(&g_Sys.semApp, SEM_APP) != 0) {
        PTP_LOG_ERR("pthread_mutex_init() error: sem_app\n");
        (void)ptp_pthread_cond_destroy(&g_Sys.eventCond, EVENT_COND);
        (void)ptp_pthread_mutex_destroy(&g_Sys.eventMutex, EVENT_MUTEX);
        (void)ptp_pthread_mutex_destroy(&g_Sys.semTimer, SEM_TIMER);
        return PTP_SYS_ERR;
    }
    return 0;
}

int ptp_sys_linux_close()
{
    // Zero matches no started timer, so a late expiry leaves without touching sem_timer before it
    // is destroyed below.
    g_CurrentTimer.store(0);
    WaitForExpiries();
    if (ptp_pthread_mutex_destroy(&g_Sys.semApp, SEM_APP) != 0) {
        PTP_LOG_ERR("pthread_mutex_destroy() error: sem_app\n");
    }
    if (ptp_pthread_cond_destroy(&g_Sys.eventCond, EVENT_COND) != 0) {
        PTP_LOG_ERR("pthread_cond_destroy() error\n");
    }
    if (ptp_pthread_mutex_destroy(&g_Sys.eventMutex, EVENT_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_destroy() error: event_mutex\n");
    }
    if (ptp_pthread_mutex_destroy(&g_Sys.semTimer, SEM_TIMER) != 0) {
        PTP_LOG_ERR("pthread_mutex_destroy() error: sem_timer\n");
    }
    return 0;
}

int ptp_sys_task_create(ptp_sys_task_fnc_t fnc)
{
    g_Sys.mainFnc = fnc;
    if (pthread_create(&g_Sys.mainThread, nullptr, thread_ptp_main, nullptr) != 0) {
        PTP_LOG_ERR("pthread_create() error: ptp_sys_task_create\n");
        return PTP_SYS_ERR;
    }
    return 0;
}

int ptp_sys_start(uint32_t periodMs, ptp_sys_timer_fnc_t fnc)
{
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     PTP_TIMER: use SIGEV_THREAD\n");
    struct sigevent notify = {};
    notify.sigev_notify = SIGEV_THREAD;
    notify.sigev_notify_function = thread_ptp_timer;
    // Numbers start at 1, so that 0 can mean no timer. Once the counter wraps to zero or below, it
    // restarts at 1.
    int number = g_LastTimer.fetch_add(1) + 1;
    if (number <= 0) {
        g_LastTimer.store(1);
        number = 1;
    }
    notify.sigev_value.sival_int = number;
    timer_t timer;
    if (timer_create(CLOCK_REALTIME, &notify, &timer) != 0) {
        PTP_LOG_ERR("timer_create() error\n");
        return PTP_SYS_ERR;
    }
    // Only the low byte counts, read as signed. For example, periodMs 10 gives period 10 and ns
    // 10000000, so the first expiry and the interval are both 0 s 10000000 ns.
    const int8_t period = static_cast<int8_t>(periodMs & 0xFF);
    const int64_t ns = period * NS_PER_MS;
    struct itimerspec interval = {};
    interval.it_value.tv_sec = ns / NS_PER_S;
    interval.it_value.tv_nsec = ns % NS_PER_S;
    interval.it_interval = interval.it_value;
    if (timer_settime(timer, 0, &interval, nullptr) != 0) {
        PTP_LOG_ERR("timer_setting() error\n");
        (void)timer_delete(timer);
        return PTP_SYS_ERR;
    }
    // The timer is already armed, so an expiry can arrive before this block. It leaves early
    // because g_CurrentTimer takes the new number only at the end, after every field the expiry
    // reads.
    Lock(&g_Sys.semTimer, SEM_TIMER);
    g_Sys.timer = timer;
    g_Sys.timerCreated = true;
    g_Sys.timerFnc = fnc;
    g_Sys.timerArg = static_cast<uint8_t>(period);
    g_Sys.timerRunning = true;
    g_CurrentTimer.store(number);
    Unlock(&g_Sys.semTimer, SEM_TIMER);
    return 0;
}

int ptp_sys_stop()
{
    // The function and the number are cleared under the lock, so any expiry that takes the lock
    // afterwards skips the call.
    Lock(&g_Sys.semTimer, SEM_TIMER);
    g_Sys.timerRunning = false;
    g_Sys.timerFnc = nullptr;
    const timer_t timer = g_Sys.timer;
    const bool created = g_Sys.timerCreated;
    g_Sys.timerCreated = false;
    g_CurrentTimer.store(0);
    Unlock(&g_Sys.semTimer, SEM_TIMER);
    // A stop without a started timer has nothing to delete (glibc may crash on a null timer).
    if (created && timer_delete(timer) != 0) {
        PTP_LOG_ERR("timer_delete() error\n");
    }
    // This wait comes after the delete, so an expiry already inside the function finishes before
    // stop returns.
    WaitForExpiries();
    return 0;
}

void ptp_sys_get_sem_app()
{
    Lock(&g_Sys.semApp, SEM_APP);
}

void ptp_sys_put_sem_app()
{
    Unlock(&g_Sys.semApp, SEM_APP);
}

void ptp_sys_get_sem_timer()
{
    Lock(&g_Sys.semTimer, SEM_TIMER);
}

void ptp_sys_put_sem_timer()
{
    Unlock(&g_Sys.semTimer, SEM_TIMER);
}

void ptp_sys_set_event(uint32_t bits)
{
    Lock(&g_Sys.eventMutex, EVENT_MUTEX);
    // Broadcasts only when some bit is new. With event 0x3, bits 0x1 changes nothing and wakes no
    // one; bits 0x5 makes the word 0x7 and wakes every waiter.
    if ((g_Sys.event & bits) != bits) {
        g_Sys.event |= bits;
        (void)ptp_pthread_cond_broadcast(&g_Sys.eventCond, EVENT_COND);
    }
    Unlock(&g_Sys.eventMutex, EVENT_MUTEX);
}

int ptp_sys_wait_event(uint32_t mask, uint32_t* bits)
{
    *bits = 0;
    if (ptp_pthread_mutex_lock(&g_Sys.eventMutex, EVENT_MUTEX) != 0) {
        // Waiting on a condition without its mutex is undefined; the caller retries instead.
        PTP_LOG_ERR("pthread_mutex_lock() error: %s\n", EVENT_MUTEX);
        return PTP_SYS_ERR;
    }
    // The loop re-checks after each wakeup, so a spurious wakeup or one for unrelated bits waits
    // again. With event 0x10020 and mask 0x20, it returns bits 0x20 and leaves the word as it was.
    while ((g_Sys.event & mask) == 0) {
        (void)pthread_cond_wait(&g_Sys.eventCond, &g_Sys.eventMutex);
    }
    *bits = g_Sys.event & mask;
    Unlock(&g_Sys.eventMutex, EVENT_MUTEX);
    return 0;
}

void ptp_sys_clear_event(uint32_t bits)
{
    Lock(&g_Sys.eventMutex, EVENT_MUTEX);
    g_Sys.event &= ~bits;
    Unlock(&g_Sys.eventMutex, EVENT_MUTEX);
}

uint32_t ptp_sys_get_event()
{
    Lock(&g_Sys.eventMutex, EVENT_MUTEX);
    const uint32_t event = g_Sys.event;
    Unlock(&g_Sys.eventMutex, EVENT_MUTEX);
    return event;
}

void* ptp_sys_malloc(size_t size)
{
    void* pointer = std::malloc(size);
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     ptp_malloc addr=%p size=%d\n", pointer, static_cast<int>(size));
    return pointer;
}

void ptp_sys_free(void* pointer)
{
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     ptp_free addr=%p\n", pointer);
    std::free(pointer);
}
