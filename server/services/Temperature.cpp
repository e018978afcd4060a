/*
 * Turns each sensor reading into hundredths of a degree, publishes it as "tempReading" and passes
 * it to the subscribers. The constructor creates the group before it registers the repeating
 * UpdateTemp event, and the destructor cancels that event.
 */
#include "services/Temperature.h"

#include "csf/CServerDataEngine.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cmath>
#include <string>

namespace {

// Doubles at or beyond 2^63 in magnitude have no 64-bit integer.
constexpr double INT64_LIMIT = 9223372036854775808.0;

} // namespace

Temperature::Temperature(CSF::CServerDataEngine& engine, XP::CSchedule& schedule)
    : m_Engine(engine),
      m_Schedule(schedule),
      m_Event(),
      m_Subscribers(),
      m_AmsControl(SENSOR_PATH),
      m_Oid(".0"),
      m_Log(log4cpp::Category::getInstance("sw.Temperature")),
      m_Skipping(false)
{
    (void)m_Engine.CreateGroup("Temps", m_Oid, this);
    // Registered only after the group that holds "tempReading" exists, so no sample updates a
    // variable outside a created group.
    m_Event = m_Schedule.AddEvent(XP::CFunctor<void()>(this, &Temperature::UpdateTemp), SAMPLE_INTERVAL_MS, true);
}

Temperature::~Temperature()
{
    m_Event.Cancel();
}

void Temperature::Subscribe(const Subscriber_t& subscriber)
{
    m_Subscribers.Subscribe(subscriber);
}

void Temperature::Unsubscribe(const Subscriber_t& subscriber)
{
    (void)m_Subscribers.Unsubscribe(subscriber);
}

bool Temperature::ToHundredths(double celsius, int16_t& hundredths)
{
    // The product is truncated toward zero: 25.004 degrees gives 2500.4, which becomes 2500, and
    // -0.019 gives -1.9, which becomes -1.
    const double scaled = std::trunc(celsius * 100.0);
    if (!std::isfinite(scaled) || scaled >= INT64_LIMIT || scaled < -INT64_LIMIT) {
        return false;
    }
    // Through 64 bits, then the low 16 bits as the signed value the readers expect.
    const auto whole = static_cast<int64_t>(scaled);
    // Worked wrap: 400.00 degrees is 40000, which is still 40000 after the mask, and read as int16
    // it becomes 40000 - 65536 = -25536.
    hundredths = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(whole) & 0xFFFFu));
    return true;
}

void Temperature::UpdateTemp()
{
    const double celsius = m_AmsControl.GetTempValue();
    int16_t value = 0;
    if (!ToHundredths(celsius, value)) {
        // Only the first failure in a run logs. A good sample clears the flag, so the next failure
        // after it logs again.
        if (!m_Skipping) {
            SW_LOG_WARN(m_Log, "temperature sample %f skipped: no usable value", celsius);
        }
        m_Skipping = true;
        return;
    }
    m_Skipping = false;
    (void)m_Engine.UpdateVar("tempReading", m_Oid, std::to_string(value));
    m_Subscribers.Fire(value);
}
