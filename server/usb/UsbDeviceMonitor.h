#pragma once
// Reports USB devices arriving on and leaving this unit's host buses, from the hot-plug events of
// a USB host context of its own. Arrivals of devices already present are reported inside
// StartMonitor on its caller's thread; every later report runs on the thread "SW-UsbDevMonitor".
// Subscribers are called synchronously and must only queue the report; (un)subscribe while the
// monitor is stopped. Start and Stop are called by the owner's thread. A context that could not
// be made, or a host without hot-plug support, is logged and leaves a monitor that reports
// nothing. An arrival whose descriptors cannot be read is logged and skipped; later arrivals
// are still reported.
#include "usb/UsbDeviceTypes.h"

#include "xp/CDelegate.h"
#include "xp/CFunctor.h"

#include <memory>
#include <mutex>
#include <string>

namespace log4cpp {
class Category;
}
namespace XP {
class CThread;
}
class UsbHost;
class UsbHostDevice;
class UsbHostHandle;

struct UsbDeviceNotifyMsg_t {
    // A departure carries only bus number, device address and bus id (identity 0:0, type 0).
    UsbDeviceInfo_t info;
    bool attached = false;
};

class UsbDeviceMonitor {
public:
    using Subscriber = XP::CFunctor<void(const UsbDeviceNotifyMsg_t&)>;

    UsbDeviceMonitor();
    ~UsbDeviceMonitor();
    UsbDeviceMonitor(const UsbDeviceMonitor&) = delete;
    UsbDeviceMonitor& operator=(const UsbDeviceMonitor&) = delete;

    void StartMonitor();
    void StopMonitor();
    // Failures are logged; the departure callback is not registered when the arrival one fails.
    void RegisterCallback();
    void DeregisterCallback();

    // Manufacturer and product strings of the first device with these ids: 0, -1 when it cannot
    // be opened or described, or the non-positive read result of a string (the product is then
    // not read). A string the device does not name leaves the caller's text untouched.
    int GetStringDescriptors(const UsbDeviceId_t& id, std::string& manufacturer, std::string& product);

    void SubscribeNotifyMsg(const Subscriber& subscriber);
    void UnsubscribeNotifyMsg(const Subscriber& subscriber);
    void PutNotifyMsg(const UsbDeviceNotifyMsg_t& msg);

private:
    bool ProcessMonitorThread();
    int HotplugCallbackAttach(const std::shared_ptr<UsbHostDevice>& device);
    int HotplugCallbackDetach(const std::shared_ptr<UsbHostDevice>& device);
    int ReadString(UsbHostHandle& handle, uint8_t index, std::string& text, const char* what);
    void Deregister();

    log4cpp::Category& m_Log;
    std::unique_ptr<UsbHost> m_Host;
    std::unique_ptr<XP::CThread> m_Thread;
    std::mutex m_Lock; // guards the two handles
    int m_AttachHandle = -1;
    int m_DetachHandle = -1;
    XP::CDelegate<void(const UsbDeviceNotifyMsg_t&)> m_Subscribers;
};
