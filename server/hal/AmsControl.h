#pragma once
// The SoC system monitor's die temperature, read from its industrial-I/O raw attribute
// file. The file is opened once and read again from the start on every request, because
// the kernel produces a fresh conversion on each read from offset 0.
#include "xp/CFile.h"
#include "xp/CLogLimiter.h"

#include <cstdint>
#include <string>

namespace log4cpp {
class Category;
}

class AmsControl {
public:
    // The largest attribute file accepted; sysfs reports every attribute as one page.
    static constexpr uint64_t MAX_FILE_SIZE = 4096;

    explicit AmsControl(const std::string& path);
    ~AmsControl();
    AmsControl(const AmsControl&) = delete;
    AmsControl& operator=(const AmsControl&) = delete;

    // Degrees Celsius, or NaN when the sensor cannot be read: a made-up number here would
    // look like a real temperature to the fan control and keep it from reacting.
    double GetTempValue();

private:
    bool ReadRaw(double& raw, std::string& why);
    void ReportFailure(const std::string& why);

    XP::CFile m_File;
    log4cpp::Category& m_Log;
    // A sensor that stays broken is logged when it breaks, then at most once a minute with the
    // count held back, not at every poll; a good read re-arms it.
    XP::CLogLimiter m_Failures{60};
};
