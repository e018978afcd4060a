/*
 * Implements the packet-socket interface with Linux raw packet sockets that carry only ARP frames
 * on one named interface. Open creates the socket, reads the interface's index, Ethernet MAC and
 * optional IPv4 address through ioctl calls, and binds the socket to that index. The descriptor it
 * returns is the handle that Send, Receive and Close take. Receive waits with poll and then reads
 * one frame without blocking, so the caller's timeout bounds each call.
 */
#include "cmf/internal/KernelPacketSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cmf::internal {

namespace {

// Largest untagged Ethernet frame without its check sequence.
constexpr size_t MAX_FRAME = 1514;

// Fills the request with the interface name; false when it does not fit, so a long name
// from a parameter never reaches the kernel cut short (and naming another interface).
bool NameRequest(const std::string& name, ifreq& request)
{
    // Zeroing first keeps the name NUL-terminated after the copy, because the check below allows
    // at most one byte less than the field.
    std::memset(&request, 0, sizeof(request));
    if (name.empty() || name.size() >= sizeof(request.ifr_name)) {
        return false;
    }
    std::memcpy(request.ifr_name, name.data(), name.size());
    return true;
}

bool ReadInterface(int fd, const std::string& name, PacketSocket::Interface_t& info)
{
    ifreq request;
    // NameRequest runs again before each ioctl, so every request starts zeroed with only the name
    // set.
    if (!NameRequest(name, request) || ::ioctl(fd, SIOCGIFINDEX, &request) != 0) {
        return false;
    }
    info.index = request.ifr_ifindex;
    // Only Ethernet hardware addresses are accepted, because the six bytes read below are taken as
    // a MAC.
    if (!NameRequest(name, request) || ::ioctl(fd, SIOCGIFHWADDR, &request) != 0 ||
        request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        return false;
    }
    uint64_t mac = 0;
    // The bytes are packed first-byte-highest, so 00 11 22 33 44 55 gives 0x001122334455; the
    // uint8_t cast stops a signed char from sign-extending over the higher bytes.
    for (int i = 0; i < 6; ++i) {
        mac = mac << 8 | static_cast<uint8_t>(request.ifr_hwaddr.sa_data[i]);
    }
    info.mac = XP::CMacAddress(mac);
    // An interface without an IPv4 address still answers for its MAC.
    info.address = XP::CIpAddress();
    // A failed lookup here is not an error; the address just stays empty.
    if (NameRequest(name, request) && ::ioctl(fd, SIOCGIFADDR, &request) == 0 &&
        request.ifr_addr.sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
        info.address = XP::CIpAddress(ntohl(in->sin_addr.s_addr));
    }
    return true;
}

} // namespace

int KernelPacketSocket::Open(const std::string& interfaceName, Interface_t& info)
{
    // The protocol in network order limits delivery to ARP frames, and SOCK_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0) {
        return -1;
    }
    // The result goes into the caller's info only after bind succeeds, so a failed Open leaves
    // info unchanged.
    Interface_t found;
    sockaddr_ll address{};
    if (ReadInterface(fd, interfaceName, found)) {
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ARP);
        address.sll_ifindex = found.index;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            info = found;
            return fd;
        }
    }
    ::close(fd);
    return -1;
}

bool KernelPacketSocket::Send(int handle, const std::vector<uint8_t>& frame)
{
    // A partial send counts as failure and is not retried.
    const ssize_t sent = ::send(handle, frame.data(), frame.size(), 0);
    return sent == static_cast<ssize_t>(frame.size());
}

bool KernelPacketSocket::Receive(int handle, std::vector<uint8_t>& frame, uint32_t timeoutMs)
{
    frame.clear();
    pollfd wait{handle, POLLIN, 0};
    int ready = 0;
    // Each retry after a signal starts the full timeout again.
    do {
        ready = ::poll(&wait, 1, static_cast<int>(timeoutMs));
    } while (ready < 0 && errno == EINTR);
    // Zero means the wait timed out and a negative value means poll failed; both return false with
    // an empty frame.
    if (ready <= 0) {
        return false;
    }
    frame.resize(MAX_FRAME);
    // MSG_DONTWAIT returns at once if the frame is already gone, so the call cannot block past the
    // timeout.
    const ssize_t received = ::recv(handle, frame.data(), frame.size(), MSG_DONTWAIT);
    if (received <= 0) {
        frame.clear();
        return false;
    }
    // The buffer shrinks to the bytes actually read.
    frame.resize(static_cast<size_t>(received));
    return true;
}

void KernelPacketSocket::Close(int handle)
{
    // A negative handle, such as a failed Open returns, is ignored.
    if (handle >= 0) {
        ::close(handle);
    }
}

} // namespace Cmf::internal
