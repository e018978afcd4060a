#pragma once
// The SoC temperature, sampled every 5000 ms on the shared schedule, published as
// "tempReading" (group "Temps" at ".0", hundredths of a degree Celsius in a signed 16-bit
// value: 2500 is 25.00 degrees) and handed to the subscribers, in subscription order.
//
// Threads: UpdateTemp and the subscribers run on the schedule thread; Subscribe and
// Unsubscribe may come from any thread (the subscriber list takes its own lock and calls a
// snapshot, never under it). A sample the sensor could not give (NaN) or one too large for a
// 64-bit integer is skipped: nothing is published and no subscriber hears it; the first of a
// run of such samples is logged. The destructor cancels the sampling; the owner stops the
// schedule's thread before destroying the component.
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "hal/AmsControl.h"
#include "xp/CDelegate.h"
#include "xp/CSchedule.h"

#include <cstdint>

namespace CSF {
class CServerDataEngine;
}
namespace log4cpp {
class Category;
}

class Temperature : public CSF::ICsfHandler {
public:
    using Subscriber_t = XP::CFunctor<void(int16_t)>;

    static constexpr char SENSOR_PATH[] = "/sys/bus/iio/devices/iio:device0/in_temp7_raw";
    static constexpr uint32_t SAMPLE_INTERVAL_MS = 5000;

    Temperature(CSF::CServerDataEngine& engine, XP::CSchedule& schedule);
    ~Temperature() override;

    void Subscribe(const Subscriber_t& subscriber);
    void Unsubscribe(const Subscriber_t& subscriber);

    // One sample: publish and tell the subscribers.
    void UpdateTemp();

    // Degrees Celsius as hundredths in 16 bits (wrapping above 327.67 degrees); false for a
    // value that is no number or does not fit 64 bits.
    static bool ToHundredths(double celsius, int16_t& hundredths);

private:
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CSchedule::CEvent m_Event;
    XP::CDelegate<void(int16_t)> m_Subscribers;
    AmsControl m_AmsControl;
    CSF::COid m_Oid;
    log4cpp::Category& m_Log;
    // Set while samples are being skipped, so a broken run is logged once.
    bool m_Skipping;
};
