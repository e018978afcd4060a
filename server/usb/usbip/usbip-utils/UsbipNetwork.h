#pragma once
// The wire side of the USB/IP tools: the common header and the import messages, whole-length
// sends and receives, byte-order conversion of the records, and the socket options every
// connection gets. Each function works on the caller's socket only and may be called from any
// thread; none closes a socket.
#include "usbip/UsbipDevice.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr uint16_t USBIP_VERSION = 0x0111;
constexpr uint16_t OP_REQUEST = 0x8000;
constexpr uint16_t OP_REPLY = 0x0000;
constexpr uint16_t OP_IMPORT = 0x03;
constexpr uint16_t OP_REQ_IMPORT = OP_REQUEST | OP_IMPORT;
constexpr uint16_t OP_REP_IMPORT = OP_REPLY | OP_IMPORT;
constexpr uint16_t OP_DEVLIST = 0x05;
constexpr uint16_t OP_REQ_DEVLIST = OP_REQUEST | OP_DEVLIST;

struct op_common {
    uint16_t version;
    uint16_t code;
    uint32_t status;
};
static_assert(sizeof(op_common) == 8, "the common header is 8 bytes");

struct op_import_request {
    char busid[SYSFS_BUS_ID_SIZE];
};

// Whole-length moves: the length, or -1 on an error or a closed connection.
ssize_t usbip_net_recv(int sockfd, void* buff, size_t bufflen);
ssize_t usbip_net_send(int sockfd, void* buff, size_t bufflen);
int usbip_net_send_op_common(int sockfd, uint32_t code, uint32_t status);
// code in: the expected code, 0 for any; out: the received code. 0, or -1 with status set to
// the peer's failure status (5 for an unexpected code).
int usbip_net_recv_op_common(int sockfd, uint16_t* code, int* status);

uint32_t usbip_net_pack_uint32_t(int pack, uint32_t num);
uint16_t usbip_net_pack_uint16_t(int pack, uint16_t num);
// pack 1: host to network order, 0: back. Converts the multi-byte fields in place.
void usbip_net_pack_usb_device(int pack, usbip_usb_device* udev);
void usbip_net_pack_usb_interface(int pack, usbip_usb_interface* uinf);

int usbip_net_set_reuseaddr(int sockfd);
int usbip_net_set_nodelay(int sockfd);
int usbip_net_set_keepalive(int sockfd);
int usbip_net_set_v6only(int sockfd);
int usbip_net_enable_sockopt_timeout(int sockfd);
int usbip_net_disable_sockopt_timeout(int sockfd);
int usbip_net_bind_network_interface(int sockfd, const char* ifname);
// A connected socket (close-on-exec, keep-alive, no delay, bound to ifname when given), or a
// negative resolver code, or -11 when no address connected within 2 s.
int usbip_net_tcp_connect(const char* hostname, const char* service, const char* ifname);
