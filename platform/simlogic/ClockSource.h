#pragma once
// The time base a logic model counts from, in nanoseconds: the simulated reference oscillator
// of the PTP blocks. Any thread may ask; implementations are thread-safe.
#include <cstdint>

namespace SimLogic {

class ClockSource {
public:
    virtual ~ClockSource() = default;

    // Nanoseconds on this source. It may step back (a realtime clock set by hand); models then
    // count nothing until it passes their last reading again.
    virtual uint64_t NowNs() const = 0;

protected:
    ClockSource() = default;
    ClockSource(const ClockSource&) = default;
    ClockSource& operator=(const ClockSource&) = default;
};

} // namespace SimLogic
