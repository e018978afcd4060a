/*
 * Routes the seam to the real system calls unless a test has installed its own implementation.
 * Open resolves the path under the device root and adds O_CLOEXEC on each call; the other calls
 * pass straight through.
 */
#include "usb/UvcV4l2Kernel.h"

#include "xp/DeviceRoot.h"

#include <atomic>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

class SystemV4l2Kernel : public UvcV4l2Kernel {
public:
    int Open(const std::string& path, int flags) override
    {
        return ::open(XP::DeviceRoot::Resolve(path).c_str(), flags | O_CLOEXEC);
    }
    int Close(int fd) override { return ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
    void* Mmap(size_t length, int protection, int flags, int fd, off_t offset) override
    {
        return ::mmap(nullptr, length, protection, flags, fd, offset);
    }
    int Munmap(void* address, size_t length) override { return ::munmap(address, length); }
    int Select(int count, fd_set* readable, fd_set* writable, fd_set* exceptional, timeval* timeout) override
    {
        return ::select(count, readable, writable, exceptional, timeout);
    }
};

// Atomic, so Get on camera threads and Install from a test do not race; the pointer never owns its
// object.
std::atomic<UvcV4l2Kernel*> g_Installed{nullptr};

} // namespace

UvcV4l2Kernel& UvcV4l2Kernel::Get()
{
    // Built on first use and kept for the life of the process, so Get can always return a
    // reference.
    static SystemV4l2Kernel system;
    UvcV4l2Kernel* installed = g_Installed.load();
    return installed != nullptr ? *installed : system;
}

UvcV4l2Kernel* UvcV4l2Kernel::Install(UvcV4l2Kernel* kernel)
{
    return g_Installed.exchange(kernel);
}
