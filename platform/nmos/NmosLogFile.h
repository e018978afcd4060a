#pragma once
// The node library's own log: one line per call and per request, written to a file under the
// device root when enabled, at or below the level set. Past the size limit the file is moved to
// its name + ".1" (replacing the older one) and a new one begun, so at most twice the limit is
// kept. Callable from any thread; one lock around each write. A file that cannot be opened
// or moved leaves logging off or the old file growing, and is logged once to the category.
#include "nmos/NmosRecords.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos {

class NmosLogFile {
public:
    NmosLogFile();
    ~NmosLogFile();
    NmosLogFile(const NmosLogFile&) = delete;
    NmosLogFile& operator=(const NmosLogFile&) = delete;

    // path is absolute and resolved against the device root; false when it cannot be opened.
    bool Enable(const std::string& path, uint64_t maxSize);
    void Disable();
    void SetLevel(NmosLogLevel level);
    bool IsEnabled(NmosLogLevel level) const;
    void Write(NmosLogLevel level, const std::string& line);

private:
    bool OpenLocked();
    void RotateLocked();

    log4cpp::Category& m_Log;
    mutable std::mutex m_Lock;
    std::FILE* m_File = nullptr;
    std::string m_Path;
    uint64_t m_MaxSize = 0;
    uint64_t m_Size = 0;
    NmosLogLevel m_Level = NMOS_LOG_ERROR;
    bool m_RotateFailed = false;
};

} // namespace Nmos
