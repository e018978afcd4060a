/*
 * Get returns the installed fake when there is one, else a static object whose Poll calls poll(2)
 * directly; Install swaps the pointer atomically.
 */
#include "gpio/GpioKernel.h"

#include <atomic>

namespace {

class LinuxGpioKernel : public GpioKernel {
public:
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};

LinuxGpioKernel g_Linux;
std::atomic<GpioKernel*> g_Installed{nullptr};

} // namespace

GpioKernel& GpioKernel::Get()
{
    GpioKernel* installed = g_Installed.load();
    return installed ? *installed : static_cast<GpioKernel&>(g_Linux);
}

GpioKernel* GpioKernel::Install(GpioKernel* kernel)
{
    return g_Installed.exchange(kernel);
}
