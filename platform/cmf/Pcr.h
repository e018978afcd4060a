#pragma once
// A media time stamp: a base count (27 MHz ticks in the codec chain) with a 16-bit
// extension, or no time at all. The compressed-audio paths give a block key of their own as
// the single value (block index x 90000) and read it back with GetValue.
#include <cstdint>

namespace Cmf {

class Pcr {
public:
    // No time.
    Pcr() = default;
    explicit Pcr(uint64_t base) : m_Base(base), m_Valid(true) {}
    Pcr(uint64_t base, uint16_t extension) : m_Base(base), m_Extension(extension), m_Valid(true) {}

    uint64_t GetBase() const { return m_Base; }
    // The value the stamp was made from (the base): what the audio paths pair blocks by.
    uint64_t GetValue() const { return m_Base; }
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
