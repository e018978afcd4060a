/*
 * Reports each USB device the kernel adds, as soon as the kernel announces it, with its sysname
 * and a tick from XP::Time::GetTicks1K. The constructor opens an eventfd for waking the thread and
 * sets up a libudev monitor on the kernel source, filtered to whole USB devices. The thread polls
 * the monitor fd and the eventfd together, and ReceiveOne fires subscribers for "add" events.
 * StopMonitor sets m_Stopping and signals the eventfd so a blocked poll returns; StartMonitor
 * drains that signal again before the thread runs.
 */
#include "usb/UsbEarlyMonitor.h"

#include "usb/UdevApi.h"
#include "xp/CThread.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr const char* EVENT_SOURCE = "kernel";
constexpr const char* SUBSYSTEM = "usb";
constexpr const char* DEVICE_TYPE = "usb_device";
constexpr const char* ADD_ACTION = "add";
constexpr size_t MONITOR_ENTRY = 0;
constexpr size_t WAKE_ENTRY = 1;

} // namespace

UsbEarlyMonitor::UsbEarlyMonitor() : m_Log(log4cpp::Category::getInstance("sw.usbearlymonitor"))
{
    // Non-blocking, so the draining read in StartMonitor returns at once when no wake-up is
    // pending.
    m_WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_Thread = std::make_unique<XP::CThread>([this] { return ProcessMonitorThread(); }, "SW-UsbEarlyMonitor",
                                             XP::CThread::GetPriority(), XP::CThread::GetPolicy());
    (void)InitUdevMonitor();
}

UsbEarlyMonitor::~UsbEarlyMonitor()
{
    // The monitor is stopped first, so the thread no longer polls m_Fd when the udev monitor is
    // released.
    StopMonitor();
    UninitUdevMonitor();
    m_Subscribers.Clear();
    if (m_WakeFd >= 0) {
        ::close(m_WakeFd);
    }
}

int UsbEarlyMonitor::InitUdevMonitor()
{
    // A second set-up (the owner asks again after construction) replaces the first instead of
    // leaking its monitor; it happens before the monitor thread runs.
    UninitUdevMonitor();
    UdevApi& api = UdevApi::Get();
    m_Udev = api.New();
    if (m_Udev == nullptr) {
        SW_LOG_ERROR(m_Log, "could not create udev context");
        return -1;
    }
    // The kernel source delivers events before udev's rules have run.
    m_Monitor = api.MonitorNewFromNetlink(m_Udev, EVENT_SOURCE);
    if (m_Monitor == nullptr) {
        SW_LOG_ERROR(m_Log, "could not initialize udev monitor");
        // Each failure from here releases what was already made, leaving m_Udev and m_Monitor null
        // and m_Fd at -1.
        UninitUdevMonitor();
        return -1;
    }
    // Only usb_device events pass, not the usb_interface events the kernel also sends for each
    // interface of a device.
    if (api.MonitorFilterAddMatchSubsystemDevtype(m_Monitor, SUBSYSTEM, DEVICE_TYPE) < 0) {
        SW_LOG_ERROR(m_Log, "could not initialize udev monitor filter for \"usb\" subsystem");
        UninitUdevMonitor();
        return -1;
    }
    if (api.MonitorEnableReceiving(m_Monitor) < 0) {
        SW_LOG_ERROR(m_Log, "failed to enable the udev monitor");
        UninitUdevMonitor();
        return -1;
    }
    m_Fd = api.MonitorGetFd(m_Monitor);
    // Close-on-exec keeps the monitor's fd out of child processes whatever flags libudev gave it.
    if (!MakeCloseOnExec()) {
        UninitUdevMonitor();
        return -1;
    }
    return 0;
}

bool UsbEarlyMonitor::MakeCloseOnExec()
{
    const int flags = ::fcntl(m_Fd, F_GETFD);
    if (flags < 0) {
        const int err = errno;
        SW_LOG_ERROR(m_Log, "failed to get udev monitor fd flags, err: %s(%d)", std::strerror(err), err);
        return false;
    }
    // F_SETFD is skipped when the flag is already set.
    if ((flags & FD_CLOEXEC) == 0 && ::fcntl(m_Fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        const int err = errno;
        SW_LOG_ERROR(m_Log, "failed to set udev monitor fd flags, err: %s(%d)", std::strerror(err), err);
        return false;
    }
    return true;
}

void UsbEarlyMonitor::UninitUdevMonitor()
{
    UdevApi& api = UdevApi::Get();
    if (m_Monitor != nullptr) {
        api.MonitorUnref(m_Monitor);
        m_Monitor = nullptr;
    }
    // The fd belongs to the monitor, so it is only forgotten here, not closed.
    m_Fd = -1;
    if (m_Udev != nullptr) {
        api.Unref(m_Udev);
        m_Udev = nullptr;
    }
}

void UsbEarlyMonitor::StartMonitor()
{
    SW_LOG_DEBUG(m_Log, "start usb early monitor");
    uint64_t pending = 0;
    // Reading the eventfd resets its counter, which clears the wake-up left by the last
    // StopMonitor. Without this, every poll would return at once and the thread would spin.
    if (m_WakeFd >= 0) {
        (void)::read(m_WakeFd, &pending, sizeof(pending));
    }
    // Cleared before the thread runs, so its first pass does not drop a ready event.
    m_Stopping = false;
    (void)m_Thread->Run();
}

void UsbEarlyMonitor::StopMonitor()
{
    SW_LOG_DEBUG(m_Log, "stop usb early monitor");
    // The wake-up stays readable until the next start, so every wait until the join returns.
    m_Stopping = true;
    // Writing 1 adds to the eventfd counter and makes it readable.
    const uint64_t one = 1;
    if (m_WakeFd >= 0) {
        (void)::write(m_WakeFd, &one, sizeof(one));
    }
    m_Thread->Cancel();
}

bool UsbEarlyMonitor::ProcessMonitorThread()
{
    // Both fds are watched on each pass, so either a kernel event or a stop wake-up ends the wait.
    // A timeout of -1 waits with no limit.
    pollfd waits[2] = {{m_Fd, POLLIN, 0}, {m_WakeFd, POLLIN, 0}};
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0) {
        const int err = errno;
        // A signal interrupted the wait; the pass ends and the next one polls again.
        if (err == EINTR) {
            SW_LOG_DEBUG(m_Log, "temporary failure");
            return true;
        }
        SW_LOG_ERROR(m_Log, "poll failed, err: %s(%d)", std::strerror(err), err);
        return false;
    }
    // A stop wins over a pending event, which is then left unread. A wake-up alone just ends the
    // pass.
    if (m_Stopping || (waits[MONITOR_ENTRY].revents & POLLIN) == 0) {
        return true;
    }
    ReceiveOne();
    return true;
}

void UsbEarlyMonitor::ReceiveOne()
{
    UdevApi& api = UdevApi::Get();
    udev_device* device = api.MonitorReceiveDevice(m_Monitor);
    if (device == nullptr) {
        return;
    }
    const char* action = api.DeviceGetAction(device);
    if (action == nullptr) {
        SW_LOG_WARN(m_Log, "failed to get udev action");
    } else if (std::strncmp(action, ADD_ACTION, std::strlen(ADD_ACTION)) == 0) {
        const char* name = api.DeviceGetSysname(device);
        UsbEarlyNotifyMsg_t msg;
        // A missing sysname gives an empty name rather than a null one.
        msg.name = name != nullptr ? name : "";
        msg.time = XP::Time::GetTicks1K();
        m_Subscribers.Fire(msg);
    }
    // Every received device is released, whether it was reported or not.
    api.DeviceUnref(device);
}

void UsbEarlyMonitor::SubscribeNotifyMsg(const Subscriber& subscriber)
{
    m_Subscribers.Subscribe(subscriber);
}

void UsbEarlyMonitor::UnsubscribeNotifyMsg(const Subscriber& subscriber)
{
    (void)m_Subscribers.Unsubscribe(subscriber);
}
