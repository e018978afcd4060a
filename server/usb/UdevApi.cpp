/*
 * Routes the UdevApi seam to libudev. LibudevApi passes each call unchanged to the libudev
 * function of the same name. Get hands out the installed replacement when one is set, else one
 * shared LibudevApi.
 */
#include "usb/UdevApi.h"

#include <libudev.h>

#include <atomic>

namespace {

class LibudevApi : public UdevApi {
public:
    udev* New() override { return udev_new(); }
    void Unref(udev* context) override { udev_unref(context); }
    udev_monitor* MonitorNewFromNetlink(udev* context, const char* source) override
    {
        return udev_monitor_new_from_netlink(context, source);
    }
    int MonitorFilterAddMatchSubsystemDevtype(udev_monitor* monitor, const char* subsystem,
                                              const char* devtype) override
    {
        return udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, devtype);
    }
    int MonitorEnableReceiving(udev_monitor* monitor) override { return udev_monitor_enable_receiving(monitor); }
    int MonitorGetFd(udev_monitor* monitor) override { return udev_monitor_get_fd(monitor); }
    udev_device* MonitorReceiveDevice(udev_monitor* monitor) override { return udev_monitor_receive_device(monitor); }
    void MonitorUnref(udev_monitor* monitor) override { udev_monitor_unref(monitor); }
    const char* DeviceGetAction(udev_device* device) override { return udev_device_get_action(device); }
    const char* DeviceGetSysname(udev_device* device) override { return udev_device_get_sysname(device); }
    void DeviceUnref(udev_device* device) override { udev_device_unref(device); }
};

// Holds the installed implementation and does not own it. It is atomic so Install on a test thread
// and Get on a monitor thread each see a whole pointer.
std::atomic<UdevApi*> g_Installed{nullptr};

} // namespace

UdevApi& UdevApi::Get()
{
    // Built on the first call and kept until program exit, so Install(nullptr) always has this to
    // fall back on.
    static LibudevApi library;
    UdevApi* installed = g_Installed.load();
    return installed != nullptr ? *installed : library;
}

UdevApi* UdevApi::Install(UdevApi* api)
{
    // The swap and the read of the previous value happen in one step, e.g. old = Install(&fake)
    // and later Install(old) puts back what was there.
    return g_Installed.exchange(api);
}
