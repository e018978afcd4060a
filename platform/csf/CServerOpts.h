#pragma once
// The server's command line:
//   -f, --foreground         stay in the foreground (do not detach)
//   -l, --log-config PATH    log4cpp configuration (default "/etc/log4cpp/server-log4cpp.init")
//   -d, --definitions PATH   parameter definitions (default "/usr/share/sollwind/parameters.json")
//   -s, --socket PATH        client socket (default "/tmp/CSF.in")
//   -h, --help               print the usage and exit
// Paths are device paths (resolved under the device root when opened).
#include <string>
#include <vector>

namespace CSF {

class CServerOpts {
public:
    // name: the program's name for the daemon and the usage; description: one line of usage.
    CServerOpts(int argc, char** argv, const std::string& name = "", const std::string& description = "");
    CServerOpts(int argc, const char* const* argv, const std::string& name = "", const std::string& description = "");
    explicit CServerOpts(const std::vector<std::string>& args, const std::string& name = "",
                         const std::string& description = "");

    // False when an option was unknown or lacked its value (see GetError).
    bool IsValid() const { return m_Error.empty(); }
    const std::string& GetError() const { return m_Error; }
    bool IsHelpRequested() const { return m_Help; }
    std::string GetUsage() const;

    // The switch and the text handed to XP::CDaemon.
    bool IsForeground() const { return m_Foreground; }
    const std::string& GetDaemonName() const { return m_Name; }

    const std::string& GetLogConfigPath() const { return m_LogConfig; }
    const std::string& GetDefinitionsPath() const { return m_Definitions; }
    const std::string& GetSocketPath() const { return m_Socket; }
    const std::string& GetDescription() const { return m_Description; }

    void SetDefinitionsPath(const std::string& path) { m_Definitions = path; }
    void SetSocketPath(const std::string& path) { m_Socket = path; }

private:
    void Parse(const std::vector<std::string>& args);

    std::string m_Name;
    std::string m_Description;
    bool m_Foreground = false;
    bool m_Help = false;
    std::string m_LogConfig = "/etc/log4cpp/server-log4cpp.init";
    std::string m_Definitions = "/usr/share/sollwind/parameters.json";
    std::string m_Socket = "/tmp/CSF.in";
    std::string m_Error;
};

} // namespace CSF
