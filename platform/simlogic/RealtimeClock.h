#pragma once
// A clock source on the machine's CLOCK_REALTIME, for a simulated unit whose logic keeps
// running on its own. It only reads the clock, never sets it.
#include "simlogic/ClockSource.h"

namespace SimLogic {

class RealtimeClock : public ClockSource {
public:
    uint64_t NowNs() const override;
};

} // namespace SimLogic
