#pragma once
// InfoFrame records shared by the Lontium bridge-chip drivers and the components that feed
// them. The records hold the frames exactly as they travel to and from the chips (CTA-861
// layout, header first), so the drivers copy them byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

namespace LtCommon {

// The CTA-861 Dynamic Range and Mastering InfoFrame with static metadata type 1:
// bytes 0-3 type 0x87, version 1, length 26, checksum; 4 EOTF; 5 descriptor id;
// 6-17 display primaries x0 y0 x1 y1 x2 y2; 18-21 white point; 22-23 max and 24-25 min
// mastering luminance; 26-27 max content and 28-29 max frame-average light level
// (16-bit values low byte first).
struct HdrMetaData_t {
    static constexpr size_t SIZE = 30;
    static constexpr size_t CHECKSUM_BYTE = 3;

    uint8_t bytes[SIZE] = {};

    bool operator==(const HdrMetaData_t& other) const;
    bool operator!=(const HdrMetaData_t& other) const { return !(*this == other); }
};

// The CTA-861 audio InfoFrame: type 0x84, version 1, length 10, checksum, data bytes 1-10
// (1: coding type and channel count - 1, 2: sample frequency and size codes, 4: speaker
// allocation).
union AudioInfoFrame_u {
    static constexpr size_t SIZE = 14;
    static constexpr size_t CHECKSUM_BYTE = 3;

    uint8_t bytes[SIZE] = {};
    struct {
        uint8_t type;
        uint8_t version;
        uint8_t length;
        uint8_t checksum;
        uint8_t data[10];
    } frame;

    bool operator==(const AudioInfoFrame_u& other) const;
    bool operator!=(const AudioInfoFrame_u& other) const { return !(*this == other); }
};
static_assert(sizeof(HdrMetaData_t) == HdrMetaData_t::SIZE);
static_assert(sizeof(AudioInfoFrame_u) == AudioInfoFrame_u::SIZE);

// The InfoFrame checksum: the value that makes all bytes of the frame sum to 0 modulo 256.
// Byte 3 (the checksum itself) is left out of the sum; the caller stores the result there.
uint8_t CalculateHdrDataCheckSum(const HdrMetaData_t& meta);
uint8_t CalculateAudioInfoFrameCheckSum(const AudioInfoFrame_u& frame);

// "87 01 1A": two upper-case hex digits per byte, one space between bytes.
std::string FormatArrayToString(const uint8_t* data, size_t count);

} // namespace LtCommon
