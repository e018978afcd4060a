#pragma once
// The import side's view of the vhci_hcd driver ("/sys/devices/platform/vhci_hcd.0" under the
// device root): its ports as scanned from "nports" and "status", and the attach and detach
// requests written to it. The driver state is one process-wide object; callers serialise every
// use of it (open, scan, attach, detach, close) under one lock of their own. A failed open
// leaves no driver.
#include "usbip/UsbipDevice.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum hub_speed { HUB_SPEED_HIGH = 0, HUB_SPEED_SUPER };

// Port states as the kernel numbers them; 4 is a free port.
enum usbip_device_status {
    SDEV_ST_AVAILABLE = 0x01,
    SDEV_ST_USED,
    SDEV_ST_ERROR,
    VDEV_ST_NULL,
    VDEV_ST_NOTASSIGNED,
    VDEV_ST_USED,
    VDEV_ST_ERROR,
};

struct usbip_imported_device {
    hub_speed hub;
    uint8_t port;
    uint32_t status;
    uint32_t devid;
    uint8_t busnum;
    uint8_t devnum;
    int sockfd;
    usbip_usb_device udev; // busid holds the bus id the device has on the local vhci bus
};

struct usbip_vhci_driver {
    char hc_device_path[SYSFS_PATH_MAX];
    int nports;
    std::vector<usbip_imported_device> idev; // in port order
};

extern usbip_vhci_driver* vhci_driver;

// Scans the ports: 0, or -1 (no driver) when "nports" or "status" cannot be read or disagree.
int usbip_vhci_driver_open();
void usbip_vhci_driver_close();
// The first free port of the hub that serves the speed (super speed on the super-speed hub,
// every other speed on the high-speed hub), or -1.
int usbip_vhci_get_free_port(uint32_t speed);
// Asks the kernel to attach the connection to the port: 0, or -1 with errno from the kernel
// (EBUSY: the port was taken meanwhile).
int usbip_vhci_attach_device(uint8_t port, int sockfd, uint8_t busnum, uint8_t devnum, uint32_t speed);
int usbip_vhci_detach_device(uint8_t port);
// The host, the remote bus id and the socket recorded for the port at attach (the port record
// file "/var/run/vhci_hcd/port<port>"): 0, or -1 with the buffers untouched when there is no
// record or a field does not fit its buffer.
int usbip_vhci_get_remote_info(uint8_t port, char* host, size_t host_len, char* busid, size_t busid_len, int* sockfd);
