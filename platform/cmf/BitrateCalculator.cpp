#include "cmf/BitrateCalculator.h"

#include "xp/Time.h"

#include <utility>

namespace Cmf {

BitrateCalculator::BitrateCalculator() : BitrateCalculator(Clock(&XP::Time::GetTicks1M))
{
}

BitrateCalculator::BitrateCalculator(Clock clock) : m_Clock(std::move(clock))
{
    m_WindowStart = m_Clock();
}

uint64_t BitrateCalculator::CalculateBitrate()
{
    const uint64_t now = m_Clock();
    if (now <= m_WindowStart) {
        return m_LastRate;
    }
    const uint64_t elapsed = now - m_WindowStart;
    // Split the product so that even a long window of a fast stream cannot overflow.
    m_LastRate = (m_Bytes * 8 / elapsed) * 1000000 + (m_Bytes * 8 % elapsed) * 1000000 / elapsed;
    m_Bytes = 0;
    m_WindowStart = now;
    return m_LastRate;
}

void BitrateCalculator::Reset()
{
    m_Bytes = 0;
    m_LastRate = 0;
    m_WindowStart = m_Clock();
}

} // namespace Cmf
