/*
 * Turns each accepted call into one timestamped, level-tagged line and appends it to the enabled
 * file, with m_Lock held for each public call. Enable resolves the path and opens through
 * OpenLocked, which takes the running size from the file's current length. Write rotates through
 * RotateLocked when the next line would pass the limit. The Locked helpers expect m_Lock to be
 * held already.
 */
#include "nmos/NmosLogFile.h"

#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <chrono>
#include <ctime>
#include <filesystem>

namespace Nmos {

namespace {

const char* LevelName(NmosLogLevel level)
{
    switch (level) {
    case NMOS_LOG_ERROR: return "error";
    case NMOS_LOG_WARNING: return "warning";
    case NMOS_LOG_INFO: return "info";
    case NMOS_LOG_DEBUG: return "debug";
    }
    return "debug";
}

std::string TimeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds come from the same reading as the seconds, so the fraction belongs to the
    // second shown.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}

} // namespace

NmosLogFile::NmosLogFile() : m_Log(log4cpp::Category::getInstance("sw.nmos.logfile"))
{
}

NmosLogFile::~NmosLogFile()
{
    Disable();
}

bool NmosLogFile::Enable(const std::string& path, uint64_t maxSize)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_File != nullptr) {
        std::fclose(m_File);
        m_File = nullptr;
    }
    m_Path = XP::DeviceRoot::Resolve(path);
    m_MaxSize = maxSize;
    // Each Enable allows a failed rotation to be reported once again.
    m_RotateFailed = false;
    return OpenLocked();
}

void NmosLogFile::Disable()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_File != nullptr) {
        std::fclose(m_File);
        m_File = nullptr;
    }
}

void NmosLogFile::SetLevel(NmosLogLevel level)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Clamping keeps m_Level at or below debug, so a level set above debug behaves as debug.
    m_Level = level > NMOS_LOG_DEBUG ? NMOS_LOG_DEBUG : level;
}

bool NmosLogFile::IsEnabled(NmosLogLevel level) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_File != nullptr && level <= m_Level;
}

void NmosLogFile::Write(NmosLogLevel level, const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_File == nullptr || level > m_Level) {
        return;
    }
    std::string text = TimeStamp() + " " + LevelName(level) + " " + line;
    // Paths and messages come from the network: one call or request stays one line.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    text += "\n";
    // Rotation needs a limit (0 means none) and a non-empty file, so a line longer than the limit
    // still goes into an empty file. Example: limit 100, size 90, a 20-byte line makes 110 > 100,
    // so the file is moved first.
    if (m_MaxSize != 0 && m_Size + text.size() > m_MaxSize && m_Size != 0) {
        RotateLocked();
        if (m_File == nullptr) {
            return;
        }
    }
    // The size grows only on a complete write.
    if (std::fwrite(text.data(), 1, text.size(), m_File) == text.size()) {
        m_Size += text.size();
    }
    std::fflush(m_File);
}

bool NmosLogFile::OpenLocked()
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(m_Path).parent_path(), error);
    m_File = std::fopen(m_Path.c_str(), "a");
    if (m_File == nullptr) {
        SW_LOG_ERROR(m_Log, "cannot open the NMOS log %s", m_Path.c_str());
        return false;
    }
    // Appending may continue an existing file, whose length counts toward the limit; an unreadable
    // size counts as zero.
    const auto size = std::filesystem::file_size(m_Path, error);
    m_Size = error ? 0 : size;
    return true;
}

void NmosLogFile::RotateLocked()
{
    std::fclose(m_File);
    m_File = nullptr;
    std::error_code error;
    // A failed rename still reopens the same path for appending, so the old file keeps growing.
    std::filesystem::rename(m_Path, m_Path + ".1", error);
    if (error && !m_RotateFailed) {
        m_RotateFailed = true;
        SW_LOG_ERROR(m_Log, "cannot move %s aside: %s", m_Path.c_str(), error.message().c_str());
    }
    (void)OpenLocked();
}

} // namespace Nmos
