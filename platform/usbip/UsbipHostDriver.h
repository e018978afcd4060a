#pragma once
// The export side's view of the usbip-host driver: the devices bound to it, read from sysfs
// under the device root ("/sys/bus/usb/drivers/usbip-host/<bus id>" links and the device's
// attributes in "/sys/bus/usb/devices/<bus id>"). One thread uses it (the daemon's); a failed
// refresh leaves an empty list.
#include "usbip/UsbipDevice.h"

#include <vector>

struct usbip_exported_device {
    usbip_usb_device udev;
    int status; // the device's "usbip_status": 1 available, 2 used, 3 error
};

struct usbip_host_driver;

struct usbip_host_driver_ops {
    int (*open)(usbip_host_driver* hdriver);
    void (*close)(usbip_host_driver* hdriver);
    int (*refresh_device_list)(usbip_host_driver* hdriver);
};

struct usbip_host_driver {
    int ndevs = 0;
    std::vector<usbip_exported_device> edev_list; // in bus-id order
    usbip_host_driver_ops ops;
};

// The usbip-host driver. open and refresh_device_list read the bound devices: 0, or -1 when the
// driver's directory is missing (no usbip-host loaded); close forgets them.
extern usbip_host_driver host_driver;

// Hands the connection socket to usbip-host for the device (its "usbip_sockfd" attribute):
// 0, or -1 when the device is not available for export or the kernel refused the socket.
int usbip_export_device(usbip_exported_device* edev, int sockfd);
