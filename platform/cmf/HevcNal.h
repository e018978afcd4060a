#pragma once
// Writer of an H.265 NAL unit header (two bytes: forbidden zero bit, type, nuh_layer_id,
// nuh_temporal_id_plus1). Values wider than their field are cut to it. Plain data; any
// thread.
#include <cstddef>
#include <cstdint>

namespace Cmf {

class HevcNal {
public:
    static constexpr size_t HEADER_SIZE = 2;

    void SetForbiddenZeroBit(bool set) { Put(15, 1, set ? 1 : 0); }
    void SetUnitType(uint8_t type) { Put(9, 6, type); }
    void SetLayerId(uint8_t layerId) { Put(3, 6, layerId); }
    void SetTemporalIdPlus1(uint8_t temporalIdPlus1) { Put(0, 3, temporalIdPlus1); }

    const uint8_t* GetHeader() const { return m_Header; }
    size_t GetHeaderSize() const { return HEADER_SIZE; }

private:
    void Put(unsigned shift, unsigned width, unsigned value)
    {
        uint16_t word = static_cast<uint16_t>(m_Header[0] << 8 | m_Header[1]);
        const unsigned mask = ((1u << width) - 1) << shift;
        word = static_cast<uint16_t>((word & ~mask) | ((value << shift) & mask));
        m_Header[0] = static_cast<uint8_t>(word >> 8);
        m_Header[1] = static_cast<uint8_t>(word);
    }

    uint8_t m_Header[HEADER_SIZE] = {0, 0};
};

} // namespace Cmf
