#include "cmf/HevcNal.h"

// Covers the H.265 NAL header writer: the filler and end-of-bitstream units the stream ring
// writes, byte for byte, and fields cut to their width.
#include <gtest/gtest.h>

#include <vector>

namespace HevcNalTestFile {

namespace {

std::vector<uint8_t> Unit(const Cmf::HevcNal& nal, std::vector<uint8_t> payload)
{
    std::vector<uint8_t> unit = {0x00, 0x00, 0x01};
    // Room made first: GCC 12 at -O2 otherwise sees the header copied past the start code's
    // three bytes (-Warray-bounds), which cannot happen.
    unit.reserve(unit.size() + nal.GetHeaderSize() + payload.size());
    unit.insert(unit.end(), nal.GetHeader(), nal.GetHeader() + nal.GetHeaderSize());
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

TEST(HevcNalTest, FillerAndEndOfBitstreamUnitsComeOutByteForByte)
{
    Cmf::HevcNal filler;
    filler.SetForbiddenZeroBit(false);
    filler.SetUnitType(38);
    filler.SetLayerId(0);
    filler.SetTemporalIdPlus1(1);
    EXPECT_EQ(Unit(filler, {0xEE, 0x80}), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x4C, 0x01, 0xEE, 0x80}));
    Cmf::HevcNal end;
    end.SetUnitType(37);
    end.SetTemporalIdPlus1(1);
    EXPECT_EQ(Unit(end, {}), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x4A, 0x01}));
}

TEST(HevcNalTest, FieldsAreCutToTheirWidthAndLeaveTheOthers)
{
    Cmf::HevcNal nal;
    nal.SetLayerId(0x3F);
    EXPECT_EQ(nal.GetHeader()[0], 0x01);
    EXPECT_EQ(nal.GetHeader()[1], 0xF8);
    nal.SetUnitType(0xFF);
    nal.SetTemporalIdPlus1(0x0F);
    EXPECT_EQ(nal.GetHeader()[0], 0x7F);
    EXPECT_EQ(nal.GetHeader()[1], 0xFF);
    nal.SetLayerId(0);
    nal.SetForbiddenZeroBit(true);
    EXPECT_EQ(nal.GetHeader()[0], 0xFE);
    EXPECT_EQ(nal.GetHeader()[1], 0x07);
}

} // namespace

} // namespace HevcNalTestFile
