// The PTP stack's operating-system port: the event word (a wait leaves the bits set, a set of
// bits already set wakes nobody, a waiter on another thread is woken), the cycle timer with its
// period from the low 8 bits, no call after a stop, the detached main-loop thread, logged
// allocation, and the open's failures undoing what was created in reverse.
#include "ptp_stack/src/arch/ptp_sys_linux.h"

#include "support/PtpLockFault.h"
#include "support/PtpLogCapture.h"
#include "support/ThreadSanitizer.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace PtpSysPortTestFile {

using TestSupport::PtpLockFault;
using TestSupport::PtpLogCapture;
using TestSupport::WaitFor;

namespace {

// Shared with the timer threads, hence atomics; SetUp resets them before each test.
std::atomic<int> g_Ticks{0};
std::atomic<int> g_Arg{0};
std::atomic<bool> g_Stopped{false};
std::atomic<int> g_LateTicks{0};
std::atomic<int> g_OtherTicks{0};

// Records the period passed in and counts every call, counting it as late if the test has already
// marked the timer stopped.
void Tick(uint8_t elapsedMs)
{
    g_Arg.store(elapsedMs);
    g_Ticks.fetch_add(1);
    if (g_Stopped.load()) {
        g_LateTicks.fetch_add(1);
    }
}

void OtherTick(uint8_t)
{
    g_OtherTicks.fetch_add(1);
}

class PtpSysPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Ticks = 0;
        g_Arg = 0;
        g_Stopped = false;
        g_LateTicks = 0;
        g_OtherTicks = 0;
        // Each test runs on a freshly opened port, and TearDown requires the close to succeed.
        ASSERT_EQ(ptp_sys_linux_open(), 0);
    }
    void TearDown() override { EXPECT_EQ(ptp_sys_linux_close(), 0); }

    // Captures log output at level 6 for the whole test.
    PtpLogCapture m_Log{6};
};

TEST_F(PtpSysPort, AWaitGivesTheMaskedBitsAndLeavesThemSetUntilCleared)
{
    ptp_sys_set_event(0x10 | 0x20000);
    uint32_t bits = 0;
    // The wait returns only the bits in its mask (0x10 of 0x20010), and the word keeps them until
    // cleared.
    ASSERT_EQ(ptp_sys_wait_event(0x10 | 0x1, &bits), 0);
    EXPECT_EQ(bits, 0x10U);
    EXPECT_EQ(ptp_sys_get_event(), 0x20010U);
    ptp_sys_clear_event(0x10);
    EXPECT_EQ(ptp_sys_get_event(), 0x20000U);
}

TEST_F(PtpSysPort, ASetOfBitsAlreadySetWakesNobodyAndANewBitWakesEveryWaiter)
{
    PtpLockFault trace(PTP_PTHREAD_COND_BROADCAST, "event_cond", 0);
    ptp_sys_set_event(0x1);
    ptp_sys_set_event(0x1);
    // The second set adds no new bit, so only one broadcast is counted; 0x3 adds bit 1 and makes
    // the second.
    EXPECT_EQ(trace.Hits(), 1);
    ptp_sys_set_event(0x3);
    EXPECT_EQ(trace.Hits(), 2);

    std::atomic<uint32_t> got{0};
    std::thread waiter([&] {
        uint32_t bits = 0;
        (void)ptp_sys_wait_event(0x8, &bits);
        got = bits;
    });
    // May run before or after the waiter begins waiting; join returns once the waiter has seen bit
    // 0x8.
    ptp_sys_set_event(0x8);
    waiter.join();
    EXPECT_EQ(got.load(), 0x8U);
    EXPECT_EQ(trace.Hits(), 3);
}

TEST_F(PtpSysPort, TheTimerCallsItsFunctionWithThePeriodUntilStoppedAndNeverAfter)
{
    SKIP_SIGEV_THREAD_TIMERS_UNDER_THREAD_SANITIZER();
    ASSERT_EQ(ptp_sys_start(8, Tick), 0);
    EXPECT_TRUE(m_Log.Contains("[LIBPTP](LOG)     PTP_TIMER: use SIGEV_THREAD\n"));
    ASSERT_TRUE(WaitFor([] { return g_Ticks.load() >= 3; }));
    // The callback receives the period it was started with.
    EXPECT_EQ(g_Arg.load(), 8);
    ASSERT_EQ(ptp_sys_stop(), 0);
    g_Stopped = true;

    // A second timer's expiries give the first one every chance to fire again.
    ASSERT_EQ(ptp_sys_start(2, OtherTick), 0);
    ASSERT_TRUE(WaitFor([] { return g_OtherTicks.load() >= 20; }));
    ASSERT_EQ(ptp_sys_stop(), 0);
    EXPECT_EQ(g_LateTicks.load(), 0);
}

TEST_F(PtpSysPort, ThePeriodIsTheLowEightBitsSignedAndANegativeOneIsRefused)
{
    SKIP_SIGEV_THREAD_TIMERS_UNDER_THREAD_SANITIZER();
    // Only the low 8 bits count: 0x105 runs at 5 ms.
    ASSERT_EQ(ptp_sys_start(0x105, Tick), 0);
    ASSERT_TRUE(WaitFor([] { return g_Ticks.load() >= 2; }));
    EXPECT_EQ(g_Arg.load(), 5);
    ASSERT_EQ(ptp_sys_stop(), 0);

    // 200 read as a signed 8-bit value is -56, which is refused with -8 and a log line; a stop
    // after it still returns 0.
    EXPECT_EQ(ptp_sys_start(200, Tick), -8);
    EXPECT_TRUE(m_Log.Contains("   ---> timer_setting() error\n"));
    EXPECT_EQ(ptp_sys_stop(), 0);
}

TEST_F(PtpSysPort, NoExpiryTakesTheTimerLockOnceTheStopHasReturned)
{
    SKIP_SIGEV_THREAD_TIMERS_UNDER_THREAD_SANITIZER();
    // glibc starts a thread for each expiry; one begun just before the delete may run only after
    // the stop, and must then leave the timer lock alone: a close or the next open replaces it.
    int late = 0;
    // Up to 200 rounds of a 1 ms timer, ending early on the first round where the sem_timer lock
    // is taken within 3 ms after the stop returned.
    for (int round = 0; round < 200 && late == 0; ++round) {
        g_Ticks = 0;
        ASSERT_EQ(ptp_sys_start(1, Tick), 0);
        ASSERT_TRUE(WaitFor([] { return g_Ticks.load() >= 2; }));
        ASSERT_EQ(ptp_sys_stop(), 0);
        PtpLockFault trace(PTP_PTHREAD_MUTEX_LOCK, "sem_timer", 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        late += trace.Hits();
    }
    EXPECT_EQ(late, 0);
}

std::atomic<bool> g_MainRan{false};
std::thread::id g_MainThread;

void MainLoop()
{
    // Recorded so the test can check the task did not run on the calling thread.
    g_MainThread = std::this_thread::get_id();
    g_MainRan = true;
}

TEST_F(PtpSysPort, TheMainLoopRunsOnAThreadOfItsOwn)
{
    g_MainRan = false;
    ASSERT_EQ(ptp_sys_task_create(MainLoop), 0);
    ASSERT_TRUE(WaitFor([] { return g_MainRan.load(); }));
    EXPECT_NE(g_MainThread, std::this_thread::get_id());
}

TEST_F(PtpSysPort, AllocationsAreLogged)
{
    void* p = ptp_sys_malloc(48);
    ASSERT_NE(p, nullptr);
    ptp_sys_free(p);
    char expected[64];
    // The log prints the pointer with %p, so the expected lines are built the same way from the
    // returned address.
    std::snprintf(expected, sizeof(expected), "ptp_malloc addr=%p size=48\n", p);
    EXPECT_TRUE(m_Log.Contains(expected)) << m_Log.Text();
    std::snprintf(expected, sizeof(expected), "ptp_free addr=%p\n", p);
    EXPECT_TRUE(m_Log.Contains(expected)) << m_Log.Text();
}

TEST_F(PtpSysPort, ALockFailureIsLoggedAndTheCallGoesOn)
{
    {
        // A failed lock of sem_app is counted and logged, and get still returns.
        PtpLockFault fault(PTP_PTHREAD_MUTEX_LOCK, "sem_app");
        ptp_sys_get_sem_app();
        EXPECT_EQ(fault.Hits(), 1);
    }
    EXPECT_TRUE(m_Log.Contains("   ---> pthread_mutex_lock() error: sem_app\n"));
    {
        PtpLockFault fault(PTP_PTHREAD_MUTEX_LOCK, "event_mutex");
        uint32_t bits = 0xFF;
        // A failed lock on the event mutex makes the wait return -8 and zero the bits, which
        // started at 0xFF.
        EXPECT_EQ(ptp_sys_wait_event(0x1, &bits), -8);
        EXPECT_EQ(bits, 0U);
    }
    // Once the fault is gone the lock is taken and released normally.
    ptp_sys_get_sem_app();
    ptp_sys_put_sem_app();
}

TEST(PtpSysPortOpen, AFailedCreationUndoesWhatWasCreatedInReverseAndGivesMinusEight)
{
    // Each case fails one creation step; the trace marks the failing step with "!" and lists what
    // was destroyed afterwards, newest first.
    const struct {
        ptp_pthread_op_e op;
        const char* name;
        const char* reason;
        std::vector<std::string> trace;
    } cases[] = {
        {PTP_PTHREAD_MUTEX_INIT, "sem_timer", "pthread_mutex_init() error: sem_timer\n", {"mutex_init sem_timer!"}},
        {PTP_PTHREAD_MUTEX_INIT,
         "event_mutex",
         "pthread_mutex_init() error: event_mutex\n",
         {"mutex_init sem_timer", "mutex_init event_mutex!", "mutex_destroy sem_timer"}},
        {PTP_PTHREAD_COND_INIT,
         "event_cond",
         "pthread_cond_init() error\n",
         {"mutex_init sem_timer", "mutex_init event_mutex", "cond_init event_cond!", "mutex_destroy event_mutex",
          "mutex_destroy sem_timer"}},
        {PTP_PTHREAD_MUTEX_INIT,
         "sem_app",
         "pthread_mutex_init() error: sem_app\n",
         {"mutex_init sem_timer", "mutex_init event_mutex", "cond_init event_cond", "mutex_init sem_app!",
          "cond_destroy event_cond", "mutex_destroy event_mutex", "mutex_destroy sem_timer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtpLogCapture log(2);
        PtpLockFault fault(c.op, c.name);
        // No fixture opens the port here, so each case starts from a closed port and the failed
        // open must leave it closed again.
        EXPECT_EQ(ptp_sys_linux_open(), -8);
        EXPECT_EQ(fault.Trace(), c.trace);
        EXPECT_TRUE(log.Contains(std::string("   ---> ") + c.reason)) << log.Text();
    }
}

} // namespace

} // namespace PtpSysPortTestFile
