// Lateness of the precise scheduler at the picture cadence: a chain of callbacks each scheduling
// the next one 33366 us after its own due time (as the generator input paces 29.97 pictures per
// second), measured as how long after its due time each callback starts, median and 99th
// percentile. The reference in the same run is an ordinary thread sleeping with clock_nanosleep
// to absolute times at the same cadence; the ratio of the two is the scheduler's own cost.
#include "BriefRun.h"
#include "LatenessCounters.h"
#include "cmf/PreciseScheduler.h"

#include "xp/CClock.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

constexpr uint64_t PERIOD_US = 33366;
constexpr int CALLBACKS = 120;

uint64_t MonotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void BM_PreciseSchedulerLateness(benchmark::State& state)
{
    auto& scheduler = Cmf::PreciseScheduler::GetInstance();
    std::mutex lock;
    std::condition_variable cond;
    std::vector<double> lateUs;
    lateUs.reserve(CALLBACKS * 2);
    std::function<void(unsigned long)> paced = [&](unsigned long dueUs) {
        const uint64_t nowNs = MonotonicNs();
        {
            std::lock_guard<std::mutex> guard(lock);
            lateUs.push_back((static_cast<double>(nowNs) - static_cast<double>(dueUs) * 1000.0) / 1000.0);
        }
        cond.notify_all();
        if (lateUs.size() < static_cast<size_t>(state.max_iterations)) {
            scheduler.ScheduleEvent(paced, dueUs + PERIOD_US);
        }
    };
    scheduler.ScheduleEvent(paced, XP::CClock::NowUs() + PERIOD_US);
    size_t seen = 0;
    for (auto _ : state) {
        std::unique_lock<std::mutex> guard(lock);
        cond.wait(guard, [&] { return lateUs.size() > seen; });
        ++seen;
    }
    std::lock_guard<std::mutex> guard(lock);
    ReportLateness(state, lateUs);
}

void BM_ClockNanosleepAbsoluteLateness(benchmark::State& state)
{
    uint64_t dueNs = MonotonicNs();
    std::vector<double> lateUs;
    lateUs.reserve(CALLBACKS);
    for (auto _ : state) {
        dueNs += PERIOD_US * 1000;
        timespec due{};
        due.tv_sec = static_cast<time_t>(dueNs / 1000000000ull);
        due.tv_nsec = static_cast<long>(dueNs % 1000000000ull);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        lateUs.push_back(static_cast<double>(MonotonicNs() - dueNs) / 1000.0);
    }
    ReportLateness(state, lateUs);
}

BENCHMARK(BM_PreciseSchedulerLateness)
    ->Iterations(Bench::FullOrBrief(CALLBACKS, 5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ClockNanosleepAbsoluteLateness)
    ->Iterations(Bench::FullOrBrief(CALLBACKS, 5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
