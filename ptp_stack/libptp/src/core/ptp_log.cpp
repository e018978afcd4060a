/*
 * Keeps the installed log function and level as atomics and forwards each line that passes the
 * level rule to that function as a va_list. It also shortens __FILE__ paths into source names,
 * cached for the life of the process.
 */
#include "ptp_stack/libptp/src/core/ptp_log.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

std::atomic<ptp_log_fnc_t> g_LogFnc{nullptr};
std::atomic<uint32_t> g_LogLevel{0};

// Example: set level 5 passes 1 to 5 but not 6 or 7; set 7 passes only 7; set 0 passes none of 1
// to 7.
bool Passes(uint32_t level, uint32_t setLevel)
{
    if (setLevel == PTP_LOG_LEVEL_DUMP) {
        return level == PTP_LOG_LEVEL_DUMP;
    }
    return level <= setLevel;
}

} // namespace

void ptp_log(uint32_t level, const char* format, ...)
{
    const ptp_log_fnc_t fnc = g_LogFnc.load();
    if (!fnc || !Passes(level, g_LogLevel.load())) {
        return;
    }
    va_list args;
    va_start(args, format);
    fnc(format, args);
    va_end(args);
}

void ptp_set_log_fnc(ptp_log_fnc_t fnc)
{
    g_LogFnc.store(fnc);
}

void ptp_set_log_level(uint32_t level)
{
    g_LogLevel.store(level);
}

uint32_t ptp_get_log_level()
{
    return g_LogLevel.load();
}

bool ptp_log_passes(uint32_t level)
{
    return g_LogFnc.load() != nullptr && Passes(level, g_LogLevel.load());
}

const char* ptp_log_source(const char* file)
{
    // One text per call site's __FILE__, made once; the lines only need a stable pointer.
    static std::mutex lock;
    static std::map<std::string, std::string> sources;
    std::lock_guard<std::mutex> guard(lock);
    auto it = sources.find(file);
    if (it == sources.end()) {
        std::string path = file;
        // rfind keeps the last match: "/b/ptp_stack/libptp/src/core/ptp_cycle.cpp" becomes
        // "ptp_stack/libptp/src/core/ptp_cycle".
        const size_t root = path.rfind("ptp_stack/");
        if (root != std::string::npos) {
            path.erase(0, root);
        }
        const size_t dot = path.rfind('.');
        // A dot counts only if no slash follows it, so a dotted directory name is never cut.
        if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
            path.erase(dot);
        }
        it = sources.emplace(file, path).first;
    }
    // The pointer stays valid because map entries are never erased and their strings never change.
    return it->second.c_str();
}
