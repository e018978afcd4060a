/*
 * Routes multicast membership system calls through one replaceable object. Get returns whatever
 * Install last set, or else the KernelMembership singleton, which passes each call straight to
 * setsockopt at IPPROTO_IP, setsourcefilter, if_nametoindex or a write to the IGMP version file.
 * Install swaps the pointer atomically and returns the previous one, so a caller can restore it;
 * passing nullptr returns to the kernel path. Nothing here deletes an installed object, so it must
 * outlive its installation.
 */
#include "ipmx/MulticastMembership.h"

#include "xp/DeviceRoot.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

std::atomic<MulticastMembership*> s_Installed{nullptr};

class KernelMembership : public MulticastMembership {
public:
    int OpenSocket() override { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

    void CloseSocket(int socket) override
    {
        if (socket >= 0) {
            (void)::close(socket);
        }
    }

    int SetGroupRequest(int socket, int request, const void* value, socklen_t length) override
    {
        return ::setsockopt(socket, IPPROTO_IP, request, value, length);
    }

    int SetSourceFilter(int socket, uint32_t interfaceIndex, const sockaddr* group, socklen_t groupLength,
                        uint32_t mode, uint32_t count, const sockaddr_storage* sources) override
    {
        return ::setsourcefilter(socket, interfaceIndex, group, groupLength, mode, count, sources);
    }

    unsigned InterfaceIndex(const std::string& name) override { return ::if_nametoindex(name.c_str()); }

    // Written directly, never through a shell: the text is the version's number and a newline.
    bool WriteIgmpVersion(const std::string& text) override
    {
        const std::string path = XP::DeviceRoot::Resolve(IGMP_VERSION_FILE);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const ssize_t written = ::write(fd, text.data(), text.size());
        // errno is saved across close so the caller sees the write's error; a short write counts
        // as failure.
        const int error = errno;
        (void)::close(fd);
        errno = error;
        return written == static_cast<ssize_t>(text.size());
    }
};

} // namespace

MulticastMembership& MulticastMembership::Kernel()
{
    static KernelMembership kernel;
    return kernel;
}

MulticastMembership& MulticastMembership::Get()
{
    MulticastMembership* installed = s_Installed.load();
    return installed != nullptr ? *installed : Kernel();
}

MulticastMembership* MulticastMembership::Install(MulticastMembership* membership)
{
    return s_Installed.exchange(membership);
}
