#pragma once
// The calls the USB extension makes of libudev go through this one seam, so a test can install
// a kernel event source of its own. Without an installed fake the calls go to libudev. The
// handle types are libudev's own; the monitor's descriptor is a real one either way, so waiting
// on it works the same.
struct udev;
struct udev_monitor;
struct udev_device;

class UdevApi {
public:
    virtual ~UdevApi() = default;
    // As the libudev calls of the same names: null or negative results on failure.
    virtual udev* New() = 0;
    virtual void Unref(udev* context) = 0;
    virtual udev_monitor* MonitorNewFromNetlink(udev* context, const char* source) = 0;
    virtual int MonitorFilterAddMatchSubsystemDevtype(udev_monitor* monitor, const char* subsystem,
                                                      const char* devtype) = 0;
    virtual int MonitorEnableReceiving(udev_monitor* monitor) = 0;
    virtual int MonitorGetFd(udev_monitor* monitor) = 0;
    virtual udev_device* MonitorReceiveDevice(udev_monitor* monitor) = 0;
    virtual void MonitorUnref(udev_monitor* monitor) = 0;
    virtual const char* DeviceGetAction(udev_device* device) = 0;
    virtual const char* DeviceGetSysname(udev_device* device) = 0;
    virtual void DeviceUnref(udev_device* device) = 0;

    // The implementation in use: the installed one, else libudev.
    static UdevApi& Get();
    // Test use only: installs an implementation (nullptr restores libudev); returns the previous
    // installed one. The caller keeps ownership.
    static UdevApi* Install(UdevApi* api);
};
