#pragma once
// The shared fake kernel event source for the libudev seam: installs itself for its lifetime.
// The monitor's descriptor is the read end of a real pipe, so code can wait on it; Emit queues
// one device event and makes the descriptor readable. Each set-up step can be made to fail, and
// the fake counts what is still held, so leaks show.
//
//   TestSupport::FakeUdev udev;
//   UsbEarlyMonitor monitor;           // sets up on the fake
//   udev.Emit("add", "1-1.2");
#include "usb/UdevApi.h"

#include <deque>
#include <mutex>
#include <string>

namespace TestSupport {

class FakeUdev : public UdevApi {
public:
    enum Step_e { STEP_NONE, STEP_NEW, STEP_MONITOR, STEP_FILTER, STEP_ENABLE };

    FakeUdev();
    ~FakeUdev() override;
    FakeUdev(const FakeUdev&) = delete;
    FakeUdev& operator=(const FakeUdev&) = delete;

    // One event; a null action stands for a device event without one.
    void Emit(const char* action, const std::string& sysname);
    void FailStep(Step_e step);

    // What the monitor was set up with.
    std::string Source() const;
    std::string Subsystem() const;
    std::string DeviceType() const;
    bool Receiving() const;
    // Contexts, monitors and device events handed out and not yet released.
    int Held() const;
    int ReadFd() const { return m_Pipe[0]; }

    udev* New() override;
    void Unref(udev* context) override;
    udev_monitor* MonitorNewFromNetlink(udev* context, const char* source) override;
    int MonitorFilterAddMatchSubsystemDevtype(udev_monitor* monitor, const char* subsystem,
                                              const char* devtype) override;
    int MonitorEnableReceiving(udev_monitor* monitor) override;
    int MonitorGetFd(udev_monitor* monitor) override;
    udev_device* MonitorReceiveDevice(udev_monitor* monitor) override;
    void MonitorUnref(udev_monitor* monitor) override;
    const char* DeviceGetAction(udev_device* device) override;
    const char* DeviceGetSysname(udev_device* device) override;
    void DeviceUnref(udev_device* device) override;

private:
    struct Event_t {
        bool hasAction;
        std::string action;
        std::string sysname;
    };

    mutable std::mutex m_Lock;
    UdevApi* m_Previous;
    int m_Pipe[2] = {-1, -1};
    std::deque<Event_t> m_Events;
    Step_e m_Fail = STEP_NONE;
    std::string m_Source;
    std::string m_Subsystem;
    std::string m_DeviceType;
    bool m_Receiving = false;
    int m_Held = 0;
    char m_ContextToken = 0;
    char m_MonitorToken = 0;
};

} // namespace TestSupport
