#pragma once
// A clock source that moves only when a test moves it, so a model's counters take exact,
// repeatable values. Any thread may read it while one thread advances it.
#include "simlogic/ClockSource.h"

#include <atomic>
#include <cstdint>

namespace SimLogic {

class SimClock : public ClockSource {
public:
    explicit SimClock(uint64_t startNs = 0) : m_Ns(startNs) {}

    uint64_t NowNs() const override { return m_Ns.load(); }
    void Advance(uint64_t ns) { m_Ns.fetch_add(ns); }

private:
    std::atomic<uint64_t> m_Ns;
};

} // namespace SimLogic
