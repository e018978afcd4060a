#pragma once
// Internal to platform/cmf: the kernel's packet sockets behind Cmf::PacketSocket. Use
// Cmf::PacketSocket::Get() instead.
#include "cmf/PacketSocket.h"

namespace Cmf::internal {

class KernelPacketSocket : public PacketSocket {
public:
    int Open(const std::string& interfaceName, Interface_t& info) override;
    bool Send(int handle, const std::vector<uint8_t>& frame) override;
    bool Receive(int handle, std::vector<uint8_t>& frame, uint32_t timeoutMs) override;
    void Close(int handle) override;
};

} // namespace Cmf::internal
