// Dispatch latency and jitter of a 100 ms periodic schedule event: how late, after its due
// time, the schedule thread calls the event.
#include "xp/CSchedule.h"
#include "xp/CThread.h"
#include "xp/Time.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

void BM_PeriodicDispatchLatency(benchmark::State& state)
{
    constexpr uint64_t PERIOD_MS = 100;
    XP::CSchedule schedule("bench");
    XP::CThread thread([&] { return schedule.ProcessSchedule(); }, "SW-BenchSched");
    std::mutex lock;
    std::condition_variable cond;
    std::vector<uint64_t> stamps;

    const uint64_t start = XP::Time::GetTicks1M();
    auto event = schedule.AddEvent(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            stamps.push_back(XP::Time::GetTicks1M());
            cond.notify_all();
        },
        PERIOD_MS, true);
    thread.Run();

    size_t seen = 0;
    for (auto _ : state) {
        std::unique_lock<std::mutex> guard(lock);
        cond.wait(guard, [&] { return stamps.size() > seen; });
        ++seen;
    }
    event.Cancel();
    thread.Cancel();

    std::vector<double> lateUs;
    for (size_t i = 0; i < stamps.size(); ++i) {
        const double due = static_cast<double>(start + (i + 1) * PERIOD_MS * 1000);
        lateUs.push_back(static_cast<double>(stamps[i]) - due);
    }
    double mean = 0;
    for (double v : lateUs) {
        mean += v;
    }
    mean /= static_cast<double>(lateUs.size());
    double var = 0;
    for (double v : lateUs) {
        var += (v - mean) * (v - mean);
    }
    state.counters["late_mean_us"] = mean;
    state.counters["late_max_us"] = *std::max_element(lateUs.begin(), lateUs.end());
    state.counters["jitter_stddev_us"] = std::sqrt(var / static_cast<double>(lateUs.size()));
}

BENCHMARK(BM_PeriodicDispatchLatency)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
