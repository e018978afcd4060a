#pragma once
// A media time stamp: a base count (27 MHz ticks in the codec chain) with a 16-bit
// extension, or no time at all.
#include <cstdint>

namespace Cmf {

class Pcr {
public:
    // No time.
    Pcr() = default;
    explicit Pcr(uint64_t base) : m_Base(base), m_Valid(true) {}
    Pcr(uint64_t base, uint16_t extension) : m_Base(base), m_Extension(extension), m_Valid(true) {}

    uint64_t GetBase() const { return m_Base; }
    uint16_t GetExtension() const { return m_Extension; }
    void SetBase(uint64_t base)
    {
        m_Base = base;
        m_Valid = true;
    }
    void SetExtension(uint16_t extension) { m_Extension = extension; }
    void SetInvalid() { *this = Pcr(); }
    bool IsValid() const { return m_Valid; }

    bool operator==(const Pcr&) const = default;

private:
    uint64_t m_Base = 0;
    uint16_t m_Extension = 0;
    bool m_Valid = false;
};

} // namespace Cmf
