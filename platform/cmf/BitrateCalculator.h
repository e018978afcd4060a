#pragma once
// Measures a byte stream's rate: bytes are counted as they pass, and each calculation gives
// the rate over the time since the previous calculation (or the reset) and starts a new
// window. Not locked: one thread feeds and reads it.
#include <cstdint>
#include <functional>

namespace Cmf {

class BitrateCalculator {
public:
    // A clock in microseconds; the default is the process's monotonic clock.
    using Clock = std::function<uint64_t()>;

    BitrateCalculator();
    explicit BitrateCalculator(Clock clock);

    void AddBytes(uint64_t bytes) { m_Bytes += bytes; }
    // Bits per second over the window that ends now; the last rate again when no time has
    // passed since the window began.
    uint64_t CalculateBitrate();
    // Forgets the counted bytes and the last rate; a new window starts now.
    void Reset();

private:
    Clock m_Clock;
    uint64_t m_WindowStart = 0;
    uint64_t m_Bytes = 0;
    uint64_t m_LastRate = 0;
};

} // namespace Cmf
