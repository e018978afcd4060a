/*
 * Sets the fan duty in one logic register from a work mode, a raw value or a percentage, and reads
 * the duty back as a percentage. Each setter goes through WriteDuty, which logs the value at debug
 * level under the calling method's name before writing it.
 */
#include "hal/FanControlHal.h"

#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t REG_FAN_DUTY = 0x90140;

} // namespace

// Duty per work mode. GetFanRegisterValue falls back to the FAN_WORK_MODE_1 entry, 256, for a mode
// missing here.
const std::map<FanControlHal::FanWorkMode_e, uint32_t> FanControlHal::m_FanSpeed = {
    {FAN_WORK_MODE_0, 103}, {FAN_WORK_MODE_1, 256}, {FAN_WORK_MODE_2, 410},
    {FAN_WORK_MODE_3, 512}, {FAN_WORK_MODE_4, 768}, {FAN_WORK_MODE_5, FAN_FULL_SCALE},
};

FanControlHal::FanControlHal(IMemAdapter& memAdapter)
    : m_Log(log4cpp::Category::getInstance("sollwind.FanControlHal")), m_MemAdapter(memAdapter)
{
}

FanControlHal::~FanControlHal() = default;

uint32_t FanControlHal::GetFanRegisterValue(FanWorkMode_e mode)
{
    const auto row = m_FanSpeed.find(mode);
    return row != m_FanSpeed.end() ? row->second : m_FanSpeed.at(FAN_WORK_MODE_1);
}

void FanControlHal::SetFanSpeed(FanWorkMode_e mode)
{
    WriteDuty(__func__, GetFanRegisterValue(mode));
}

uint32_t FanControlHal::GetFanRegisterValue(unsigned value)
{
    // Truncates toward zero: 1000 gives 1399.3 * 1024 / 8659 ≈ 165.48, returned as 165.
    // SetFanSpeed then caps the result at FAN_FULL_SCALE.
    return static_cast<uint32_t>((value + 399.3) * 1024 / 8659);
}

void FanControlHal::SetFanSpeed(unsigned value)
{
    WriteDuty(__func__, std::min(GetFanRegisterValue(value), FAN_FULL_SCALE));
}

void FanControlHal::SetFanSpeedManual(unsigned percent)
{
    // The register wraps above full scale, so a percentage above 100 must not reach it as is.
    const double duty = std::round(static_cast<double>(FAN_FULL_SCALE) * percent / 100);
    WriteDuty(__func__, static_cast<uint32_t>(std::min(duty, static_cast<double>(FAN_FULL_SCALE))));
}

unsigned FanControlHal::GetFanSpeedPercentage()
{
    const uint32_t duty = m_MemAdapter.Read(REG_FAN_DUTY);
    // Inverse of the percentage setter, rounded to the nearest whole percent.
    return static_cast<unsigned>(std::round(static_cast<double>(duty) * 100 / FAN_FULL_SCALE));
}

void FanControlHal::WriteDuty(const char* caller, uint32_t value)
{
    SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, caller, "fan duty %u", value);
    m_MemAdapter.Write(REG_FAN_DUTY, value);
}
