#include "hal/AmsControl.h"

#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace {

// Scale and offset of the AMS temperature channel: 509.314 K full scale over 16 bits,
// shifted to Celsius (data sheet transfer function of the SoC system monitor).
constexpr double TEMP_SCALE = 509.314;
constexpr double TEMP_OFFSET = -280.23;
constexpr double INV_FULL_SCALE = 1.0 / 65536.0;

// The leading decimal number of the text, as stream extraction reads it; the words
// "true" and "false" stand for 1 and 0. False when the text holds no number at all.
bool ParseNumber(const std::string& text, double& value)
{
    std::istringstream in(text);
    double number = 0.0;
    if (in >> number) {
        value = number;
        return true;
    }
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "true" || lower == "false") {
        value = lower == "true" ? 1.0 : 0.0;
        return true;
    }
    return false;
}

} // namespace

AmsControl::AmsControl(const std::string& path)
    : m_File(XP::DeviceRoot::Resolve(path), XP::CFile::MODE_READ),
      m_Log(log4cpp::Category::getInstance("sollwind.amscontrol"))
{
    m_File.Open();
    m_Log.debug("AmsControl init...");
    if (!m_File.IsValid()) {
        m_Log.error("%s() open %s failed", "AmsControl", path.c_str());
        // The open failure is the first report; polling the absent sensor adds only the
        // rate-limited reminder.
        uint64_t held = 0;
        (void)m_Failures.Allow(held);
    }
}

AmsControl::~AmsControl()
{
    m_File.Close();
}

double AmsControl::GetTempValue()
{
    double raw = 0.0;
    std::string why;
    if (!ReadRaw(raw, why)) {
        ReportFailure(why);
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (m_Failures.Reset() > 0) {
        SW_LOG_INFO(m_Log, "temperature readable again from %s", m_File.GetPath().c_str());
    }
    return std::fma(raw * TEMP_SCALE, INV_FULL_SCALE, TEMP_OFFSET);
}

bool AmsControl::ReadRaw(double& raw, std::string& why)
{
    if (!m_File.IsValid()) {
        why = "not open";
        return false;
    }
    if (m_File.Seek(0, SEEK_SET) != 0) {
        why = "seek failed";
        return false;
    }
    const int64_t size = m_File.GetSize();
    if (size < 0 || static_cast<uint64_t>(size) > MAX_FILE_SIZE) {
        why = "size " + std::to_string(size) + " not accepted";
        return false;
    }
    // Attribute files report a page whatever they hold, so read up to the limit rather
    // than the reported size.
    std::vector<char> buffer(MAX_FILE_SIZE);
    const ssize_t got = m_File.Read(buffer.data(), buffer.size());
    if (got < 0) {
        why = "read failed";
        return false;
    }
    const std::string text(buffer.data(), static_cast<size_t>(got));
    if (!ParseNumber(text, raw)) {
        why = "no number in its text";
        return false;
    }
    return true;
}

void AmsControl::ReportFailure(const std::string& why)
{
    SW_LOG_ERROR_LIMITED(m_Log, m_Failures, "cannot read the temperature from %s: %s", m_File.GetPath().c_str(),
                         why.c_str());
}
