/*
 * Runs the Dante service script to start, stop and check the service, and patches two members of
 * its capability JSON. Start and Stop consult this object's running flag before running anything,
 * so a repeated call only logs. Restart is built from those two calls. IsRunning always runs the
 * check script and never reads the flag.
 */
#include "audio/DanteDep.h"

#include "csf/CParam.h"
#include "xp/CProgramRunner.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// Key names in the capability JSON: product.devicePrefix and network.interfaces.
constexpr char KEY_PRODUCT[] = "product";
constexpr char KEY_DEVICE_PREFIX[] = "devicePrefix";
constexpr char KEY_NETWORK[] = "network";
constexpr char KEY_INTERFACES[] = "interfaces";

// Used only to build log text; the script itself is run from an argument list, not from this
// string.
std::string CommandText(const char* command)
{
    return std::string(DanteDep::SERVICE_SCRIPT) + " " + command;
}

} // namespace

DanteDep::DanteDep() : m_Log(log4cpp::Category::getInstance("sw.DanteDep"))
{
}

int DanteDep::RunScript(const char* command) const
{
    // The script path and the command are passed as separate arguments, so the command reaches the
    // script as its first argument.
    return XP::CProgramRunner::Run({SERVICE_SCRIPT, command});
}

void DanteDep::Start()
{
    // The flag only reflects this object's own successful starts, so a service started elsewhere
    // is not detected here.
    if (m_Running) {
        m_Log.error("%s:%d DEP has started", "Start", __LINE__);
        return;
    }
    // Only exit status 0 sets the flag; any other result leaves it false, so a later Start or
    // Restart tries again.
    if (RunScript("start") == 0) {
        m_Running = true;
        return;
    }
    m_Log.error("%s()%d: Failed to run command:%s", "Start", __LINE__, CommandText("start").c_str());
}

void DanteDep::Stop()
{
    if (!m_Running) {
        // Stopping a service that is not running asks for what already holds: not a failure.
        m_Log.debug("%s:%d DEP has stoped", "Stop", __LINE__);
        return;
    }
    if (RunScript("stop") == 0) {
        m_Running = false;
        return;
    }
    m_Log.error("%s()%d: Failed to run command:%s", "Stop", __LINE__, CommandText("stop").c_str());
}

void DanteDep::Restart()
{
    // When the flag is false, Stop returns at once, so a Restart after a failed start amounts to a
    // second start.
    Stop();
    Start();
}

bool DanteDep::IsRunning() const
{
    // CProgramRunner gives 128 + signal for a killed script and NOT_STARTED for one that could
    // not run: neither is a normal exit with status 1.
    if (RunScript("check") == CHECK_STOPPED) {
        m_Log.info("%s()%d: The dante dep is stopped", "IsRunning", __LINE__);
        return false;
    }
    m_Log.debug("%s()%d: The dante dep is running", "IsRunning", __LINE__);
    return true;
}

bool DanteDep::UpdateConfigFile(const Config_t& config)
{
    CSF::CParam document;
    if (!document.DeserializeFile(CAPABILITY_FILE)) {
        m_Log.error("%s()%d: Failed to DeserializeFile %s", "UpdateConfigFile", __LINE__, CAPABILITY_FILE);
        return false;
    }
    // Members are replaced only where they already exist; a missing key is left missing, not
    // created.
    if (document.KeyExists(KEY_PRODUCT) && document[KEY_PRODUCT].KeyExists(KEY_DEVICE_PREFIX)) {
        document[KEY_PRODUCT][KEY_DEVICE_PREFIX].Assign(config.devicePrefix);
    }
    if (document.KeyExists(KEY_NETWORK) && document[KEY_NETWORK].KeyExists(KEY_INTERFACES)) {
        CSF::CParam& interfaces = document[KEY_NETWORK][KEY_INTERFACES];
        // Only the first interface is replaced; the other array entries are kept.
        if (interfaces.IsArray() && interfaces.Length() > 0) {
            interfaces[0].Assign(config.networkName);
        }
    }
    // The document is written back even when neither key was found.
    if (document.SerializeToFile(CAPABILITY_FILE)) {
        m_Log.debug("%s()%d: Success to SerializeToFile %s", "UpdateConfigFile", __LINE__, CAPABILITY_FILE);
        return true;
    }
    m_Log.error("%s()%d: Failed to SerializeToFile %s", "UpdateConfigFile", __LINE__, CAPABILITY_FILE);
    return false;
}
