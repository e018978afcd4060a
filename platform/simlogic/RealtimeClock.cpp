/*
 * Reads CLOCK_REALTIME and folds its seconds and nanoseconds into one nanosecond count since the
 * epoch.
 */
#include "simlogic/RealtimeClock.h"

#include <ctime>

namespace SimLogic {

uint64_t RealtimeClock::NowNs() const
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

} // namespace SimLogic
