#include "xp/CClock.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace CScheduleTestFile {

namespace {

class ScheduleTest : public ::testing::Test {
protected:
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"test"};
};

TEST_F(ScheduleTest, RunsDueEventsInTimeThenInsertionOrder)
{
    std::vector<int> order;
    m_Schedule.AddEvent([&] { order.push_back(3); }, 30);
    m_Schedule.AddEvent([&] { order.push_back(1); }, 0);
    m_Schedule.AddEvent([&] { order.push_back(2); }, 0);
    m_Schedule.AddEvent([&] { order.push_back(4); }, 30);

    EXPECT_EQ(m_Schedule.RunDue(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    XP::CClock::Advance(29);
    EXPECT_EQ(m_Schedule.RunDue(), 0u);
    XP::CClock::Advance(1);
    EXPECT_EQ(m_Schedule.RunDue(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ScheduleTest, PeriodicEventRunsEveryPeriodOnVirtualTime)
{
    int runs = 0;
    auto event = m_Schedule.AddEvent([&] { ++runs; }, 180000, true);
    for (int i = 1; i <= 5; ++i) {
        XP::CClock::Advance(180000);
        m_Schedule.RunDue();
        EXPECT_EQ(runs, i);
    }
    EXPECT_TRUE(event.IsPending());
    event.Cancel();
    XP::CClock::Advance(180000 * 3);
    m_Schedule.RunDue();
    EXPECT_EQ(runs, 5);
    EXPECT_FALSE(event.IsPending());
}

// Virtual time jumping over several periods runs each of them and keeps the event's phase.
TEST_F(ScheduleTest, ManualClockRunsEveryMissedPeriodAndKeepsThePhase)
{
    const struct {
        uint64_t advance;
        size_t runs;
    } steps[] = {{300, 3}, {101, 1}, {98, 0}, {1, 1}, {301, 3}, {99, 1}, {0, 0}};
    int runs = 0;
    m_Schedule.AddEvent([&] { ++runs; }, 100, true);
    uint64_t elapsed = 0;
    for (const auto& step : steps) {
        XP::CClock::Advance(step.advance);
        elapsed += step.advance;
        EXPECT_EQ(m_Schedule.RunDue(), step.runs) << "after " << elapsed << " ms";
    }
    EXPECT_EQ(runs, 9);
}

TEST_F(ScheduleTest, PeriodicEventCanCancelItself)
{
    int runs = 0;
    XP::CSchedule::CEvent self;
    self = m_Schedule.AddEvent(
        [&] {
            if (++runs == 3) {
                self.Cancel();
            }
        },
        2000, true);
    for (int i = 0; i < 10; ++i) {
        XP::CClock::Advance(2000);
        m_Schedule.RunDue();
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(m_Schedule.PendingCount(), 0u);
}

TEST_F(ScheduleTest, EventsAddedAndCancelledFromInsideAnEvent)
{
    std::vector<std::string> trace;
    XP::CSchedule::CEvent victim = m_Schedule.AddEvent([&] { trace.push_back("victim"); }, 10);
    m_Schedule.AddEvent(
        [&] {
            trace.push_back("first");
            victim.Cancel();
            m_Schedule.AddEvent([&] { trace.push_back("added"); }, 0);
        },
        0);
    m_Schedule.RunDue();
    XP::CClock::Advance(100);
    m_Schedule.RunDue();
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "added"}));
}

TEST_F(ScheduleTest, CancelOfEmptyOrFinishedEventIsHarmless)
{
    XP::CSchedule::CEvent empty;
    empty.Cancel();
    EXPECT_FALSE(empty.IsValid());
    auto once = m_Schedule.AddEvent([] {}, 0);
    m_Schedule.RunDue();
    EXPECT_FALSE(once.IsPending());
    once.Cancel();
    once.Cancel();
}

// The canceller holds a lock that the running event needs: Cancel must not wait for the
// event, or this deadlocks.
TEST(ScheduleThreadTest, CancelFromAnotherThreadDoesNotWaitForRunningEvent)
{
    XP::CSchedule schedule("threaded");
    XP::CThread thread([&] { return schedule.ProcessSchedule(); }, "SW-TestSched");
    std::mutex shared;
    std::atomic<bool> entered{false};
    std::atomic<int> runs{0};
    auto event = schedule.AddEvent(
        [&] {
            entered = true;
            std::lock_guard<std::mutex> lock(shared);
            ++runs;
        },
        5, true);
    {
        std::lock_guard<std::mutex> lock(shared);
        ASSERT_TRUE(thread.Run());
        while (!entered.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        event.Cancel(); // event is blocked on `shared` right now
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    thread.Cancel();
    EXPECT_EQ(runs.load(), 1);
}

// An event slower than its period on the real clock: RunDue runs what was due when it was
// called and returns.
TEST(ScheduleRealClockTest, RunDueReturnsWhenAnEventIsSlowerThanItsPeriod)
{
    XP::CSchedule schedule("slow");
    std::atomic<int> runs{0};
    auto event = schedule.AddEvent(
        [&] {
            ++runs;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        },
        1, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::atomic<bool> returned{false};
    size_t count = 0;
    std::thread runner([&] {
        count = schedule.RunDue();
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!returned.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool inTime = returned.load();
    event.Cancel(); // lets a runner that never stops on its own end
    runner.join();
    EXPECT_TRUE(inTime) << runs.load() << " runs without returning";
    EXPECT_EQ(count, 1u);
}

// On the real clock a runner that fell behind skips the missed periods but stays on the phase:
// the run after a 25 ms overrun of a 10 ms event comes at 40 ms, not at once.
TEST(ScheduleRealClockTest, OverrunSkipsToTheNextPeriodOnThePhase)
{
    XP::CSchedule schedule("phase");
    std::vector<uint64_t> calls;
    const uint64_t start = XP::CClock::NowMs();
    schedule.AddEvent(
        [&] {
            calls.push_back(XP::CClock::NowMs() - start);
            if (calls.size() == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        },
        10, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        schedule.ProcessSchedule();
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_GE(calls[0], 10u);
    // Lateness only ever makes a run later; this bound cannot fail from load.
    EXPECT_GE(calls[1], 40u) << "first run at " << calls[0];
}

TEST(ScheduleThreadTest, ThreadRunsEventsOnVirtualTimeAndStopsPromptly)
{
    XP::CManualClockScope clock;
    XP::CSchedule schedule("virtual");
    XP::CThread thread([&] { return schedule.ProcessSchedule(); }, "SW-TestSched");
    std::atomic<int> runs{0};
    schedule.AddEvent([&] { ++runs; }, 100, true);
    ASSERT_TRUE(thread.Run());
    for (int i = 1; i <= 3; ++i) {
        XP::CClock::Advance(100);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (runs.load() < i && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(runs.load(), i);
    }
    const auto start = std::chrono::steady_clock::now();
    thread.Cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace

// A handle standing for "the one pending action" moves on with Replace: the old event is
// dropped, the same event handed in again stays, and plain assignment keeps its alias meaning.
TEST_F(ScheduleTest, ReplaceCancelsTheHeldEventButAssignmentLeavesItScheduled)
{
    std::vector<int> ran;
    XP::CSchedule::CEvent slot = m_Schedule.AddEvent([&] { ran.push_back(1); }, 40);
    const XP::CSchedule::CEvent first = slot;
    slot.Replace(m_Schedule.AddEvent([&] { ran.push_back(2); }, 20));
    EXPECT_FALSE(first.IsPending());
    slot.Replace(XP::CSchedule::CEvent(slot));
    EXPECT_TRUE(slot.IsPending());

    XP::CSchedule::CEvent assigned = m_Schedule.AddEvent([&] { ran.push_back(3); }, 30);
    assigned = m_Schedule.AddEvent([&] { ran.push_back(4); }, 10);
    XP::CClock::Advance(50);
    m_Schedule.RunDue();
    EXPECT_EQ(ran, (std::vector<int>{4, 2, 3}));
}

// A periodic event that replaces its own handle from inside its run ends its own chain.
TEST_F(ScheduleTest, PeriodicEventReplacingItsOwnHandleRunsNoMore)
{
    int oldRuns = 0;
    int newRuns = 0;
    XP::CSchedule::CEvent slot;
    slot = m_Schedule.AddEvent(
        [&] {
            ++oldRuns;
            slot.Replace(m_Schedule.AddEvent([&] { ++newRuns; }, 10, true));
        },
        10, true);
    for (int i = 0; i < 3; ++i) {
        XP::CClock::Advance(10);
        m_Schedule.RunDue();
    }
    EXPECT_EQ(oldRuns, 1);
    EXPECT_EQ(newRuns, 2);
}

} // namespace CScheduleTestFile
