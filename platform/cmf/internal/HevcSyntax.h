#pragma once
// Internal to the media framework's stream parsers; other code must not use it.
// The fields of H.265 video, sequence and picture parameter sets and of the first slice
// segment header that the data extractor needs. Each parser takes the NAL unit's payload
// after its two-byte header, emulation prevention removed, and returns false when the bytes
// end early or a field is out of range; the record is then incomplete and must not be used.
#include <array>
#include <cstddef>
#include <cstdint>

namespace Cmf::internal {

struct HevcProfileTierLevel_t {
    uint8_t profileIdc = 0;
    bool highTier = false;
    uint32_t compatibilityFlags = 0;
    // The 48 bits from general_progressive_source_flag on, first bit in bit 47.
    uint64_t constraintBits = 0;
    uint8_t levelIdc = 0;

    // The format-range flags of the general constraint bits.
    bool Max12Bit() const { return Bit(4); }
    bool Max10Bit() const { return Bit(5); }
    bool Max8Bit() const { return Bit(6); }
    bool Max422Chroma() const { return Bit(7); }
    bool Max420Chroma() const { return Bit(8); }
    bool MaxMonochrome() const { return Bit(9); }
    bool Intra() const { return Bit(10); }
    bool OnePictureOnly() const { return Bit(11); }
    bool LowerBitRate() const { return Bit(12); }

private:
    bool Bit(unsigned index) const { return ((constraintBits >> (47 - index)) & 1) != 0; }
};

// A video parameter set is read up to its layer sets; only its presence matters here.
struct HevcVps_t {
    uint32_t id = 0;
};

struct HevcSps_t {
    uint32_t vpsId = 0;
    uint32_t id = 0;
    HevcProfileTierLevel_t ptl;
    uint32_t chromaFormatIdc = 0;
    bool separateColourPlane = false;
    uint64_t width = 0; // inside the conformance window
    uint64_t height = 0;
    uint32_t bitDepthLuma = 0;
    uint32_t bitDepthChroma = 0;
    bool fieldSeq = false;
    bool timingInfoPresent = false;
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
};

struct HevcPps_t {
    bool valid = false;
    uint32_t spsId = 0;
    uint32_t numExtraSliceHeaderBits = 0;
};

constexpr size_t HEVC_MAX_PPS = 64;
using HevcPpsTable_t = std::array<HevcPps_t, HEVC_MAX_PPS>;

bool ParseHevcVps(const uint8_t* payload, size_t size, HevcVps_t& vps);
bool ParseHevcSps(const uint8_t* payload, size_t size, HevcSps_t& sps);
// Stores the set under its id in the table.
bool ParseHevcPps(const uint8_t* payload, size_t size, HevcPpsTable_t& table);
// slice_type (0 B, 1 P, 2 I) of the first slice segment of a picture; false for a later
// segment.
bool ParseHevcSliceType(const uint8_t* payload, size_t size, uint8_t nalType, const HevcPpsTable_t& table,
                        uint32_t& sliceType);

} // namespace Cmf::internal
