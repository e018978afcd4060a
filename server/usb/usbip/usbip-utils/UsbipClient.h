#pragma once
// The import side's USB/IP tools: attaching a remote device through vhci_hcd, detaching it and
// asking where it came from. vchi_driver_mutex serialises every use of the vhci driver state;
// attach, detach and the remote-information query may be called from several threads between
// usbip_init and usbip_uninit. After a successful open the vhci driver is always closed and the
// mutex released again.
#include <cstddef>
#include <pthread.h>

extern pthread_mutex_t vchi_driver_mutex;

// The mutex operation's result.
int usbip_init();
int usbip_uninit();
// The socket that carries the device (the caller owns it), or -1 with the socket closed. The
// port record "/var/run/vhci_hcd/port<port>" holds host, port text, bus id and socket.
int usbip_attach_device(const char* host, const char* busid, const char* ifname);
// 0 also when no port holds the bus id; -1 when the driver cannot be opened or the kernel
// refused. Does not close the device's socket.
int usbip_detach_device(const char* busid);
// Removes the port's record, and the record directory once it is empty. The caller holds
// vchi_driver_mutex.
void usbip_remove_port_record(int port);
// The record of the port holding the local bus id: the library's result, or -1 (buffers
// untouched) when no port holds it.
int usbip_get_remote_info(const char* busid, char* host, size_t host_len, char* remote_busid, size_t busid_len,
                          int* sockfd);
