/*
 * Exercises XP::CThread, which calls its body again and again until the body returns false or
 * Cancel stops it. It also covers the clock-aware Sleep and SleepUs, CSemaphore, the bounded
 * CMessageQueue and CDaemon's Block. The helpers poll against bounded deadlines, so a broken case
 * fails instead of hanging. WaitUntilFinished watches IsRunning, WaitFor comes from the test
 * support, and ThreadCpuMs measures the calling thread's processor time. Tests inside a
 * CManualClockScope expect time to move only when the test advances it or sleeps on its own
 * thread.
 */
#include "support/WaitFor.h"
#include "xp/CClock.h"
#include "xp/CDaemon.h"
#include "xp/CMessageQueue.h"
#include "xp/CSemaphore.h"
#include "xp/CThread.h"
#include "xp/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <vector>

namespace CThreadTestFile {

namespace {

using TestSupport::WaitFor;

// Polls every millisecond for up to 5 s and returns quietly on timeout; the caller's own
// expectations then report the failure.
void WaitUntilFinished(const XP::CThread& thread)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (thread.IsRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ThreadTest, BodyRunsAgainUntilCancelledAndCancelJoins)
{
    std::atomic<int> calls{0};
    XP::CThread thread(
        [&] {
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        },
        "SW-Loop");
    ASSERT_TRUE(thread.Run());
    // Yields until the body has run at least five times, so Cancel below hits a loop that is in
    // progress.
    while (calls.load() < 5) {
        std::this_thread::yield();
    }
    // Cancel is expected to join: once it returns, the count must stay still and IsRunning must be
    // false.
    thread.Cancel();
    const int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), after);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadTest, BodyReturningFalseEndsTheThread)
{
    std::atomic<int> calls{0};
    // ++calls < 3 gives true for calls 1 and 2 and false for call 3, so the loop ends after
    // exactly three calls.
    XP::CThread thread([&] { return ++calls < 3; }, "SW-Three");
    thread.Run();
    WaitUntilFinished(thread);
    // Cancel after the body has ended still joins the finished thread.
    thread.Cancel();
    EXPECT_EQ(calls.load(), 3);
}

TEST(ThreadTest, RunAgainAfterTheBodyEndedStartsAFreshLoop)
{
    std::atomic<int> calls{0};
    // Odd calls return true and even calls return false. The first Run makes calls 1 and 2, the
    // second Run makes calls 3 and 4, for a total of 4.
    XP::CThread thread([&] { return ++calls % 2 != 0; }, "SW-Twice");
    ASSERT_TRUE(thread.Run());
    WaitUntilFinished(thread);
    EXPECT_EQ(calls.load(), 2);
    ASSERT_TRUE(thread.Run());
    WaitUntilFinished(thread);
    thread.Cancel();
    EXPECT_EQ(calls.load(), 4);
}

TEST(ThreadTest, RefusedRealTimePriorityStillRuns)
{
    std::atomic<bool> ran{false};
    XP::CThread thread(
        [&] {
            ran = true;
            return false;
        },
        "SW-RealTime", 99, XP::CThread::POLICY_FIFO);
    ASSERT_TRUE(thread.Run());
    WaitUntilFinished(thread);
    thread.Cancel();
    EXPECT_TRUE(ran.load());
    // An out-of-range priority of 1000 is expected to clamp to the policy's highest priority.
    EXPECT_EQ(XP::CThread::GetValidPriority(XP::CThread::POLICY_FIFO, 1000),
              XP::CThread::GetHighestPriority(XP::CThread::POLICY_FIFO));
}

TEST(ThreadTest, SleepOnManualClockAdvancesVirtualTime)
{
    XP::CManualClockScope clock;
    const uint64_t start = XP::Time::GetTicks1K();
    const auto realStart = std::chrono::steady_clock::now();
    // On the manual clock, the calling thread's own sleep moves virtual time by the full amount
    // and returns at once in real time.
    XP::CThread::Sleep(180000);
    EXPECT_EQ(XP::Time::GetTicks1K() - start, 180000u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
}

// Pollers of a few hundred microseconds: the manual clock moves by exactly the microseconds
// asked, and on the real clock the sleep lasts at least that long.
TEST(ThreadTest, MicrosecondSleepFollowsTheActiveClock)
{
    {
        XP::CManualClockScope clock;
        const uint64_t start = XP::CClock::NowUs();
        XP::CThread::SleepUs(200);
        XP::CThread::SleepUs(300);
        // 200 plus 300 microseconds, so virtual time moves by exactly 500.
        EXPECT_EQ(XP::CClock::NowUs() - start, 500u);
    }
    const auto realStart = std::chrono::steady_clock::now();
    // Outside the scope the real clock is back, so the sleep must last at least 3 ms.
    XP::CThread::SleepUs(3000);
    EXPECT_GE(std::chrono::steady_clock::now() - realStart, std::chrono::microseconds(3000));
}

TEST(ThreadTest, PauseBeforeTheFirstRunStillStarts)
{
    std::atomic<int> calls{0};
    XP::CThread thread([&] { return ++calls < 3; }, "SW-PausedEarly");
    // A Pause before any Run must not stop the first Run from starting the loop.
    thread.Pause();
    ASSERT_TRUE(thread.Run());
    EXPECT_TRUE(WaitFor([&] { return calls.load() == 3; })) << calls.load();
    thread.Cancel();
}

// The body pauses itself and the test resumes it the moment it sees the call: that lands Run
// right where the worker goes to wait, the window in which an unlocked flag loses the wake-up.
TEST(ThreadTest, RunAlwaysWakesAPausedBody)
{
    // Many rounds are needed to hit the narrow window in which a lost wake-up shows.
    constexpr int ROUNDS = 20000;
    std::atomic<int> calls{0};
    // Set after construction because the body needs its own thread; it is assigned before Run, so
    // the body never sees null.
    XP::CThread* self = nullptr;
    XP::CThread thread(
        [&] {
            self->Pause();
            ++calls;
            return true;
        },
        "SW-PauseRun");
    self = &thread;
    ASSERT_TRUE(thread.Run());
    for (int round = 1; round <= ROUNDS; ++round) {
        // Spinning, not sleeping, keeps Run as close behind the call as it can be.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (calls.load() < round && std::chrono::steady_clock::now() < deadline) {
        }
        // A lost wake-up leaves the body paused, which shows here as a count stuck at the previous
        // round after 2 s.
        ASSERT_GE(calls.load(), round) << "body never called again after round " << round - 1;
        thread.Run();
    }
    thread.Cancel();
}

// Worker threads sleeping on the manual clock wait for the test to move time; they neither move
// it themselves (two sleepers would add up) nor return before their deadline.
TEST(ThreadTest, SleepersOnOtherThreadsWaitForTheTestToAdvanceTime)
{
    XP::CManualClockScope clock;
    const uint64_t start = XP::CClock::NowMs();
    std::atomic<int> woken{0};
    std::vector<std::thread> sleepers;
    // Two sleepers share the 100 ms deadline and one waits 250 ms, so they wake in two groups.
    for (uint32_t ms : {100u, 100u, 250u}) {
        sleepers.emplace_back([&, ms] {
            XP::CThread::Sleep(ms);
            ++woken;
        });
    }
    // Real time passes here but virtual time must not, since nothing has advanced it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(woken.load(), 0);
    EXPECT_EQ(XP::CClock::NowMs(), start);
    // One millisecond short of the 100 ms deadline, so no sleeper wakes yet.
    XP::CClock::Advance(99);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken.load(), 0);
    // Reaching 100 ms wakes both short sleepers; the 250 ms sleeper still needs 150 more.
    XP::CClock::Advance(1);
    EXPECT_TRUE(WaitFor([&] { return woken.load() == 2; }));
    // Gives a wrongly woken third sleeper time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken.load(), 2);
    // The test's own sleep is the test moving time: it wakes the last sleeper.
    XP::CThread::Sleep(150);
    EXPECT_TRUE(WaitFor([&] { return woken.load() == 3; }));
    // 100 ms advanced plus 150 ms slept adds up to 250.
    EXPECT_EQ(XP::CClock::NowMs(), start + 250);
    for (auto& t : sleepers) {
        t.join();
    }
}

TEST(SemaphoreTest, CountsAndTimesOut)
{
    // The count starts at 1: the first TryWait takes it, the second finds none, and the timed Wait
    // gives up.
    XP::CSemaphore sem(1);
    EXPECT_TRUE(sem.TryWait());
    EXPECT_FALSE(sem.TryWait());
    EXPECT_FALSE(sem.Wait(10));
    // Signals after the waiter below has started waiting, so Wait must wake on the signal rather
    // than time out.
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sem.Signal();
    });
    EXPECT_TRUE(sem.Wait(2000));
    signaller.join();
}

TEST(MessageQueueTest, BoundedSendTimesOutAndReceiveKeepsOrder)
{
    // Capacity 2: two sends fill the queue, so the timed third send fails and the count stays at
    // 2.
    XP::CMessageQueue<int> queue(2);
    EXPECT_TRUE(queue.TrySend(1));
    EXPECT_TRUE(queue.Send(2, 0));
    EXPECT_FALSE(queue.Send(3, 10));
    EXPECT_EQ(queue.Count(), 2u);
    int v = 0;
    // Receives come back in send order, and a timed receive on the emptied queue fails.
    ASSERT_TRUE(queue.Receive(v, 0));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(queue.TryReceive(v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(queue.Receive(v, 10));
}

TEST(MessageQueueTest, BlockedSenderProceedsWhenReceiverDrains)
{
    // Capacity 1 blocks the sender after every item, so each send waits for a receive.
    XP::CMessageQueue<int> queue(1);
    queue.Send(0);
    std::thread sender([&] {
        for (int i = 1; i <= 100; ++i) {
            queue.Send(i);
        }
    });
    int last = -1;
    // Receives 0 through 100 and expects each value to be exactly one more than the last.
    for (int i = 0; i <= 100; ++i) {
        int v = 0;
        queue.Receive(v);
        EXPECT_EQ(v, last + 1);
        last = v;
    }
    sender.join();
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(DaemonTest, BlockReturnsOnSigterm)
{
    XP::CDaemon daemon(true, "test");
    std::thread killer([] {
        // The signal is raised after Block has had 50 ms to start waiting; Block is expected to
        // return the signal's number.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(::getpid(), SIGTERM);
    });
    EXPECT_EQ(daemon.Block(), SIGTERM);
    killer.join();
}

TEST(DaemonTest, BlockReturnsOnStopRequest)
{
    XP::CDaemon daemon(true, "test");
    // The stop may be requested before Block begins waiting; Block is still expected to return 0.
    std::thread stopper([&] { daemon.RequestStop(); });
    EXPECT_EQ(daemon.Block(), 0);
    stopper.join();
}

uint64_t ThreadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Converts seconds and nanoseconds to milliseconds, so 2 s and 500000000 ns give 2500.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// A waiter for the end of a loop sleeps until the body has returned false: its own processor
// time stays far below the wait. A loop never started has ended; a paused one has not.
TEST(ThreadTest, WaitEndedSleepsUntilTheBodyHasReturnedFalse)
{
    // A loop that was never started counts as ended, even with a zero wait.
    XP::CThread never([] { return false; }, "SW-Never");
    EXPECT_TRUE(never.WaitEnded(std::chrono::milliseconds(0)));

    std::atomic<bool> finish{false};
    XP::CThread thread(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return !finish.load();
        },
        "SW-Ending");
    ASSERT_TRUE(thread.Run());
    thread.Pause();
    // A paused loop has not ended, so a 20 ms wait times out.
    EXPECT_FALSE(thread.WaitEnded(std::chrono::milliseconds(20)));
    ASSERT_TRUE(thread.Run());
    std::thread finisher([&] {
        // After 400 ms, the body's next call returns false and ends the loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        finish = true;
    });
    // Measures the processor time of this waiting thread only; busy waiting through the 400 ms
    // would exceed the 100 ms bound below.
    const uint64_t cpuBefore = ThreadCpuMs();
    EXPECT_TRUE(thread.WaitEnded(std::chrono::seconds(10)));
    const uint64_t cpuMs = ThreadCpuMs() - cpuBefore;
    EXPECT_TRUE(finish.load());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_LT(cpuMs, 100u) << "the waiter spun";
    finisher.join();
    thread.Cancel();
}

} // namespace

} // namespace CThreadTestFile
