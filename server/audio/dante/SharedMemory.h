#pragma once
// One POSIX shared-memory segment of the Dante platform process, mapped read-write whole. The
// Dante process creates and sizes it; this side only opens it. Used by one thread at a time (the
// endpoint's worker); a failed connect leaves nothing open.
#include <cstddef>
#include <memory>
#include <string>

namespace Dante {

class SharedMemory {
public:
    SharedMemory();
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // 0, or an error number: 22 for an empty name or one over 31 characters (nothing is asked
    // of the system), 114 when already connected (the mapping stays), 11 for a segment not yet
    // sized, else the failing call's. The flag has no effect on this platform.
    int connect(const std::string& name, bool globalNamespace);
    // Unmaps and closes what is held; harmless when not connected.
    void disconnect();
    // Base of the mapping, null when not connected.
    void* get() const;
    // Mapped length in bytes, 0 when not connected.
    size_t size() const;

    // Writes "ERROR is <n>" to standard error, then returns the system's text for n (empty for 0).
    static std::string getErrorMessage(int error);

private:
    class Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace Dante
