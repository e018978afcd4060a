#pragma once
// Link and address facts of a network interface, read from "/sys/class/net/<name>/" under
// the device root.
#include <string>

namespace CSF {

class CNetworkInterface {
public:
    // 1 when the link is up (carrier), 0 otherwise or when the interface is unknown.
    static int GetInterfaceLinkStatus(const std::string& name);
    // "aa:bb:cc:dd:ee:ff", or "" when unknown.
    static std::string GetInterfaceMacAddress(const std::string& name);
    // True when the interface exists.
    static bool Exists(const std::string& name);
    // Names are plain interface names: no '/', not "." or "..".
    static bool IsValidName(const std::string& name);
};

} // namespace CSF
