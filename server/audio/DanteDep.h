#pragma once
// Control of the Dante platform process, which runs outside this server: start, stop and check
// through its service script "/etc/init.d/dante" (run with one argument, no shell, waited for),
// and the device-name prefix and network interface written into its capability file
// "/var/config/dante_data/capability/dante.json" before a restart.
//
// The running flag is this object's own record of what it started: set by a start that exited
// 0, cleared by a stop that exited 0. A failed command leaves it as it was, so the next Restart
// retries a failed start and the next Stop a failed stop. Destroying the object does not stop
// the service.
//
// Threads: not thread-safe; the audio controller calls it from its Dante supervision thread
// only, where the blocking script runs delay nothing else.
#include <string>

namespace log4cpp {
class Category;
}

class DanteDep {
public:
    static constexpr const char* SERVICE_SCRIPT = "/etc/init.d/dante";
    static constexpr const char* CAPABILITY_FILE = "/var/config/dante_data/capability/dante.json";
    // The check script's exit status that reports the service stopped.
    static constexpr int CHECK_STOPPED = 1;

    struct Config_t {
        std::string devicePrefix = "DEP";
        std::string networkName = "eth0";
    };

    DanteDep();
    ~DanteDep() = default;
    DanteDep(const DanteDep&) = delete;
    DanteDep& operator=(const DanteDep&) = delete;

    void Start();
    void Stop();
    // Stop, then Start, unconditionally.
    void Restart();
    // False only when the check script exits normally with status 1; a script that cannot be
    // run or is killed counts as running, so a broken check never causes a restart loop.
    bool IsRunning() const;
    // Replaces product.devicePrefix and network.interfaces[0] where they exist and keeps every
    // other member; false (nothing written) when the file cannot be read, else the write's result.
    bool UpdateConfigFile(const Config_t& config);

    bool IsStarted() const { return m_Running; }

private:
    int RunScript(const char* command) const;

    bool m_Running = false;
    log4cpp::Category& m_Log;
};
