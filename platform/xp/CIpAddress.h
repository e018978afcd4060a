#pragma once
// An IPv4 address. A text that is not a dotted quad gives an invalid address.
#include <cstdint>
#include <string>

namespace XP {

class CIpAddress {
public:
    CIpAddress() = default;
    explicit CIpAddress(const std::string& text) { FromString(text); }
    explicit CIpAddress(uint32_t hostOrder) : m_Address(hostOrder), m_Valid(true) {}

    bool FromString(const std::string& text);
    bool IsValid() const { return m_Valid; }
    std::string ToString() const;
    uint32_t ToUInt32() const { return m_Address; } // host order
    uint8_t GetOctet(int index) const;              // 0 is the leftmost
    bool IsZero() const { return m_Valid && m_Address == 0; }
    bool IsMulticast() const { return m_Valid && (m_Address >> 28) == 0xE; }
    // Neither zero, multicast, broadcast nor in class E.
    bool IsUnicast() const { return m_Valid && m_Address != 0 && (m_Address >> 28) < 0xE; }
    bool IsSameSubnet(const CIpAddress& other, const CIpAddress& mask) const;

    bool operator==(const CIpAddress& o) const { return m_Valid == o.m_Valid && m_Address == o.m_Address; }
    bool operator!=(const CIpAddress& o) const { return !(*this == o); }

private:
    uint32_t m_Address = 0;
    bool m_Valid = false;
};

} // namespace XP
