#pragma once
// Loads a log4cpp configuration file (device path). A missing or unreadable file leaves
// console logging at INFO on the root category and logs a warning. Either way every record a
// console appender writes reaches standard output as it is logged, whatever that is.
#include <string>

namespace CSF {

class CDebugLogConfig {
public:
    explicit CDebugLogConfig(const std::string& path);
    bool IsLoaded() const { return m_Loaded; }
    const std::string& GetPath() const { return m_Path; }

private:
    std::string m_Path;
    bool m_Loaded = false;
};

} // namespace CSF
