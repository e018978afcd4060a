#pragma once
// Reports the moment the kernel adds a USB device, before user space enumerates it, from the
// kernel's own device events (the udev "kernel" netlink source, subsystem "usb", device type
// "usb_device"). Reports run on the thread "SW-UsbEarlyMonitor", synchronously; subscribers must
// only queue them, and (un)subscribe while the monitor is stopped. Start and Stop are called by
// the owner's thread. A failed set-up is logged and leaves a monitor without a descriptor that
// reports nothing; StopMonitor ends its thread all the same, since the thread also waits on a
// wake-up descriptor of its own.
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace log4cpp {
class Category;
}
namespace XP {
class CThread;
}
struct udev;
struct udev_monitor;

struct UsbEarlyNotifyMsg_t {
    std::string name;  // the kernel's system name, which is the bus id ("1-1.2")
    uint64_t time = 0; // monotonic milliseconds
};

class UsbEarlyMonitor {
public:
    using Subscriber = XP::CFunctor<void(const UsbEarlyNotifyMsg_t&)>;

    UsbEarlyMonitor();
    ~UsbEarlyMonitor();
    UsbEarlyMonitor(const UsbEarlyMonitor&) = delete;
    UsbEarlyMonitor& operator=(const UsbEarlyMonitor&) = delete;

    // 0, or -1 after logging what failed (the monitor is then released, descriptor -1).
    int InitUdevMonitor();
    void UninitUdevMonitor();
    void StartMonitor();
    void StopMonitor();

    void SubscribeNotifyMsg(const Subscriber& subscriber);
    void UnsubscribeNotifyMsg(const Subscriber& subscriber);

private:
    bool ProcessMonitorThread();
    bool MakeCloseOnExec();
    void ReceiveOne();

    log4cpp::Category& m_Log;
    udev* m_Udev = nullptr;
    udev_monitor* m_Monitor = nullptr;
    int m_Fd = -1;
    int m_WakeFd = -1;
    std::atomic<bool> m_Stopping{false};
    std::unique_ptr<XP::CThread> m_Thread;
    XP::CDelegate<void(const UsbEarlyNotifyMsg_t&)> m_Subscribers;
};
