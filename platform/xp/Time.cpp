#include "xp/Time.h"

#include "xp/CClock.h"

#include <chrono>

namespace XP::Time {

uint64_t GetTicks1K()
{
    return CClock::NowMs();
}

uint64_t GetTicks1M()
{
    return CClock::NowUs();
}

uint64_t GetTicks1G()
{
    if (CClock::IsManual()) {
        return CClock::NowUs() * 1000;
    }
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t GetTicks27M()
{
    // 27 ticks per microsecond; computed from nanoseconds to keep sub-microsecond steps.
    const uint64_t ns = GetTicks1G();
    return (ns / 1000) * 27 + ((ns % 1000) * 27) / 1000;
}

} // namespace XP::Time
