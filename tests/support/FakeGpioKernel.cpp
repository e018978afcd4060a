/*
 * RaiseEdge notes a descriptor under the lock and writes to an eventfd. Poll first reports noted
 * edges; otherwise it waits in the real poll on the caller's descriptors plus that eventfd, and
 * loops back to report edges when the eventfd wakes it.
 */
#include "support/FakeGpioKernel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace TestSupport {

// m_Wake is declared before m_Previous, so the eventfd exists before the fake is installed; it is
// nonblocking, so draining it in Poll never waits.
FakeGpioKernel::FakeGpioKernel() : m_Wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_Previous(Install(this)) {}

FakeGpioKernel::~FakeGpioKernel()
{
    Install(m_Previous);
    ::close(m_Wake);
}

void FakeGpioKernel::RaiseEdge(int fd)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Raised.insert(fd);
    }
    // The eventfd counter sums writes, so several edges raised before a wait leave it readable,
    // and one read drains them all.
    const uint64_t one = 1;
    (void)::write(m_Wake, &one, sizeof(one));
}

int FakeGpioKernel::Polls() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Polls;
}

int FakeGpioKernel::TakeEdges(pollfd* fds, nfds_t count)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int marked = 0;
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = 0;
        // Every entry's revents is cleared; an edge is consumed only by an entry watching POLLPRI,
        // otherwise it stays raised for a later wait.
        if ((fds[i].events & POLLPRI) != 0 && m_Raised.erase(fds[i].fd) != 0) {
            fds[i].revents = POLLPRI;
            ++marked;
        }
    }
    return marked;
}

int FakeGpioKernel::Poll(pollfd* fds, nfds_t count, int timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_Polls;
    }
    for (;;) {
        if (const int marked = TakeEdges(fds, count); marked > 0) {
            return marked;
        }
        std::vector<pollfd> wait(fds, fds + count);
        wait.push_back(pollfd{m_Wake, POLLIN, 0});
        const int ready = ::poll(wait.data(), wait.size(), timeoutMs);
        // On timeout or error the result is returned as poll gave it, with the caller's revents
        // left cleared by TakeEdges.
        if (ready <= 0) {
            return ready;
        }
        if (wait.back().revents != 0) {
            uint64_t drained = 0;
            (void)::read(m_Wake, &drained, sizeof(drained));
            continue; // an edge was raised: report it
        }
        // Real events are copied back only when the eventfd did not fire.
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = wait[i].revents;
        }
        return ready;
    }
}

} // namespace TestSupport
