#include "cmf/AvcNal.h"

// Covers the H.264 NAL header writer: the filler and end-of-stream units the stream ring
// writes, byte for byte, and fields cut to their width.
#include <gtest/gtest.h>

#include <vector>

namespace AvcNalTestFile {

namespace {

std::vector<uint8_t> Unit(const Cmf::AvcNal& nal, std::vector<uint8_t> payload)
{
    std::vector<uint8_t> unit = {0x00, 0x00, 0x01};
    // Room made first: GCC 12 at -O2 otherwise sees the header copied past the start code's
    // three bytes (-Warray-bounds), which cannot happen.
    unit.reserve(unit.size() + nal.GetHeaderSize() + payload.size());
    unit.insert(unit.end(), nal.GetHeader(), nal.GetHeader() + nal.GetHeaderSize());
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

TEST(AvcNalTest, FillerAndEndOfStreamUnitsComeOutByteForByte)
{
    Cmf::AvcNal filler;
    filler.SetForbiddenZeroBit(false);
    filler.SetRefIdc(0);
    filler.SetUnitType(12);
    EXPECT_EQ(Unit(filler, {0xEE, 0xEE, 0x80}), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x0C, 0xEE, 0xEE, 0x80}));
    Cmf::AvcNal end;
    end.SetUnitType(11);
    EXPECT_EQ(Unit(end, {}), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x0B}));
}

TEST(AvcNalTest, FieldsAreCutToTheirWidthAndLeaveTheOthers)
{
    Cmf::AvcNal nal;
    nal.SetUnitType(5);
    nal.SetRefIdc(3);
    EXPECT_EQ(nal.GetHeader()[0], 0x65);
    nal.SetUnitType(0xFF);
    EXPECT_EQ(nal.GetHeader()[0], 0x7F);
    nal.SetForbiddenZeroBit(true);
    nal.SetRefIdc(0x04);
    EXPECT_EQ(nal.GetHeader()[0], 0x9F);
}

} // namespace

} // namespace AvcNalTestFile
