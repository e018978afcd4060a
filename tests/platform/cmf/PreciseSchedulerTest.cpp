// The precise scheduler on virtual and real time: each callback once, in due order, never
// before its due time and with its due time as argument; callbacks scheduling the next one;
// events still pending at destruction dropped.
#include "cmf/PreciseScheduler.h"

#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace PreciseSchedulerTestFile {

namespace {

// One callback run: which callback it was, the due time it was passed, and the clock reading when
// it ran.
struct Run_t {
    int id;
    unsigned long argument;
    uint64_t nowUs;
};

class Recorder {
public:
    Cmf::PreciseScheduler::Callback Make(int id)
    {
        // Each callback records its id, its argument and the current time. The lock is needed
        // because callbacks run while the test thread polls Runs().
        return [this, id](unsigned long argument) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Runs.push_back({id, argument, XP::CClock::NowUs()});
        };
    }
    std::vector<Run_t> Runs() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Returns a copy, so callers read it without holding the lock.
        return m_Runs;
    }
    size_t Count() const { return Runs().size(); }

private:
    mutable std::mutex m_Lock;
    std::vector<Run_t> m_Runs;
};

TEST(PreciseSchedulerTest, VirtualTimeRunsEachCallbackOnceInDueOrderNotBeforeItsTime)
{
    XP::CManualClockScope clock;
    Recorder recorder;
    Cmf::PreciseScheduler scheduler;
    const uint64_t start = XP::CClock::NowUs();
    // Scheduled out of due order on purpose: the due times put id 1 first, then id 2, then id 0.
    const uint64_t due[] = {start + 30500, start + 10200, start + 20000};
    for (int id = 0; id < 3; ++id) {
        scheduler.ScheduleEvent(recorder.Make(id), due[id]);
    }
    // Waits up to 30 seconds for all three runs.
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return recorder.Count() == 3; }, std::chrono::seconds(30), 1));
    const auto runs = recorder.Runs();
    const int order[] = {1, 2, 0};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(order[i], runs[i].id);
        EXPECT_EQ(due[order[i]], runs[i].argument);
        // Each callback must receive its own due time and must not run before it.
        EXPECT_GE(runs[i].nowUs, due[order[i]]);
    }
    EXPECT_EQ(0u, scheduler.PendingCount());
    // Once all have run, nothing is pending and NextDueUs reports UINT64_MAX for an empty queue.
    EXPECT_EQ(UINT64_MAX, scheduler.NextDueUs());
}

TEST(PreciseSchedulerTest, PastDueTimeRunsAtOnceAndCallbackMaySchedule)
{
    XP::CManualClockScope clock;
    Cmf::PreciseScheduler scheduler;
    std::atomic<int> runs{0};
    // The callback schedules itself again with the due time it received, so each new event is
    // already due. runs is atomic because the callbacks write it and the test reads it.
    std::function<void(unsigned long)> chain = [&](unsigned long due) {
        if (++runs < 3) {
            scheduler.ScheduleEvent(chain, due);
        }
    };
    scheduler.ScheduleEvent(chain, XP::CClock::NowUs() - 1000);
    // Virtual time does not move: every run is due already.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return runs.load() == 3; }));
}

TEST(PreciseSchedulerTest, RealClockEventRunsNoEarlierThanItsDueTime)
{
    Recorder recorder;
    Cmf::PreciseScheduler scheduler;
    // On the real clock, the later event is scheduled first, so the order checked is by due time
    // and not by insertion.
    const uint64_t due = XP::CClock::NowUs() + 20000;
    scheduler.ScheduleEvent(recorder.Make(1), due + 5000);
    scheduler.ScheduleEvent(recorder.Make(0), due);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return recorder.Count() == 2; }));
    const auto runs = recorder.Runs();
    EXPECT_EQ(0, runs[0].id);
    EXPECT_GE(runs[0].nowUs, due);
    EXPECT_GE(runs[1].nowUs, due + 5000);
}

TEST(PreciseSchedulerTest, DestructionDropsPendingEvents)
{
    Recorder recorder;
    {
        Cmf::PreciseScheduler scheduler;
        // Due an hour ahead, so it cannot come due before the scheduler leaves scope.
        scheduler.ScheduleEvent(recorder.Make(0), XP::CClock::NowUs() + 3600ULL * 1000000);
        EXPECT_EQ(1u, scheduler.PendingCount());
    }
    // The dropped event never ran.
    EXPECT_EQ(0u, recorder.Count());
}

TEST(PreciseSchedulerTest, InstanceIsOneScheduler)
{
    EXPECT_EQ(&Cmf::PreciseScheduler::GetInstance(), &Cmf::PreciseScheduler::GetInstance());
}

} // namespace

} // namespace PreciseSchedulerTestFile
