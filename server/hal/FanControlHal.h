#pragma once
// Driver of the fan's PWM register in the logic: fixed speed steps, a manual percentage and a
// linear speed formula, and the speed read back as a percentage of full scale.
#include "hal/IMemAdapter.h"

#include <cstdint>
#include <map>

namespace log4cpp {
class Category;
}

class FanControlHal {
public:
    // Fan steps, slowest first.
    enum FanWorkMode_e : uint32_t {
        FAN_WORK_MODE_0 = 0,
        FAN_WORK_MODE_1 = 1,
        FAN_WORK_MODE_2 = 2,
        FAN_WORK_MODE_3 = 3,
        FAN_WORK_MODE_4 = 4,
        FAN_WORK_MODE_5 = 5, // full speed
    };

    static constexpr uint32_t FAN_FULL_SCALE = 1023;

    // Register value of each step.
    static const std::map<FanWorkMode_e, uint32_t> m_FanSpeed;

    explicit FanControlHal(IMemAdapter& memAdapter);
    ~FanControlHal();
    FanControlHal(const FanControlHal&) = delete;
    FanControlHal& operator=(const FanControlHal&) = delete;

    // A step without a row gives the value of step 1.
    static uint32_t GetFanRegisterValue(FanWorkMode_e mode);
    void SetFanSpeed(FanWorkMode_e mode);
    // (value + 399.3) x 1024 / 8659, truncated.
    static uint32_t GetFanRegisterValue(unsigned value);
    // Writes the formula's value, at most full scale.
    void SetFanSpeed(unsigned value);
    // Percent of full scale, rounded; anything above 100 runs the fan at full scale.
    void SetFanSpeedManual(unsigned percent);
    unsigned GetFanSpeedPercentage();

private:
    void WriteDuty(const char* caller, uint32_t value);

    log4cpp::Category& m_Log;
    IMemAdapter& m_MemAdapter;
};
