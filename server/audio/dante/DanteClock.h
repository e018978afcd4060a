#pragma once
// The clock and sleep of the Dante link: the raw monotonic clock, which neither a step of the
// wall clock nor a frequency correction moves. Callable from any thread.
#include <cstdint>

namespace Dante {

// Ticks per second of getMonotonicValue: 1 000 000 000.
uint64_t getMonotonicRate();
// CLOCK_MONOTONIC_RAW in nanoseconds.
uint64_t getMonotonicValue();
void sleepMs(unsigned milliseconds);

} // namespace Dante
