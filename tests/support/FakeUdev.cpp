/*
 * Stands in for libudev. The constructor installs it and creates a non-blocking pipe whose read
 * end is the monitor descriptor. Emit queues an event and writes one byte, and
 * MonitorReceiveDevice consumes one byte for each event it hands out. Contexts and monitors are
 * addresses of member tokens, while events are heap copies freed by DeviceUnref. m_Held rises with
 * each object handed out and falls with each release.
 */
#include "support/FakeUdev.h"

#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

// O_NONBLOCK applies to both pipe ends, so a read with no pending event returns at once instead of
// blocking.
FakeUdev::FakeUdev() : m_Previous(UdevApi::Install(this))
{
    (void)::pipe2(m_Pipe, O_NONBLOCK);
}

FakeUdev::~FakeUdev()
{
    UdevApi::Install(m_Previous);
    ::close(m_Pipe[0]);
    ::close(m_Pipe[1]);
}

void FakeUdev::Emit(const char* action, const std::string& sysname)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A null action is kept as a flag so DeviceGetAction can return null for it later.
        m_Events.push_back({action != nullptr, action != nullptr ? action : "", sysname});
    }
    // One byte per event keeps the pipe's byte count equal to the queue length, so the descriptor
    // stays readable while events are pending.
    const char byte = 1;
    (void)::write(m_Pipe[1], &byte, 1);
}

void FakeUdev::FailStep(Step_e step)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Fail = step;
}

std::string FakeUdev::Source() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Source;
}

std::string FakeUdev::Subsystem() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Subsystem;
}

std::string FakeUdev::DeviceType() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_DeviceType;
}

bool FakeUdev::Receiving() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Receiving;
}

int FakeUdev::Held() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Held;
}

udev* FakeUdev::New()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A failed step returns null without counting anything as held.
    if (m_Fail == STEP_NEW) {
        return nullptr;
    }
    ++m_Held;
    return reinterpret_cast<udev*>(&m_ContextToken);
}

void FakeUdev::Unref(udev*)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    --m_Held;
}

udev_monitor* FakeUdev::MonitorNewFromNetlink(udev*, const char* source)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The source is recorded before the failure check, so tests see it even when the step fails.
    m_Source = source;
    if (m_Fail == STEP_MONITOR) {
        return nullptr;
    }
    ++m_Held;
    return reinterpret_cast<udev_monitor*>(&m_MonitorToken);
}

int FakeUdev::MonitorFilterAddMatchSubsystemDevtype(udev_monitor*, const char* subsystem, const char* devtype)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Subsystem = subsystem;
    m_DeviceType = devtype;
    // Subsystem and device type are also recorded before failing; a failing filter returns a
    // negative value.
    return m_Fail == STEP_FILTER ? -22 : 0;
}

int FakeUdev::MonitorEnableReceiving(udev_monitor*)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Receiving reads false after a failed enable.
    m_Receiving = m_Fail != STEP_ENABLE;
    return m_Receiving ? 0 : -1;
}

int FakeUdev::MonitorGetFd(udev_monitor*)
{
    // No lock is taken here: the pipe is set in the constructor and not changed afterwards.
    return m_Pipe[0];
}

udev_device* FakeUdev::MonitorReceiveDevice(udev_monitor*)
{
    char byte = 0;
    // The read is non-blocking, so with no byte pending this returns null rather than waiting.
    if (::read(m_Pipe[0], &byte, 1) != 1) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Events.empty()) {
        return nullptr;
    }
    // Each event is a heap copy that the caller must release with DeviceUnref.
    auto* event = new Event_t(m_Events.front());
    m_Events.pop_front();
    ++m_Held;
    return reinterpret_cast<udev_device*>(event);
}

void FakeUdev::MonitorUnref(udev_monitor*)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    --m_Held;
}

const char* FakeUdev::DeviceGetAction(udev_device* device)
{
    const auto* event = reinterpret_cast<const Event_t*>(device);
    return event->hasAction ? event->action.c_str() : nullptr;
}

const char* FakeUdev::DeviceGetSysname(udev_device* device)
{
    return reinterpret_cast<const Event_t*>(device)->sysname.c_str();
}

void FakeUdev::DeviceUnref(udev_device* device)
{
    // The delete runs outside the lock, since the event belongs to the caller and not to the
    // queue.
    delete reinterpret_cast<Event_t*>(device);
    std::lock_guard<std::mutex> lock(m_Lock);
    --m_Held;
}

} // namespace TestSupport
