/*
 * Attaches a device exported by a usbip server to a local vhci port, detaches it again and keeps
 * one record file per attached port. Attach checks the bus id, connects, runs the import exchange,
 * takes a free port and writes the record; a failure after the kernel took the port releases it at
 * once. Access to vhci_driver in these functions goes through VhciSession, which holds
 * vchi_driver_mutex and an open driver for its lifetime, so usbip_init must set up the mutex
 * before any other call.
 */
#include "usb/usbip/usbip-utils/UsbipClient.h"

#include "usb/usbip/usbip-utils/UsbipCommon.h"
#include "usb/usbip/usbip-utils/UsbipNetwork.h"
#include "usbip/UsbipVhciDriver.h"
#include "xp/DeviceRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Serializes each open, scan and change of the vhci driver in this file; usbip_init creates it and
// usbip_uninit destroys it.
pthread_mutex_t vchi_driver_mutex;

namespace {

const char* const VHCI_STATE_PATH = "/var/run/vhci_hcd";
const mode_t OWNER_ONLY = 0700;

std::string RecordPath(int port)
{
    // Port 3 gives /var/run/vhci_hcd/port3, before the device root is applied.
    return std::string(VHCI_STATE_PATH) + "/port" + std::to_string(port);
}

// Holds the mutex and an open vhci driver for one operation.
class VhciSession {
public:
    // Locks before opening, and the destructor closes before unlocking, so the global driver state
    // is only touched under the lock. The lock is held even when the open fails, until the session
    // ends.
    VhciSession()
    {
        pthread_mutex_lock(&vchi_driver_mutex);
        m_Open = usbip_vhci_driver_open() == 0;
        if (!m_Open) {
            usbip_err("open vhci_driver");
        }
    }
    ~VhciSession()
    {
        if (m_Open) {
            usbip_vhci_driver_close();
        }
        pthread_mutex_unlock(&vchi_driver_mutex);
    }
    VhciSession(const VhciSession&) = delete;
    VhciSession& operator=(const VhciSession&) = delete;
    bool IsOpen() const { return m_Open; }

private:
    bool m_Open = false;
};

// Searches the port table read when the session opened, so it is meaningful only while a session
// is open.
usbip_imported_device* PortRecord(int port)
{
    for (usbip_imported_device& idev : vhci_driver->idev) {
        if (idev.port == port) {
            return &idev;
        }
    }
    return nullptr;
}

// Loops because the free-port scan and the attach are separate steps: an EBUSY answer marks the
// port used in the local table, and the next scan looks further. Any other error ends the attempt.
int AttachToFreePort(int sockfd, const usbip_usb_device& udev)
{
    VhciSession session;
    if (!session.IsOpen()) {
        return -1;
    }
    for (;;) {
        const int port = usbip_vhci_get_free_port(udev.speed);
        if (port < 0) {
            usbip_err("no free port");
            return -1;
        }
        usbip_dbg("got free port %d", port);
        if (usbip_vhci_attach_device(port, sockfd, udev.busnum, udev.devnum, udev.speed) == 0) {
            return port;
        }
        if (errno != EBUSY) {
            usbip_err("import device");
            return -1;
        }
        // The kernel gave the port away since the scan; it must not be offered again.
        PortRecord(port)->status = VDEV_ST_USED;
    }
}

int query_import_device(int sockfd, const char* busid)
{
    if (usbip_net_enable_sockopt_timeout(sockfd) < 0) {
        usbip_err("enable socket timeout failed");
        return -1;
    }
    op_import_request request = {};
    // Copies at most SYSFS_BUS_ID_SIZE - 1 characters into the zeroed request, so the bus id sent
    // always ends in a zero byte.
    std::strncpy(request.busid, busid, SYSFS_BUS_ID_SIZE - 1);
    if (usbip_net_send_op_common(sockfd, OP_REQ_IMPORT, 0) < 0) {
        usbip_err("send op_common");
        return -1;
    }
    if (usbip_net_send(sockfd, &request, sizeof(request)) < 0) {
        usbip_err("send op_import_request");
        return -1;
    }
    uint16_t code = OP_REP_IMPORT;
    int status = ST_OK;
    if (usbip_net_recv_op_common(sockfd, &code, &status) < 0) {
        usbip_err("Attach Request for %s failed - %s\n", busid, usbip_op_common_status_string(status));
        return -1;
    }
    usbip_usb_device udev = {};
    if (usbip_net_recv(sockfd, &udev, sizeof(udev)) < 0) {
        usbip_err("recv op_import_reply");
        return -1;
    }
    // Turns the reply's fields from network to host order (0 selects unpacking) before speed, bus
    // number and device number are used.
    usbip_net_pack_usb_device(0, &udev);
    if (std::strncmp(request.busid, udev.busid, SYSFS_BUS_ID_SIZE) != 0) {
        // The received bus id need not end in a zero byte, so its last byte is cleared before it
        // is printed.
        udev.busid[SYSFS_BUS_ID_SIZE - 1] = '\0';
        usbip_err("recv different busid %s", udev.busid);
        return -1;
    }
    return AttachToFreePort(sockfd, udev);
}

// An existing directory is accepted as it is, and an existing non-directory fails; the owner-only
// mode applies only when the directory is created here.
bool EnsureStateDirectory()
{
    const std::string dir = XP::DeviceRoot::Resolve(VHCI_STATE_PATH);
    if (mkdir(dir.c_str(), OWNER_ONLY) == 0) {
        return true;
    }
    struct stat info = {};
    return errno == EEXIST && stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes one line, "host port busid sockfd". O_TRUNC replaces any earlier record of the port. A
// line that does not fit in 100 bytes, or a short write, returns -1 and leaves the file in place.
int record_connection(const char* host, const char* port, const char* busid, int rhport, int sockfd)
{
    if (!EnsureStateDirectory()) {
        return -1;
    }
    const std::string path = XP::DeviceRoot::Resolve(RecordPath(rhport));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, OWNER_ONLY);
    if (fd < 0) {
        return -1;
    }
    char line[100];
    const int length = std::snprintf(line, sizeof(line), "%s %s %s %d\n", host, port, busid, sockfd);
    const bool whole = length > 0 && length < static_cast<int>(sizeof(line)) && write(fd, line, length) == length;
    close(fd);
    return whole ? 0 : -1;
}

void ReleaseUnrecordedPort(int port)
{
    VhciSession session;
    if (session.IsOpen() && usbip_vhci_detach_device(port) < 0) {
        usbip_err("Port %d detach request failed!\n", port);
    }
}

// The port holding the local bus id, or -1.
int FindPort(const char* busid)
{
    for (const usbip_imported_device& idev : vhci_driver->idev) {
        // A bus id of SYSFS_BUS_ID_SIZE characters or more never matches, even when its prefix
        // does.
        if (std::strncmp(idev.udev.busid, busid, SYSFS_BUS_ID_SIZE) == 0 && std::strlen(busid) < SYSFS_BUS_ID_SIZE) {
            return idev.port;
        }
    }
    return -1;
}

} // namespace

int usbip_init()
{
    // Returns pthread's result: 0, or an error number.
    return pthread_mutex_init(&vchi_driver_mutex, nullptr);
}

int usbip_uninit()
{
    return pthread_mutex_destroy(&vchi_driver_mutex);
}

int usbip_attach_device(const char* host, const char* busid, const char* ifname)
{
    // The bus id comes from the partner and goes into the port record, whose fields are split at
    // white space: one holding anything but a kernel bus id's characters would make the record
    // read back as another bus id and socket.
    if (!usbip_busid_chars_valid(busid)) {
        usbip_err("refused a bus id that is no kernel bus id");
        return -1;
    }
    // On success the socket is returned still open; every failure after this point closes it
    // before returning -1.
    const int sockfd = usbip_net_tcp_connect(host, usbip_port_string, ifname);
    if (sockfd < 0) {
        usbip_err("tcp connect");
        return -1;
    }
    const int rhport = query_import_device(sockfd, busid);
    if (rhport < 0) {
        usbip_err("query import device");
        close(sockfd);
        return -1;
    }
    if (record_connection(host, usbip_port_string, busid, rhport, sockfd) < 0) {
        usbip_err("record connection");
        // The kernel holds the connection now; a port without its record could never be
        // released through it, so it goes back at once.
        ReleaseUnrecordedPort(rhport);
        close(sockfd);
        return -1;
    }
    return sockfd;
}

int usbip_detach_device(const char* busid)
{
    VhciSession session;
    if (!session.IsOpen()) {
        return -1;
    }
    // An unknown bus id and an already free port both return 0. The record file is removed before
    // the kernel is asked to detach.
    const int port = FindPort(busid);
    if (port < 0) {
        usbip_err("Invalid busid %s", busid);
        return 0;
    }
    if (PortRecord(port)->status == VDEV_ST_NULL) {
        usbip_info("Port %d is already detached!\n", port);
        return 0;
    }
    usbip_remove_port_record(port);
    if (usbip_vhci_detach_device(port) < 0) {
        usbip_err("Port %d detach request failed!\n", port);
        return -1;
    }
    usbip_info("Port %d is now detached!\n", port);
    return 0;
}

void usbip_remove_port_record(int port)
{
    (void)unlink(XP::DeviceRoot::Resolve(RecordPath(port)).c_str());
    (void)rmdir(XP::DeviceRoot::Resolve(VHCI_STATE_PATH).c_str());
}

int usbip_get_remote_info(const char* busid, char* host, size_t host_len, char* remote_busid, size_t busid_len,
                          int* sockfd)
{
    VhciSession session;
    if (!session.IsOpen()) {
        return -1;
    }
    const int port = FindPort(busid);
    if (port < 0) {
        return -1;
    }
    // Looks the port up by its local bus id under the session and answers with the driver's remote
    // information for that port.
    return usbip_vhci_get_remote_info(port, host, host_len, remote_busid, busid_len, sockfd);
}
