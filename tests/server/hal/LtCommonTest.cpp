/*
 * Checks the checksum helpers for audio info frames and HDR metadata, the byte-wise equality of
 * both types, and the hex formatting of byte arrays.
 */
#include "hal/LtCommon.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace LtCommonTestFile {

using LtCommon::AudioInfoFrame_u;
using LtCommon::HdrMetaData_t;

namespace {

// Builds metadata whose leading bytes are the given ones; the remaining bytes stay as
// default-constructed.
HdrMetaData_t Hdr(std::initializer_list<uint8_t> head)
{
    HdrMetaData_t meta;
    size_t i = 0;
    for (uint8_t b : head) {
        meta.bytes[i++] = b;
    }
    return meta;
}

} // namespace

TEST(LtCommonTest, AudioChecksumMakesTheFrameSumToZero)
{
    AudioInfoFrame_u frame;
    frame.frame.type = 0x84;
    frame.frame.version = 0x01;
    frame.frame.length = 0x0A;
    frame.frame.data[0] = 0x01;
    // 0x84 + 0x01 + 0x0A + 0x01 = 0x90, and 0x100 - 0x90 = 0x70, so the header, the data and the
    // checksum sum to zero mod 256.
    EXPECT_EQ(0x70, LtCommon::CalculateAudioInfoFrameCheckSum(frame));

    // The stored checksum byte itself never enters the sum.
    frame.frame.checksum = 0x55;
    EXPECT_EQ(0x70, LtCommon::CalculateAudioInfoFrameCheckSum(frame));
    frame.frame.data[9] = 0x10; // the last data byte counts
    // The sum grows by 0x10 to 0xA0, so the checksum drops to 0x60.
    EXPECT_EQ(0x60, LtCommon::CalculateAudioInfoFrameCheckSum(frame));
}

TEST(LtCommonTest, HdrChecksum)
{
    struct Case {
        HdrMetaData_t meta;
        uint8_t expected;
    };
    HdrMetaData_t last;
    last.bytes[29] = 0x01;
    // 0x87 + 0x01 + 0x1A + 0x02 = 0xA4 gives 0x5C. Byte 3 is the checksum slot, so 0xEE there
    // changes nothing. A lone 1 at byte 29 gives 0xFF, and all zeros give 0x00 rather than 0x100.
    const Case cases[] = {
        {HdrMetaData_t{}, 0x00},
        {Hdr({0x87, 0x01, 0x1A, 0x00, 0x02}), 0x5C},
        {Hdr({0x87, 0x01, 0x1A, 0xEE, 0x02}), 0x5C},
        {last, 0xFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, LtCommon::CalculateHdrDataCheckSum(c.meta));
    }

    HdrMetaData_t full;
    for (size_t i = 0; i < HdrMetaData_t::SIZE; ++i) {
        full.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    // Storing the checksum in byte 3 makes all SIZE bytes sum to a multiple of 256, which shows
    // that every other byte enters the sum.
    full.bytes[3] = LtCommon::CalculateHdrDataCheckSum(full);
    const unsigned sum = std::accumulate(std::begin(full.bytes), std::end(full.bytes), 0u);
    EXPECT_EQ(0u, sum % 256);
}

TEST(LtCommonTest, EqualityComparesEveryByte)
{
    HdrMetaData_t a = Hdr({0x87, 0x01, 0x1A, 0x5C, 0x02});
    HdrMetaData_t b = a;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    b.bytes[3] = 0x5D; // the checksum alone
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    b = a;
    b.bytes[29] ^= 1;
    EXPECT_NE(a, b);

    AudioInfoFrame_u x;
    AudioInfoFrame_u y;
    // Two default-constructed frames compare equal.
    EXPECT_EQ(x, y);
    y.bytes[13] = 1;
    EXPECT_NE(x, y);
    y = x;
    y.frame.checksum = 1;
    EXPECT_TRUE(x != y);
}

TEST(LtCommonTest, FormatArrayToString)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    };
    // Each byte becomes two uppercase hex digits, joined by single spaces with no trailing space.
    const Case cases[] = {
        {{}, ""},
        {{0x0F}, "0F"},
        {{0x87, 0x01, 0x1A}, "87 01 1A"},
        {{0x00, 0xFF, 0xab}, "00 FF AB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, LtCommon::FormatArrayToString(c.bytes.data(), c.bytes.size()));
    }
    const uint8_t one = 1;
    // A zero length or a null pointer gives the empty string.
    EXPECT_EQ("", LtCommon::FormatArrayToString(&one, 0));
    EXPECT_EQ("", LtCommon::FormatArrayToString(nullptr, 3));
}

} // namespace LtCommonTestFile
