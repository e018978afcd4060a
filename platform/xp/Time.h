#pragma once
// Monotonic tick counters. They follow the manual clock in tests (see CClock).
#include <cstdint>

namespace XP::Time {

uint64_t GetTicks1K();  // milliseconds
uint64_t GetTicks1M();  // microseconds
uint64_t GetTicks1G();  // nanoseconds
uint64_t GetTicks27M(); // 27 MHz ticks (the media clock)

} // namespace XP::Time
