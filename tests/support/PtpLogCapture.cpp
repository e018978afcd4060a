/*
 * Captures the stack's formatted log lines into a file-wide list guarded by a mutex, so lines from
 * any thread land in arrival order; every reader copies that list under the lock.
 */
#include "support/PtpLogCapture.h"

#include "ptp_stack/libptp/src/core/ptp_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace TestSupport {

namespace {

std::mutex g_Lock;
std::vector<std::string> g_Lines;

void Collect(const char* format, va_list args)
{
    char text[1024];
    // Lines longer than the buffer are cut at 1023 characters; formatting runs before the lock is
    // taken.
    std::vsnprintf(text, sizeof(text), format, args);
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Lines.push_back(text);
}

} // namespace

PtpLogCapture::PtpLogCapture(uint32_t level)
{
    // Earlier lines are dropped before the function is set; the destructor leaves them in place.
    Clear();
    ptp_set_log_level(level);
    ptp_set_log_fnc(Collect);
}

PtpLogCapture::~PtpLogCapture()
{
    ptp_set_log_fnc(nullptr);
    ptp_set_log_level(0);
}

std::vector<std::string> PtpLogCapture::Lines() const
{
    std::lock_guard<std::mutex> guard(g_Lock);
    return g_Lines;
}

size_t PtpLogCapture::Count(const std::string& text) const
{
    size_t count = 0;
    for (const std::string& line : Lines()) {
        count += line.find(text) != std::string::npos;
    }
    return count;
}

std::string PtpLogCapture::Text() const
{
    std::string text;
    for (const std::string& line : Lines()) {
        text += line;
    }
    return text;
}

void PtpLogCapture::Clear()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Lines.clear();
}

} // namespace TestSupport
