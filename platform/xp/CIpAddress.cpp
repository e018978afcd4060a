/*
 * Parses and formats IPv4 addresses held as a host-order integer plus a validity flag, and
 * compares subnets with a mask.
 */
#include "xp/CIpAddress.h"

#include <arpa/inet.h>

namespace XP {

bool CIpAddress::FromString(const std::string& text)
{
    in_addr addr{};
    m_Valid = inet_pton(AF_INET, text.c_str(), &addr) == 1;
    m_Address = m_Valid ? ntohl(addr.s_addr) : 0;
    return m_Valid;
}

std::string CIpAddress::ToString() const
{
    if (!m_Valid) {
        return "";
    }
    return std::to_string(GetOctet(0)) + "." + std::to_string(GetOctet(1)) + "." + std::to_string(GetOctet(2)) + "." +
           std::to_string(GetOctet(3));
}

uint8_t CIpAddress::GetOctet(int index) const
{
    if (index < 0 || index > 3) {
        return 0;
    }
    // Index 0 takes the top byte: for 0xC0A80102 it gives 192.
    return static_cast<uint8_t>(m_Address >> (8 * (3 - index)));
}

bool CIpAddress::IsSameSubnet(const CIpAddress& other, const CIpAddress& mask) const
{
    // A mask that failed to parse makes every comparison false.
    if (!m_Valid || !other.m_Valid || !mask.m_Valid) {
        return false;
    }
    return (m_Address & mask.m_Address) == (other.m_Address & mask.m_Address);
}

} // namespace XP
