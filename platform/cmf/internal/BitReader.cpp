/*
 * Implements the bit reader's sticky-failure reads, most significant bit first, and strips
 * emulation prevention bytes from NAL units.
 */
#include "cmf/internal/BitReader.h"

namespace Cmf::internal {

uint32_t BitReader::U(unsigned bits)
{
    // The subtraction cannot wrap because m_Pos never goes past m_SizeBits.
    if (m_Failed || bits > 32 || m_SizeBits - m_Pos < bits) {
        m_Failed = true;
        return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < bits; ++i, ++m_Pos) {
        value = (value << 1) | ((m_Data[m_Pos >> 3] >> (7 - (m_Pos & 7))) & 1u);
    }
    return static_cast<uint32_t>(value);
}

uint32_t BitReader::Ue()
{
    unsigned leadingZeros = 0;
    while (!m_Failed && U(1) == 0) {
        // 32 leading zeros would make a value beyond 32 bits.
        if (++leadingZeros > 31) {
            m_Failed = true;
        }
    }
    if (m_Failed) {
        return 0;
    }
    // Exp-Golomb: n leading zeros followed by n bits give 2^n - 1 plus those bits. For 00101 there
    // are two zeros and the bits 01, so 3 + 1 = 4.
    const uint64_t value = ((uint64_t{1} << leadingZeros) - 1) + U(leadingZeros);
    return m_Failed ? 0 : static_cast<uint32_t>(value);
}

int32_t BitReader::Se()
{
    const uint32_t code = Ue();
    // Maps codes 1, 2, 3, 4 to 1, -1, 2, -2. The 64-bit arithmetic keeps the +1 from overflowing.
    const int64_t magnitude = (static_cast<int64_t>(code) + 1) / 2;
    return static_cast<int32_t>((code & 1) ? magnitude : -magnitude);
}

void BitReader::Skip(size_t bits)
{
    if (m_Failed || m_SizeBits - m_Pos < bits) {
        m_Failed = true;
        return;
    }
    m_Pos += bits;
}

uint32_t BitReader::UeAtMost(uint32_t limit)
{
    const uint32_t value = Ue();
    if (value > limit) {
        m_Failed = true;
        return 0; // callers size loops and tables by it
    }
    return value;
}

std::vector<uint8_t> UnescapeNal(const uint8_t* nal, size_t size, size_t maxSize)
{
    std::vector<uint8_t> out;
    out.reserve(size < maxSize ? size : maxSize);
    unsigned zeros = 0;
    for (size_t i = 0; i < size && out.size() < maxSize; ++i) {
        // A 03 after two zeros is dropped and the zero count reset, so in 00 00 03 03 the second
        // 03 is kept.
        if (zeros >= 2 && nal[i] == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

} // namespace Cmf::internal
