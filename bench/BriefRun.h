#pragma once
// CI runs every benchmark program once, briefly (scripts/lib/run-benchmarks.py sets
// SOLLWIND_BENCH_BRIEF=1 and a tiny --benchmark_min_time), to show that it starts and runs to its
// end. A benchmark that fixes its own minimum time, iteration count, run length or input size asks
// here for the brief one; the figures of such a run mean nothing.
#include <cstdlib>
#include <cstring>

namespace Bench {

inline bool IsBriefRun()
{
    const char* value = std::getenv("SOLLWIND_BENCH_BRIEF");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// The full figure, or the brief one in a brief run.
template <typename T>
T FullOrBrief(T full, T brief)
{
    return IsBriefRun() ? brief : full;
}

// A benchmark's own minimum time in seconds (which --benchmark_min_time does not override).
inline double MinTime(double seconds)
{
    return FullOrBrief(seconds, 0.001);
}

} // namespace Bench
