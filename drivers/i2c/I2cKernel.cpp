/*
 * Get hands out the installed fake when there is one, else a static object whose calls go straight
 * to open(2), ioctl(2) and close(2); Install swaps the pointer atomically.
 */
#include "i2c/I2cKernel.h"

#include <atomic>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class LinuxI2cKernel : public I2cKernel {
public:
    // O_CLOEXEC is added so the bus descriptor does not leak into child processes.
    int Open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int Ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
    int Close(int fd) override { return ::close(fd); }
};

LinuxI2cKernel g_Linux;
std::atomic<I2cKernel*> g_Installed{nullptr};

} // namespace

I2cKernel& I2cKernel::Get()
{
    I2cKernel* installed = g_Installed.load();
    return installed ? *installed : static_cast<I2cKernel&>(g_Linux);
}

I2cKernel* I2cKernel::Install(I2cKernel* kernel)
{
    return g_Installed.exchange(kernel);
}
