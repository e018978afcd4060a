/*
 * Parses, formats and packs 48-bit MAC addresses. FromString accepts twelve bare hex digits or six
 * pairs joined by one separator, and ToUInt64 and the uint64_t constructor are inverses, with
 * octet 0 as the most significant byte.
 */
#include "xp/CMacAddress.h"

#include <cctype>
#include <cstdio>

namespace XP {
namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

CMacAddress::CMacAddress(uint64_t value) : m_Valid(true)
{
    for (int i = 0; i < 6; ++i) {
        // Only the low 48 bits are used; bits 40 to 47 become octet 0.
        m_Octets[i] = static_cast<uint8_t>(value >> (8 * (5 - i)));
    }
}

bool CMacAddress::FromString(const std::string& text)
{
    // Cleared first so a rejected text leaves a zero, invalid address rather than the previous
    // one.
    m_Valid = false;
    m_Octets.fill(0);
    std::array<uint8_t, 6> octets{};
    if (text.size() == 12) {
        for (int i = 0; i < 6; ++i) {
            const int hi = HexValue(text[2 * i]);
            const int lo = HexValue(text[2 * i + 1]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            octets[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
    } else if (text.size() == 17) {
        // The separator found after the first pair must recur at every later gap, so
        // "aa:bb-cc:dd:ee:ff" is refused.
        const char sep = text[2];
        if (sep != ':' && sep != '-') {
            return false;
        }
        for (int i = 0; i < 6; ++i) {
            const int hi = HexValue(text[3 * i]);
            const int lo = HexValue(text[3 * i + 1]);
            if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != sep)) {
                return false;
            }
            octets[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
    } else {
        return false;
    }
    m_Octets = octets;
    m_Valid = true;
    return true;
}

std::string CMacAddress::ToString(bool upperHyphen) const
{
    if (!m_Valid) {
        return "";
    }
    // Seventeen characters plus the terminating NUL.
    char buffer[18];
    std::snprintf(buffer, sizeof(buffer),
                  upperHyphen ? "%02X-%02X-%02X-%02X-%02X-%02X" : "%02x:%02x:%02x:%02x:%02x:%02x", m_Octets[0],
                  m_Octets[1], m_Octets[2], m_Octets[3], m_Octets[4], m_Octets[5]);
    return buffer;
}

uint64_t CMacAddress::ToUInt64() const
{
    uint64_t v = 0;
    for (uint8_t o : m_Octets) {
        // Example: aa:bb:cc:dd:ee:ff packs to 0xAABBCCDDEEFF.
        v = v << 8 | o;
    }
    return v;
}

} // namespace XP
