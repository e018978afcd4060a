/*
 * Answers interface queries from sysfs files under the device root, checking each name with
 * IsValidName before any path is built from it.
 */
#include "csf/CNetworkInterface.h"

#include "xp/CMacAddress.h"
#include "xp/DeviceRoot.h"

#include <fstream>
#include <sys/stat.h>

namespace CSF {

namespace {

// Gives "" when the file cannot be opened or is empty.
std::string ReadFirstLine(const std::string& path)
{
    std::ifstream in(XP::DeviceRoot::Resolve(path));
    std::string line;
    if (in) {
        std::getline(in, line);
    }
    return line;
}

} // namespace

bool CNetworkInterface::IsValidName(const std::string& name)
{
    // Under 16 characters fits the kernel's 15-character name limit. With no '/' and not a dot
    // entry, the name stays one directory level below /sys/class/net.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && name.size() < 16;
}

bool CNetworkInterface::Exists(const std::string& name)
{
    if (!IsValidName(name)) {
        return false;
    }
    struct stat st{};
    return ::stat(XP::DeviceRoot::Resolve("/sys/class/net/" + name).c_str(), &st) == 0;
}

int CNetworkInterface::GetInterfaceLinkStatus(const std::string& name)
{
    if (!IsValidName(name)) {
        return 0;
    }
    const std::string carrier = ReadFirstLine("/sys/class/net/" + name + "/carrier");
    // An empty carrier read, as when the file is missing, falls back to operstate.
    if (!carrier.empty()) {
        return carrier == "1" ? 1 : 0;
    }
    return ReadFirstLine("/sys/class/net/" + name + "/operstate") == "up" ? 1 : 0;
}

std::string CNetworkInterface::GetInterfaceMacAddress(const std::string& name)
{
    if (!IsValidName(name)) {
        return "";
    }
    XP::CMacAddress mac(ReadFirstLine("/sys/class/net/" + name + "/address"));
    return mac.IsValid() ? mac.ToString() : "";
}

} // namespace CSF
