/*
 * Get returns the installed implementation if there is one, else a function-local kernel socket
 * made on first use; Install swaps the pointer atomically.
 */
#include "cmf/PacketSocket.h"

#include "cmf/internal/KernelPacketSocket.h"

#include <atomic>

namespace Cmf {

namespace {

std::atomic<PacketSocket*> s_Installed{nullptr};

} // namespace

PacketSocket& PacketSocket::Get()
{
    static internal::KernelPacketSocket s_Kernel;
    PacketSocket* installed = s_Installed.load();
    return installed != nullptr ? *installed : s_Kernel;
}

PacketSocket* PacketSocket::Install(PacketSocket* socket)
{
    return s_Installed.exchange(socket);
}

} // namespace Cmf
