/*
 * Carries the USB/IP wire protocol over TCP sockets: whole-buffer send and receive, the op_common
 * header in network byte order, byte-order packing of device records, helpers for socket options
 * and an outgoing connect with a time limit. usbip_net_tcp_connect resolves the host and tries its
 * addresses in turn. For each address, ConnectOne makes a socket, sets no-delay and keep-alive,
 * binds it to the named interface and connects within two seconds, stopping at the first success.
 */
#include "usb/usbip/usbip-utils/UsbipNetwork.h"

#include "usb/usbip/usbip-utils/UsbipCommon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int KEEPALIVE_IDLE_S = 2;
const int KEEPALIVE_INTERVAL_S = 1;
const int KEEPALIVE_COUNT = 3;
const int IO_TIMEOUT_S = 6;
const int CONNECT_TIMEOUT_MS = 2000;
const int NO_ADDRESS_CONNECTED = -11;

// Loops until all bufflen bytes have moved, retrying on EINTR. An error or a return of 0 (the peer
// closed) gives -1, and success returns bufflen. MSG_NOSIGNAL keeps a send to a closed peer from
// raising SIGPIPE.
ssize_t Transfer(int sockfd, void* buff, size_t bufflen, bool sending)
{
    size_t done = 0;
    auto* bytes = static_cast<char*>(buff);
    while (done < bufflen) {
        const ssize_t moved = sending ? send(sockfd, bytes + done, bufflen - done, MSG_NOSIGNAL)
                                      : recv(sockfd, bytes + done, bufflen - done, MSG_WAITALL);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return -1;
        }
        done += static_cast<size_t>(moved);
    }
    return static_cast<ssize_t>(done);
}

int SetInt(int sockfd, int level, int option, int value)
{
    return setsockopt(sockfd, level, option, &value, sizeof(value));
}

int SetTimeouts(int sockfd, int seconds, const char* failure)
{
    const timeval timeout = {seconds, 0};
    if (setsockopt(sockfd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) < 0) {
        usbip_dbg("%s. setsockopt: SO_RCVTIMEO", failure);
        return -1;
    }
    if (setsockopt(sockfd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) < 0) {
        usbip_dbg("%s. setsockopt: SO_SNDTIMEO", failure);
        return -1;
    }
    return 0;
}

// Connects within the limit; the socket is back in blocking mode on success.
bool ConnectWithin(int sockfd, const sockaddr* address, socklen_t length)
{
    // The socket is made non-blocking so connect cannot wait longer than CONNECT_TIMEOUT_MS. On
    // failure the flags are not restored, and ConnectOne then closes the socket.
    const int flags = fcntl(sockfd, F_GETFL);
    if (flags < 0 || fcntl(sockfd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    int result = connect(sockfd, address, length);
    if (result < 0 && (errno == EINPROGRESS || errno == EWOULDBLOCK)) {
        pollfd waiter = {sockfd, POLLOUT, 0};
        int pending = -1;
        socklen_t size = sizeof(pending);
        // Success needs the socket to become writable within 2000 ms and SO_ERROR to read 0; a
        // time-out or a pending error gives -1.
        result = poll(&waiter, 1, CONNECT_TIMEOUT_MS) == 1 &&
                         getsockopt(sockfd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0
                     ? 0
                     : -1;
    }
    return result == 0 && fcntl(sockfd, F_SETFL, flags) == 0;
}

int ConnectOne(const addrinfo* address, const char* ifname)
{
    const int sockfd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (sockfd < 0) {
        return -1;
    }
    (void)usbip_net_set_nodelay(sockfd);
    (void)usbip_net_set_keepalive(sockfd);
    if (usbip_net_bind_network_interface(sockfd, ifname) < 0 ||
        !ConnectWithin(sockfd, address->ai_addr, address->ai_addrlen)) {
        close(sockfd);
        return -1;
    }
    return sockfd;
}

} // namespace

ssize_t usbip_net_recv(int sockfd, void* buff, size_t bufflen)
{
    return Transfer(sockfd, buff, bufflen, false);
}

ssize_t usbip_net_send(int sockfd, void* buff, size_t bufflen)
{
    return Transfer(sockfd, buff, bufflen, true);
}

int usbip_net_send_op_common(int sockfd, uint32_t code, uint32_t status)
{
    op_common op = {};
    op.version = htons(USBIP_VERSION);
    // Only the low 16 bits of code are sent.
    op.code = htons(static_cast<uint16_t>(code));
    op.status = htonl(status);
    return usbip_net_send(sockfd, &op, sizeof(op)) < 0 ? -1 : 0;
}

int usbip_net_recv_op_common(int sockfd, uint16_t* code, int* status)
{
    op_common op = {};
    const ssize_t received = usbip_net_recv(sockfd, &op, sizeof(op));
    if (received < 0) {
        usbip_dbg("usbip_net_recv failed: %zd", received);
        return -1;
    }
    op.version = ntohs(op.version);
    op.code = ntohs(op.code);
    op.status = ntohl(op.status);
    if (op.version != USBIP_VERSION) {
        usbip_err("USBIP Kernel and tool version mismatch: %d %d:", op.version, USBIP_VERSION);
        return -1;
    }
    // A caller's code of 0 accepts any opcode; otherwise a different opcode sets status to
    // ST_ERROR. *code is written only on success.
    if (*code != 0 && op.code != *code) {
        *status = ST_ERROR;
        usbip_dbg("unexpected pdu %#0x for %#0x", op.code, *code);
        return -1;
    }
    *status = static_cast<int>(op.status);
    // A non-OK status from the peer is stored in *status before failing, so the caller can see it.
    if (op.status != ST_OK) {
        usbip_dbg("request failed at peer: %d", *status);
        return -1;
    }
    *code = op.code;
    return 0;
}

uint32_t usbip_net_pack_uint32_t(int pack, uint32_t num)
{
    // A nonzero pack converts host to network order, and zero converts back.
    return pack ? htonl(num) : ntohl(num);
}

uint16_t usbip_net_pack_uint16_t(int pack, uint16_t num)
{
    return pack ? htons(num) : ntohs(num);
}

void usbip_net_pack_usb_device(int pack, usbip_usb_device* udev)
{
    // Only these six fields are converted; the rest of the record is left as it is.
    udev->busnum = usbip_net_pack_uint32_t(pack, udev->busnum);
    udev->devnum = usbip_net_pack_uint32_t(pack, udev->devnum);
    udev->speed = usbip_net_pack_uint32_t(pack, udev->speed);
    udev->idVendor = usbip_net_pack_uint16_t(pack, udev->idVendor);
    udev->idProduct = usbip_net_pack_uint16_t(pack, udev->idProduct);
    udev->bcdDevice = usbip_net_pack_uint16_t(pack, udev->bcdDevice);
}

void usbip_net_pack_usb_interface(int, usbip_usb_interface*)
{
}

int usbip_net_set_reuseaddr(int sockfd)
{
    const int result = SetInt(sockfd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (result < 0) {
        usbip_dbg("setsockopt: SO_REUSEADDR");
    }
    return result;
}

int usbip_net_set_nodelay(int sockfd)
{
    const int result = SetInt(sockfd, IPPROTO_TCP, TCP_NODELAY, 1);
    if (result < 0) {
        usbip_dbg("setsockopt: TCP_NODELAY");
    }
    return result;
}

int usbip_net_set_keepalive(int sockfd)
{
    // Idle 2 s, then 3 probes 1 s apart, so a silent peer is dropped after about 2 + 3 × 1 = 5 s.
    static const struct {
        int level;
        int option;
        int value;
        const char* name;
    } STEPS[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
        {IPPROTO_TCP, TCP_KEEPIDLE, KEEPALIVE_IDLE_S, "TCP_KEEPIDLE"},
        {IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_S, "TCP_KEEPINTVL"},
        {IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_COUNT, "TCP_KEEPCNT"},
    };
    // Stops at the first option that fails, leaving the later ones unset.
    for (const auto& step : STEPS) {
        const int result = SetInt(sockfd, step.level, step.option, step.value);
        if (result < 0) {
            usbip_dbg("setsockopt: %s", step.name);
            return result;
        }
    }
    return 0;
}

int usbip_net_set_v6only(int sockfd)
{
    const int result = SetInt(sockfd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    if (result < 0) {
        usbip_dbg("setsockopt: IPV6_V6ONLY");
    }
    return result;
}

int usbip_net_enable_sockopt_timeout(int sockfd)
{
    // Six seconds apply to both receive and send, so a blocked transfer fails instead of hanging.
    return SetTimeouts(sockfd, IO_TIMEOUT_S, "enable timeout failed");
}

int usbip_net_disable_sockopt_timeout(int sockfd)
{
    // A time-out of 0 means no time-out for these options.
    return SetTimeouts(sockfd, 0, "disable timeout failed");
}

int usbip_net_bind_network_interface(int sockfd, const char* ifname)
{
    // A null name means no interface binding.
    if (ifname == nullptr) {
        return 0;
    }
    ifreq request = {};
    // At most IFNAMSIZ - 1 characters are copied, so the zeroed request keeps its terminator.
    std::strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
    const int result = setsockopt(sockfd, SOL_SOCKET, SO_BINDTODEVICE, &request, sizeof(request));
    if (result < 0) {
        usbip_dbg("setsockopt: SO_BINDTODEVICE");
    }
    return result;
}

int usbip_net_tcp_connect(const char* hostname, const char* service, const char* ifname)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    const int resolved = getaddrinfo(hostname, service, &hints, &results);
    if (resolved != 0) {
        usbip_dbg("getaddrinfo: %s service %s: %s", hostname, service, gai_strerror(resolved));
        // A resolver failure returns getaddrinfo's own error code, not -1.
        return resolved;
    }
    int sockfd = NO_ADDRESS_CONNECTED;
    // Tries addresses in resolver order until one connects; if none does, NO_ADDRESS_CONNECTED is
    // returned.
    for (const addrinfo* address = results; address != nullptr && sockfd < 0; address = address->ai_next) {
        const int connected = ConnectOne(address, ifname);
        sockfd = connected >= 0 ? connected : NO_ADDRESS_CONNECTED;
    }
    freeaddrinfo(results);
    return sockfd;
}
