/*
 * Supplies the Dante link's tick rate, its raw monotonic time in nanoseconds, and a millisecond
 * sleep.
 */
#include "audio/dante/DanteClock.h"

#include <ctime>
#include <unistd.h>

namespace Dante {

uint64_t getMonotonicRate()
{
    return 1000000000ULL;
}

uint64_t getMonotonicValue()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    // Example: 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

void sleepMs(unsigned milliseconds)
{
    (void)usleep(static_cast<useconds_t>(milliseconds) * 1000U);
}

} // namespace Dante
