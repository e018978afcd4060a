#pragma once
// The console report of a benchmark run that also keeps each benchmark's rate, one counter by
// name ("items_per_second", "bytes_per_second"), so that main can print the ratio of ours to
// the peer's once the run is over. Used on main's thread only; a benchmark that failed or was
// skipped keeps no rate, and Rate() gives 0 for it, so a ratio is only printed for two real runs.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
public:
    explicit RateReporter(std::string counter) : m_Counter(std::move(counter)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find(m_Counter);
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && it != run.counters.end()) {
                m_Rates[run.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Rate(const std::string& name) const
    {
        const auto it = m_Rates.find(name);
        return it == m_Rates.end() ? 0 : it->second;
    }

private:
    const std::string m_Counter;
    std::map<std::string, double> m_Rates;
};
