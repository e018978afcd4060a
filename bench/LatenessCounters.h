#pragma once
// The counters of the lateness benchmarks: how long after its due time each callback or
// dispatch started, in microseconds, as median, 99th percentile and maximum (all 0 when nothing
// ran). Called on the benchmark's thread once its measuring is over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

// The value at the fraction (0 to 1) of the sorted values, nearest rank; 0 for none.
inline double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

inline void ReportLateness(benchmark::State& state, const std::vector<double>& lateUs)
{
    state.counters["late_median_us"] = Percentile(lateUs, 0.5);
    state.counters["late_p99_us"] = Percentile(lateUs, 0.99);
    state.counters["late_max_us"] = lateUs.empty() ? 0 : *std::max_element(lateUs.begin(), lateUs.end());
}
