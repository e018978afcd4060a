#pragma once
// Every absolute path the system touches goes through DeviceRoot::Resolve, so the whole
// server can run against a prepared directory on a development machine. On a unit the root
// is "/" and paths come back unchanged.
#include <string>
#include <string_view>

namespace XP {

class DeviceRoot {
public:
    // The root taken from SOLLWIND_ROOT at first use, "/" when unset or empty.
    static std::string Get();
    // Replaces the root for the rest of the process (tests, tools).
    static void Set(const std::string& root);
    // "/dev/mem" -> "<root>/dev/mem". Relative paths and paths already under the root are
    // returned unchanged, so resolving twice is harmless.
    static std::string Resolve(std::string_view path);
    // True when the root is the real file system.
    static bool IsRealRoot();
};

} // namespace XP
