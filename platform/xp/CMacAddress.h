#pragma once
// A 48-bit MAC address from "aa:bb:cc:dd:ee:ff", "aa-bb-cc-dd-ee-ff" or "aabbccddeeff".
#include <array>
#include <cstdint>
#include <string>

namespace XP {

class CMacAddress {
public:
    CMacAddress() = default;
    explicit CMacAddress(const std::string& text) { FromString(text); }
    explicit CMacAddress(uint64_t value);

    bool FromString(const std::string& text);
    bool IsValid() const { return m_Valid; }
    // Lower case with colons; upper case with hyphens when upperHyphen.
    std::string ToString(bool upperHyphen = false) const;
    uint64_t ToUInt64() const;
    uint8_t GetOctet(int index) const { return index >= 0 && index < 6 ? m_Octets[index] : 0; }
    const std::array<uint8_t, 6>& GetOctets() const { return m_Octets; }

    bool operator==(const CMacAddress& o) const { return m_Valid == o.m_Valid && m_Octets == o.m_Octets; }
    bool operator!=(const CMacAddress& o) const { return !(*this == o); }
    bool operator<(const CMacAddress& o) const { return ToUInt64() < o.ToUInt64(); }

private:
    std::array<uint8_t, 6> m_Octets{};
    bool m_Valid = false;
};

} // namespace XP
