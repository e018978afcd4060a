/*
 * An attribute write goes to the test hook when one is set; otherwise it opens the resolved path,
 * makes one write and closes the file. A read takes the whole file and trims trailing newlines and
 * spaces. The hook is a function-local static guarded by its own mutex.
 */
#include "usbip/UsbipSysfs.h"

#include "xp/DeviceRoot.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}

Usbip::SysfsWriteHook_t& Hook()
{
    static Usbip::SysfsWriteHook_t hook;
    return hook;
}

} // namespace

int write_sysfs_attribute(const char* attr_path, const char* new_value, size_t len)
{
    // The hook is copied under the lock and called outside it, so a running hook stays alive even
    // if SetSysfsWriteHook replaces it meanwhile.
    Usbip::SysfsWriteHook_t hook;
    {
        std::lock_guard<std::mutex> lock(HookLock());
        hook = Hook();
    }
    if (hook) {
        return hook(attr_path, std::string(new_value, len));
    }
    const std::string path = XP::DeviceRoot::Resolve(attr_path);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const ssize_t written = write(fd, new_value, len);
    // errno is saved before close can change it. A short write reports EIO, because errno would
    // not describe it.
    const int saved = errno;
    close(fd);
    if (written < 0 || static_cast<size_t>(written) != len) {
        errno = written < 0 ? saved : EIO;
        return -1;
    }
    return 0;
}

namespace Usbip {

void SetSysfsWriteHook(SysfsWriteHook_t hook)
{
    std::lock_guard<std::mutex> lock(HookLock());
    Hook() = std::move(hook);
}

bool ReadSysfsAttribute(const std::string& path, std::string& value)
{
    std::ifstream in(XP::DeviceRoot::Resolve(path));
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string read = text.str();
    // Only trailing newlines and spaces are removed; leading whitespace and tabs stay.
    while (!read.empty() && (read.back() == '\n' || read.back() == ' ')) {
        read.pop_back();
    }
    value = read;
    return true;
}

} // namespace Usbip
