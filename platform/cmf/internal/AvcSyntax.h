#pragma once
// Internal to the media framework's stream parsers; other code must not use it.
// The fields of H.264 sequence parameter sets and slice headers that the data extractor
// needs. Each parser takes the NAL unit's payload after its header, emulation prevention
// removed, and returns false when the bytes end early or a field is out of range; the record
// is then incomplete and must not be used.
#include <cstddef>
#include <cstdint>

namespace Cmf::internal {

struct AvcSps_t {
    uint8_t profileIdc = 0;
    uint8_t constraintFlags = 0; // constraint_set0_flag in bit 7 ... constraint_set5_flag in bit 2
    uint8_t levelIdc = 0;
    uint32_t id = 0;
    uint32_t chromaFormatIdc = 1;
    bool separateColourPlane = false;
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    bool frameMbsOnly = true;
    uint64_t width = 0; // after cropping
    uint64_t height = 0;
    bool timingInfoPresent = false;
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
};

bool ParseAvcSps(const uint8_t* payload, size_t size, AvcSps_t& sps);
// slice_type of a slice header (0-9).
bool ParseAvcSliceType(const uint8_t* payload, size_t size, uint32_t& sliceType);

} // namespace Cmf::internal
