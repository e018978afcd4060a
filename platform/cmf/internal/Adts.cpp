/*
 * Writes and reads the 7-byte ADTS header of AAC LC frames. The index lookup and the parse share
 * one sampling-rate table.
 */
#include "cmf/internal/Adts.h"

namespace Cmf::internal {

namespace {

// Indexes 0-12 of the sampling-frequency table; 13 and 14 are reserved, 15 means an explicit
// rate, which ADTS cannot carry.
constexpr uint32_t ADTS_RATES[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
constexpr int ADTS_RATE_COUNT = sizeof(ADTS_RATES) / sizeof(ADTS_RATES[0]);

constexpr uint8_t SYNC_HIGH = 0xFF;
constexpr uint8_t SYNC_LOW_MASK = 0xF6; // sync nibble and the two layer bits
constexpr uint8_t SYNC_LOW = 0xF0;
constexpr uint8_t PROTECTION_ABSENT = 0x01;
constexpr uint32_t AAC_LC_PROFILE = 1; // object type 2, written minus one
constexpr size_t CRC_SIZE = 2;

} // namespace

// Linear search over the 13 rates: 44100 gives 4, and a rate not in the table gives -1.
int GetAdtsRateIndex(uint32_t rate)
{
    for (int i = 0; i < ADTS_RATE_COUNT; ++i) {
        if (ADTS_RATES[i] == rate) {
            return i;
        }
    }
    return -1;
}

std::array<uint8_t, ADTS_HEADER_SIZE> BuildAdtsHeader(int rateIndex, uint32_t channels, size_t payloadSize)
{
    // The length counts the header. For example, a 200-byte payload gives 207, written as 0 in
    // byte 3's low bits, 25 in byte 4 and 7 in byte 5's top bits.
    const size_t length = (payloadSize + ADTS_HEADER_SIZE) & ADTS_MAX_FRAME_SIZE;
    const uint32_t index = static_cast<uint32_t>(rateIndex) & 0x0F;
    const uint32_t config = channels & 0x07;
    // The trailing 0x1F and 0xFC spread the all-ones buffer fullness over bytes 5 and 6 and leave
    // the raw-block count 0, meaning one block.
    return {
        SYNC_HIGH,
        static_cast<uint8_t>(SYNC_LOW | PROTECTION_ABSENT),
        static_cast<uint8_t>((AAC_LC_PROFILE << 6) | (index << 2) | (config >> 2)),
        static_cast<uint8_t>(((config & 0x03) << 6) | (length >> 11)),
        static_cast<uint8_t>((length >> 3) & 0xFF),
        static_cast<uint8_t>(((length & 0x07) << 5) | 0x1F),
        0xFC,
    };
}

AdtsFrame_t ParseAdtsFrame(const uint8_t* data, size_t size)
{
    // The mask skips the version and protection bits, so headers of either MPEG version, with or
    // without CRC, pass.
    if (data == nullptr || size < ADTS_HEADER_SIZE || data[0] != SYNC_HIGH || (data[1] & SYNC_LOW_MASK) != SYNC_LOW) {
        return {};
    }
    const int index = (data[2] >> 2) & 0x0F;
    if (index >= ADTS_RATE_COUNT) {
        return {};
    }
    // With a CRC the header is 9 bytes. A frame with no payload, or longer than the bytes given,
    // is refused.
    const size_t headerSize = (data[1] & PROTECTION_ABSENT) ? ADTS_HEADER_SIZE : ADTS_HEADER_SIZE + CRC_SIZE;
    const size_t length = (static_cast<size_t>(data[3] & 0x03) << 11) | (static_cast<size_t>(data[4]) << 3) |
                          (static_cast<size_t>(data[5]) >> 5);
    if (length <= headerSize || length > size) {
        return {};
    }
    AdtsFrame_t frame;
    frame.length = length;
    frame.rate = ADTS_RATES[index];
    frame.channels = ((data[2] & 0x01) << 2) | (data[3] >> 6);
    return frame;
}

} // namespace Cmf::internal
