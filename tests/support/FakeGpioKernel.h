#pragma once
// The fake GPIO kernel wait: installs itself in the GpioKernel seam for its lifetime and lets a
// test raise an edge on a watched pin's value file. A raised edge is reported as urgent data
// (POLLPRI) to the next wait that watches that descriptor for it, waking a wait in progress;
// everything else (the wake-up pipe) is waited for by the real poll.
//
//   TestSupport::FakeGpioKernel kernel;
//   const int fd = handler.AddEvent(30, GpioController::GPIO_PIN_TYPE_MIO, edge, callback);
//   kernel.RaiseEdge(fd);
#include "gpio/GpioKernel.h"

#include <mutex>
#include <set>

namespace TestSupport {

class FakeGpioKernel : public GpioKernel {
public:
    FakeGpioKernel();
    // Restores the implementation that was installed before.
    ~FakeGpioKernel() override;
    FakeGpioKernel(const FakeGpioKernel&) = delete;
    FakeGpioKernel& operator=(const FakeGpioKernel&) = delete;

    void RaiseEdge(int fd);
    // Waits begun so far.
    int Polls() const;

    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;

private:
    // Marks the raised edges among fds; the number of entries marked.
    int TakeEdges(pollfd* fds, nfds_t count);

    mutable std::mutex m_Lock;
    std::set<int> m_Raised;
    int m_Polls = 0;
    int m_Wake = -1;
    GpioKernel* m_Previous;
};

} // namespace TestSupport
