/*
 * Frees the vhci port of one attach by searching the USB/IP tools' imported-device table for the
 * record whose host, remote bus id and socket all match. ReleasePort takes the tools' vhci mutex,
 * opens the driver, lets ReleaseMatching scan and release, then closes the driver and drops the
 * mutex. Only the first matching port is handled, and nothing is cached between calls.
 */
#include "usb/UsbIpClientPorts.h"

#include "usb/usbip/usbip-utils/UsbipClient.h"
#include "usbip/UsbipVhciDriver.h"

#include <pthread.h>
#include <unistd.h>

namespace {

// Size of the host and bus id buffers handed to the record lookup.
const size_t RECORD_FIELD = 64;

// A port whose record cannot be read never matches, and all three fields must be equal, so a
// socket number reused by another attach with a different host or bus id is left alone.
bool RecordMatches(uint8_t port, const std::string& host, const std::string& remoteBusId, int socket)
{
    char recordHost[RECORD_FIELD] = {};
    char recordBusId[RECORD_FIELD] = {};
    int recordSocket = -1;
    if (usbip_vhci_get_remote_info(port, recordHost, sizeof(recordHost), recordBusId, sizeof(recordBusId),
                                   &recordSocket) != 0) {
        return false;
    }
    return host == recordHost && remoteBusId == recordBusId && socket == recordSocket;
}

// With the driver open: the record goes first, as the tools' own detach does, so a port the
// kernel has already freed leaves nothing behind either.
bool ReleaseMatching(const std::string& host, const std::string& remoteBusId, int socket)
{
    for (const usbip_imported_device& idev : vhci_driver->idev) {
        if (!RecordMatches(idev.port, host, remoteBusId, socket)) {
            continue;
        }
        usbip_remove_port_record(idev.port);
        // A port already at VDEV_ST_NULL is free in the kernel, so removing its record was all
        // that was needed and it counts as released.
        return idev.status == VDEV_ST_NULL || usbip_vhci_detach_device(idev.port) == 0;
    }
    return false;
}

} // namespace

bool UsbIpClientPorts::ReleasePort(const std::string& host, const std::string& remoteBusId, int socket)
{
    pthread_mutex_lock(&vchi_driver_mutex);
    bool released = false;
    // If the driver cannot be opened, nothing is scanned and false is returned; the mutex is
    // unlocked on both paths.
    if (usbip_vhci_driver_open() == 0) {
        released = ReleaseMatching(host, remoteBusId, socket);
        usbip_vhci_driver_close();
    }
    pthread_mutex_unlock(&vchi_driver_mutex);
    return released;
}
