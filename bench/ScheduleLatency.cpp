// Dispatch lateness of a periodic schedule event: how long after its own due time the schedule
// thread calls each run of a 10 ms event, as median and 99th percentile. The reference is the
// kernel's own timer at the same period, read on an ordinary thread like the schedule's: a timerfd
// armed on absolute expiry times, each expiry measured against its own time. The ratio of the
// two is the schedule's own cost.
#include "BriefRun.h"
#include "LatenessCounters.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"

#include <benchmark/benchmark.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

constexpr uint64_t PERIOD_MS = 10;
constexpr int DISPATCHES = 300;

// The millisecond the schedule computes the first due time from; read twice so it cannot fall
// on either side of a millisecond boundary.
uint64_t StableNowMs()
{
    for (;;) {
        const uint64_t before = XP::CClock::NowMs();
        const uint64_t after = XP::CClock::NowMs();
        if (before == after) {
            return before;
        }
    }
}

void BM_ScheduleDispatchLateness(benchmark::State& state)
{
    XP::CSchedule schedule("bench");
    XP::CThread thread([&] { return schedule.ProcessSchedule(); }, "SW-BenchSched");
    std::mutex lock;
    std::condition_variable cond;
    std::vector<uint64_t> stamps;
    stamps.reserve(DISPATCHES * 2);
    thread.Run();

    const uint64_t addedMs = StableNowMs();
    auto event = schedule.AddEvent(
        [&] {
            const uint64_t now = XP::CClock::NowUs();
            std::lock_guard<std::mutex> guard(lock);
            stamps.push_back(now);
            cond.notify_all();
        },
        PERIOD_MS, true);
    size_t seen = 0;
    for (auto _ : state) {
        std::unique_lock<std::mutex> guard(lock);
        cond.wait(guard, [&] { return stamps.size() > seen; });
        ++seen;
    }
    event.Cancel();
    thread.Cancel();

    // Each run is due at the first due time plus whole periods (the schedule keeps its phase);
    // a run is measured against the latest due time not after it.
    const uint64_t firstDueUs = (addedMs + PERIOD_MS) * 1000;
    std::vector<double> lateUs;
    for (uint64_t stamp : stamps) {
        const uint64_t periods = stamp >= firstDueUs ? (stamp - firstDueUs) / (PERIOD_MS * 1000) : 0;
        const uint64_t dueUs = firstDueUs + periods * PERIOD_MS * 1000;
        lateUs.push_back(static_cast<double>(stamp) - static_cast<double>(dueUs));
    }
    ReportLateness(state, lateUs);
}

void BM_TimerfdAbsoluteLateness(benchmark::State& state)
{
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("timerfd_create failed");
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t startNs = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
    const uint64_t periodNs = PERIOD_MS * 1000000ull;
    std::vector<double> lateUs;
    uint64_t expiry = 0;
    for (auto _ : state) {
        ++expiry;
        const uint64_t dueNs = startNs + expiry * periodNs;
        itimerspec due{};
        due.it_value.tv_sec = static_cast<time_t>(dueNs / 1000000000ull);
        due.it_value.tv_nsec = static_cast<long>(dueNs % 1000000000ull);
        ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &due, nullptr);
        uint64_t expirations = 0;
        if (::read(fd, &expirations, sizeof(expirations)) != sizeof(expirations)) {
            state.SkipWithError("timerfd read failed");
            break;
        }
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowNs = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
        lateUs.push_back(static_cast<double>(nowNs - dueNs) / 1000.0);
    }
    ::close(fd);
    ReportLateness(state, lateUs);
}

BENCHMARK(BM_ScheduleDispatchLateness)
    ->Iterations(Bench::FullOrBrief(DISPATCHES, 10))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TimerfdAbsoluteLateness)
    ->Iterations(Bench::FullOrBrief(DISPATCHES, 10))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
