/*
 * Waits on one UIO interrupt device together with an eventfd that another thread can write to.
 * Init opens both descriptors and fills the two-entry poll set. WaitForInterrupt polls both; when
 * the device is ready it reads the 4-byte count and re-arms the device through EnableInterrupt
 * before returning. Signal adds one to the eventfd so a blocked poll returns, and that count is
 * consumed by a wait in which the device was not ready. Uninit closes both descriptors and marks
 * them -1, so later waits fail at once instead of polling.
 */
#include "uio/InterruptHandler.h"

#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Fixed slots of m_WaitSet. The device entry is checked first, so an interrupt is handled ahead of
// a pending Signal.
constexpr size_t IRQ_ENTRY = 0;
constexpr size_t EVENT_ENTRY = 1;

// Closes only an open descriptor and resets it to -1, so calling Uninit twice (from Init and the
// destructor) closes nothing twice.
void CloseFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

InterruptHandler::InterruptHandler(const std::string& devicePath)
    : m_Path(devicePath), m_Log(log4cpp::Category::getInstance("sw.interrupthandler"))
{
    // Both entries start at -1 so the poll set holds no stale descriptor if Init fails.
    m_WaitSet[IRQ_ENTRY] = {-1, POLLIN, 0};
    m_WaitSet[EVENT_ENTRY] = {-1, POLLIN, 0};
    // A failure is only logged. The object still exists with both descriptors at -1, and a later
    // Init can retry.
    Init();
}

InterruptHandler::~InterruptHandler()
{
    Uninit();
}

bool InterruptHandler::Init()
{
    // Closing first lets Init be called again on a live object without leaking the previous
    // descriptors.
    Uninit();
    const std::string resolved = XP::DeviceRoot::Resolve(m_Path);
    do {
        // Retrying on EINTR keeps a signal arriving during open from counting as a failure.
        m_IrqFd = ::open(resolved.c_str(), O_RDWR | O_CLOEXEC);
    } while (m_IrqFd < 0 && errno == EINTR);
    if (m_IrqFd < 0) {
        const int err = errno;
        SW_LOG_ERROR(m_Log, "Open %s failed, err %d(%s)", m_Path.c_str(), err, std::strerror(err));
        m_IrqFd = -1;
        return false;
    }

    // Non-blocking so that draining it after a spurious wake-up can never hang the waiter.
    m_EventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_EventFd < 0) {
        const int err = errno;
        SW_LOG_ERROR(m_Log, "Create eventfd failed, err %d(%s)", err, std::strerror(err));
        // The device is closed again, so a failed Init never leaves just one of the two
        // descriptors open.
        CloseFd(m_IrqFd);
        m_EventFd = -1;
        return false;
    }

    m_WaitSet[IRQ_ENTRY] = {m_IrqFd, POLLIN, 0};
    m_WaitSet[EVENT_ENTRY] = {m_EventFd, POLLIN, 0};
    // The device starts armed here; from then on each consumed interrupt re-arms it.
    EnableInterrupt();
    return true;
}

bool InterruptHandler::EnableInterrupt()
{
    if (m_IrqFd < 0) {
        SW_LOG_ERROR(m_Log, "Invalid irq fd");
        return false;
    }
    // A UIO device takes a 4-byte write, and the value 1 enables its interrupt.
    const uint32_t enable = 1;
    ssize_t n;
    do {
        n = ::write(m_IrqFd, &enable, sizeof(enable));
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(enable))) {
        // A short write sets no errno of its own, so it is reported as EIO.
        const int err = n < 0 ? errno : EIO;
        SW_LOG_ERROR(m_Log, "Enable interrupt failed, err %d(%s)", err, std::strerror(err));
        return false;
    }
    return true;
}

bool InterruptHandler::WaitForInterrupt(int timeoutMs)
{
    if (m_IrqFd < 0 || m_EventFd < 0) {
        SW_LOG_ERROR_LIMITED(m_Log, m_InvalidFdLog, "Invalid irq or event fd");
        return false;
    }

    // Cleared before each poll so that flags from the previous call are never read.
    m_WaitSet[IRQ_ENTRY].revents = 0;
    m_WaitSet[EVENT_ENTRY].revents = 0;
    const int ready = ::poll(m_WaitSet, 2, timeoutMs);
    if (ready < 0) {
        const int err = errno;
        if (err != EINTR) {
            SW_LOG_ERROR(m_Log, "Poll failed, err %d(%s)", err, std::strerror(err));
        }
        // EINTR is not logged but still returns false, the same result as a timeout, so callers
        // simply loop.
        return false;
    }
    if (ready == 0) {
        SW_LOG_WARN(m_Log, "Time out! No data arrived within %d ms", timeoutMs);
        return false;
    }

    if (m_WaitSet[IRQ_ENTRY].revents & POLLIN) {
        // Consuming the count acknowledges the interrupt; a pending Signal is left for the
        // next wait.
        uint32_t count = 0;
        ssize_t n;
        do {
            n = ::read(m_IrqFd, &count, sizeof(count));
        } while (n < 0 && errno == EINTR);
        bool result = true;
        if (n != static_cast<ssize_t>(sizeof(count))) {
            const int err = n < 0 ? errno : EIO;
            SW_LOG_ERROR(m_Log, "Read interrupt failed, err %d(%s)", err, std::strerror(err));
            result = false;
        }
        // Re-armed even when the read failed, so one bad read does not leave the interrupt
        // disabled.
        EnableInterrupt();
        return result;
    }

    // Reading an eventfd returns and resets its whole counter, so several Signal calls made before
    // one wait cost a single wake-up.
    if (m_WaitSet[EVENT_ENTRY].revents & POLLIN) {
        uint64_t value = 0;
        ssize_t n;
        do {
            n = ::read(m_EventFd, &value, sizeof(value));
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof(value))) {
            const int err = n < 0 ? errno : EIO;
            SW_LOG_ERROR(m_Log, "Read event fd failed, err %d(%s)", err, std::strerror(err));
            return false;
        }
    }
    return true;
}

void InterruptHandler::Signal()
{
    if (m_EventFd < 0) {
        SW_LOG_ERROR(m_Log, "Invalid event fd");
        return;
    }
    // An eventfd takes an 8-byte write; it adds one to the counter and makes the waiter's poll
    // return.
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_EventFd, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(one))) {
        const int err = n < 0 ? errno : EIO;
        SW_LOG_ERROR(m_Log, "Write event fd failed, err %d(%s)", err, std::strerror(err));
    }
}

void InterruptHandler::Uninit()
{
    // The poll entries are reset as well, so they match the descriptors just closed.
    CloseFd(m_IrqFd);
    CloseFd(m_EventFd);
    m_WaitSet[IRQ_ENTRY].fd = -1;
    m_WaitSet[EVENT_ENTRY].fd = -1;
}
