/*
 * Holds the device root, a directory that absolute paths are resolved under. The root is read from
 * SOLLWIND_ROOT on first use unless Set gave one earlier, and it is guarded by one lock.
 */
#include "xp/DeviceRoot.h"

#include <cstdlib>
#include <mutex>

namespace XP {
namespace {

std::mutex g_Lock;
bool g_Loaded = false;
std::string g_Root = "/";

std::string Normalise(std::string root)
{
    if (root.empty()) {
        return "/";
    }
    // Trailing slashes are dropped but a lone "/" is kept; for example "/opt/dev//" becomes
    // "/opt/dev".
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

void LoadLocked()
{
    if (!g_Loaded) {
        const char* env = std::getenv("SOLLWIND_ROOT");
        g_Root = Normalise(env ? env : "/");
        g_Loaded = true;
    }
}

} // namespace

std::string DeviceRoot::Get()
{
    std::lock_guard<std::mutex> lock(g_Lock);
    LoadLocked();
    return g_Root;
}

void DeviceRoot::Set(const std::string& root)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    g_Root = Normalise(root);
    g_Loaded = true;
}

bool DeviceRoot::IsRealRoot()
{
    return Get() == "/";
}

std::string DeviceRoot::Resolve(std::string_view path)
{
    const std::string root = Get();
    if (path.empty() || path.front() != '/' || root == "/") {
        return std::string(path);
    }
    // With root "/opt/dev", the path "/opt/dev/etc" is returned unchanged, while "/opt/device"
    // does not count as inside it and becomes "/opt/dev/opt/device".
    if (path.size() >= root.size() && path.substr(0, root.size()) == root &&
        (path.size() == root.size() || path[root.size()] == '/')) {
        return std::string(path);
    }
    return root + std::string(path);
}

} // namespace XP
