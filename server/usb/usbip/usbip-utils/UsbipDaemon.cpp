/*
 * Serves USB/IP import requests inside the process on the export side. usbipd_init points the
 * shared driver at the host driver and opens it. usbipd_listen opens one IPv4 wildcard socket on
 * the configured port, and usbipd_accept tunes each connection. usbipd_recv_attaching reads one
 * request header and refreshes the device list. For an import it hands the device to the kernel
 * through usbip_export_device, then replies with a status and the device's description, so
 * usbipd_init has to run before requests are served.
 */
#include "usb/usbip/usbip-utils/UsbipDaemon.h"

#include "usb/usbip/usbip-utils/UsbipCommon.h"
#include "usb/usbip/usbip-utils/UsbipNetwork.h"
#include "usbip/UsbipHostDriver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int NOT_SUPPORTED = -95;
const int LISTEN_BACKLOG = 4096;

// Null until usbipd_init runs; usbipd_recv_attaching answers a null driver with NOT_SUPPORTED
// before anything dereferences it.
usbip_host_driver* driver = nullptr;

// Closes the socket after a failed step and gives the failure on.
int FailListen(int sockfd, const char* step, const char* address)
{
    // errno is saved first because logging may change it before strerror and close run.
    const int saved = errno;
    usbip_err("%s: %s: %d (%s)", step, address, saved, std::strerror(saved));
    close(sockfd);
    return -1;
}

int OpenListener(const addrinfo* address, const char* text)
{
    const int sockfd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (sockfd < 0) {
        usbip_err("socket: %s: %d (%s)", text, errno, std::strerror(errno));
        return -1;
    }
    (void)usbip_net_set_reuseaddr(sockfd);
    (void)usbip_net_set_nodelay(sockfd);
    if (bind(sockfd, address->ai_addr, address->ai_addrlen) < 0) {
        return FailListen(sockfd, "bind", text);
    }
    if (listen(sockfd, LISTEN_BACKLOG) < 0) {
        return FailListen(sockfd, "listen", text);
    }
    usbip_info("listening on %s", text);
    return sockfd;
}

// Compares at most SYSFS_BUS_ID_SIZE characters and returns the first match. The pointer points
// into edev_list and is only good until the next refresh.
usbip_exported_device* FindDevice(const char* requested)
{
    for (usbip_exported_device& edev : driver->edev_list) {
        if (std::strncmp(requested, edev.udev.busid, SYSFS_BUS_ID_SIZE) == 0) {
            return &edev;
        }
    }
    return nullptr;
}

// The reply status for the requested device.
int ExportRequested(int connfd, const char* requested)
{
    usbip_exported_device* edev = FindDevice(requested);
    if (edev == nullptr) {
        usbip_info("requested device not found: %s", requested);
        return ST_NODEV;
    }
    usbip_info("found requested device: %s", requested);
    (void)usbip_net_set_nodelay(connfd);
    const int exported = usbip_export_device(edev, connfd);
    // A negative export result becomes ST_NA; any other result is sent as the status unchanged.
    return exported < 0 ? ST_NA : exported;
}

int recv_request_import(int connfd, char* busid, size_t busid_size)
{
    op_import_request request = {};
    if (usbip_net_recv(connfd, &request, sizeof(request)) < 0) {
        usbip_dbg("usbip_net_recv failed: import request");
        return -1;
    }
    char requested[SYSFS_BUS_ID_SIZE + 1] = {};
    // The wire field may fill all SYSFS_BUS_ID_SIZE bytes with no terminator, and the zeroed
    // buffer one byte longer keeps the copy terminated.
    std::memcpy(requested, request.busid, SYSFS_BUS_ID_SIZE);
    if (busid != nullptr && busid_size > 0) {
        std::snprintf(busid, busid_size, "%s", requested);
    }
    const int status = ExportRequested(connfd, requested);
    // The status goes out even on failure, so the peer reads ST_NODEV or ST_NA before this
    // function reports -1.
    if (usbip_net_send_op_common(connfd, OP_REP_IMPORT, static_cast<uint32_t>(status)) < 0) {
        usbip_dbg("usbip_net_send_op_common failed: %#0x", OP_REP_IMPORT);
        return -1;
    }
    if (status != ST_OK) {
        usbip_dbg("import request busid %s: failed", requested);
        return -1;
    }
    // The device is looked up again because ExportRequested returns only the status. No refresh
    // happens in between, so the device is still listed. The copy is turned into network order so
    // that the list entry keeps host order.
    usbip_usb_device reply = FindDevice(requested)->udev;
    usbip_net_pack_usb_device(1, &reply);
    if (usbip_net_send(connfd, &reply, sizeof(reply)) < 0) {
        usbip_dbg("usbip_net_send failed: devinfo");
        return -1;
    }
    usbip_dbg("import request busid %s: complete", requested);
    return 0;
}

} // namespace

int usbipd_init()
{
    driver = &host_driver;
    return driver->ops.open != nullptr ? driver->ops.open(driver) : NOT_SUPPORTED;
}

void usbipd_uninit()
{
    if (driver != nullptr && driver->ops.close != nullptr) {
        driver->ops.close(driver);
    }
}

int usbipd_listen()
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* results = nullptr;
    // A null host with AI_PASSIVE gives the wildcard address; only the first result is used.
    const int resolved = getaddrinfo(nullptr, usbip_port_string, &hints, &results);
    if (resolved != 0) {
        usbip_err("failed to get a network address %s: %s", usbip_port_string, gai_strerror(resolved));
        return -1;
    }
    if (results == nullptr) {
        return -1;
    }
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    char text[NI_MAXHOST + NI_MAXSERV + 2] = {};
    const int named = getnameinfo(results->ai_addr, results->ai_addrlen, host, sizeof(host), port, sizeof(port),
                                  NI_NUMERICHOST | NI_NUMERICSERV);
    // A naming failure is only logged: host and port stay empty and the listener still opens,
    // logged as ":".
    if (named != 0) {
        usbip_err("getnameinfo: %s", gai_strerror(named));
    }
    std::snprintf(text, sizeof(text), "%s:%s", host, port);
    usbip_dbg("opening %s", text);
    const int sockfd = OpenListener(results, text);
    freeaddrinfo(results);
    return sockfd;
}

int usbipd_accept(int listenfd)
{
    sockaddr_storage peer = {};
    socklen_t length = sizeof(peer);
    const int connfd = accept4(listenfd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (connfd < 0) {
        usbip_err("failed to accept connection");
        return -1;
    }
    (void)usbip_net_set_keepalive(connfd);
    (void)usbip_net_enable_sockopt_timeout(connfd);
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof(host), port, sizeof(port),
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        usbip_info("connection from %s:%s", host, port);
    }
    return connfd;
}

int usbipd_recv_attaching(int connfd, char* busid, size_t busid_size)
{
    uint16_t code = 0;
    int status = 0;
    // A code of 0 accepts any opcode; a header whose status is not ST_OK also ends here.
    if (usbip_net_recv_op_common(connfd, &code, &status) < 0) {
        usbip_dbg("could not receive opcode: %#0x", code);
        return -1;
    }
    // The list is refreshed before each request so that a device bound since the last request can
    // be found.
    const int refreshed = driver == nullptr || driver->ops.refresh_device_list == nullptr
                              ? NOT_SUPPORTED
                              : driver->ops.refresh_device_list(driver);
    if (refreshed < 0) {
        usbip_dbg("could not refresh device list: %d", refreshed);
        return -1;
    }
    usbip_info("received request: %#0x(%d)", code, connfd);
    int result = -1;
    if (code == OP_REQ_IMPORT) {
        result = recv_request_import(connfd, busid, busid_size);
    } else {
        usbip_err("received an unknown opcode: %#0x", code);
    }
    if (result == 0) {
        usbip_info("request %#0x(%d): complete", code, connfd);
    } else {
        usbip_info("request %#0x(%d): failed", code, connfd);
    }
    return result;
}
