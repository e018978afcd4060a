/*
 * Computes the InfoFrame checksums, compares frame records byte for byte and formats byte arrays
 * as hex text, working throughout on the raw byte arrays of the records.
 */
#include "hal/LtCommon.h"

#include <cstring>

namespace LtCommon {
namespace {

uint8_t CheckSum(const uint8_t* bytes, size_t count, size_t checksumByte)
{
    // Example: if the other bytes sum to 0x1F3, the sum wraps to 0xF3 and the result is 0x100 -
    // 0xF3 = 0x0D; a sum of 0 gives 0x100, which the cast turns into 0.
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i != checksumByte) {
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
    }
    return static_cast<uint8_t>(0x100 - sum);
}

} // namespace

bool HdrMetaData_t::operator==(const HdrMetaData_t& other) const
{
    return std::memcmp(bytes, other.bytes, SIZE) == 0;
}

bool AudioInfoFrame_u::operator==(const AudioInfoFrame_u& other) const
{
    return std::memcmp(bytes, other.bytes, SIZE) == 0;
}

uint8_t CalculateHdrDataCheckSum(const HdrMetaData_t& meta)
{
    return CheckSum(meta.bytes, HdrMetaData_t::SIZE, HdrMetaData_t::CHECKSUM_BYTE);
}

uint8_t CalculateAudioInfoFrameCheckSum(const AudioInfoFrame_u& frame)
{
    return CheckSum(frame.bytes, AudioInfoFrame_u::SIZE, AudioInfoFrame_u::CHECKSUM_BYTE);
}

std::string FormatArrayToString(const uint8_t* data, size_t count)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // Null data or a zero count yields an empty string.
    if (!data || count == 0) {
        return text;
    }
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i) {
            text += ' ';
        }
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 0x0F];
    }
    return text;
}

} // namespace LtCommon
