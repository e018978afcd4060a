#pragma once
// Writer of an H.264 NAL unit header (one byte: forbidden zero bit, nal_ref_idc, type).
// Values wider than their field are cut to it. Plain data; any thread.
#include <cstddef>
#include <cstdint>

namespace Cmf {

class AvcNal {
public:
    static constexpr size_t HEADER_SIZE = 1;

    void SetForbiddenZeroBit(bool set) { Put(7, 1, set ? 1 : 0); }
    void SetRefIdc(uint8_t refIdc) { Put(5, 2, refIdc); }
    void SetUnitType(uint8_t type) { Put(0, 5, type); }

    const uint8_t* GetHeader() const { return &m_Header; }
    size_t GetHeaderSize() const { return HEADER_SIZE; }

private:
    void Put(unsigned shift, unsigned width, unsigned value)
    {
        const unsigned mask = ((1u << width) - 1) << shift;
        m_Header = static_cast<uint8_t>((m_Header & ~mask) | ((value << shift) & mask));
    }

    uint8_t m_Header = 0;
};

} // namespace Cmf
