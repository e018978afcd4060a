#pragma once
// Internal to the media framework's stream parsers; other code must not use it.
// Reads the bits of a NAL unit's payload (emulation prevention already removed): fixed-width
// fields and exp-Golomb codes. Reading past the end, or a code wider than 32 bits, marks the
// reader failed and gives 0 from then on, so a parser can read a whole structure and check
// once. Plain data; one thread.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Cmf::internal {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_Data(data), m_SizeBits(size * 8) {}
    explicit BitReader(const std::vector<uint8_t>& data) : BitReader(data.data(), data.size()) {}

    // bits at most 32.
    uint32_t U(unsigned bits);
    bool Flag() { return U(1) != 0; }
    uint32_t Ue();
    int32_t Se();
    void Skip(size_t bits);
    // Fails the reader, and gives 0, unless the value is at most limit.
    uint32_t UeAtMost(uint32_t limit);

    bool Failed() const { return m_Failed; }
    void Fail() { m_Failed = true; }

private:
    const uint8_t* m_Data;
    size_t m_SizeBits;
    size_t m_Pos = 0;
    bool m_Failed = false;
};

// The payload of the NAL unit (header included) with every emulation prevention byte (the 03
// of 00 00 03) removed; at most maxSize bytes of it.
std::vector<uint8_t> UnescapeNal(const uint8_t* nal, size_t size, size_t maxSize = SIZE_MAX);

// Calls visit(nal, size) for each NAL unit of an Annex B buffer, in order: the bytes from its
// header up to the next start code, without the trailing zero bytes.
template <typename Visit>
void ForEachNal(const uint8_t* data, size_t size, Visit&& visit);

} // namespace Cmf::internal

#include "cmf/internal/BitReaderImpl.h"
