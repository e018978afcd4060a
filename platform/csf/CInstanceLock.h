#pragma once
// One server per device root: an exclusive lock on a file under the root, held for the life of
// the object (the process). A second process asking for the same lock is refused at once and
// must not touch anything the first one owns (its socket, its saved files, its registers). The
// lock goes with the process, so a crashed server leaves nothing stale behind.
#include <string>

namespace CSF {

class CInstanceLock {
public:
    static constexpr const char* DEFAULT_PATH = "/tmp/sollwind-server.lock";

    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // path: a device path. False when another holder has it (or the file cannot be opened);
    // GetError tells which.
    bool Acquire(const std::string& path = DEFAULT_PATH);
    void Release();
    bool IsHeld() const { return m_Fd >= 0; }
    const std::string& GetError() const { return m_Error; }

private:
    int m_Fd = -1;
    std::string m_Error;
};

} // namespace CSF
