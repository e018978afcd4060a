/*
 * Checks the register writes VideoInputFpgaHal makes through a recording fake window: the JPEG
 * clock values with a load strobe, a read-modify-write of the clock field, the input word, and the
 * ten-word picture block.
 */
#include "hal/VideoInputFpgaHal.h"

#include "support/FakeMemAdapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace VideoInputFpgaHalTestFile {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

namespace {

constexpr auto W = FakeMemAdapter::W;
constexpr auto R = FakeMemAdapter::R;

class VideoInputFpgaHalTest : public ::testing::Test {
protected:
    FakeMemAdapter m_Fake;
    VideoInputFpgaHal m_Hal{m_Fake};
};

} // namespace

TEST_F(VideoInputFpgaHalTest, JpegVideoClock)
{
    struct Case {
        const char* name;
        uint32_t m;
        uint32_t n;
        uint32_t divider;
        uint32_t load;
    };
    // The load word is the divider shifted left by 4 and cut to 8 bits, so 2 gives 0x20 and 0x1FF
    // gives 0xFF0; bit 0 is pulsed on top of it.
    const Case cases[] = {
        {"programmed", 2 * 148500000, 200000000, 2, 0x20},
        {"switched off", 0, 200000000, 0, 0x00},
        {"divider keeps 8 bits", 5, 6, 0x1FF, 0xFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Fake.ClearLog();
        m_Hal.SetJpegVideoClock(c.m, c.n, c.divider);
        EXPECT_EQ(m_Fake.Log(),
                  (Log{W(0x91A30, c.m), W(0x91A34, c.n), W(0x91A38, c.load | 1), W(0x91A38, c.load)}));
        EXPECT_TRUE(m_Fake.AllInOneHold());
    }
}

TEST_F(VideoInputFpgaHalTest, ClockConfigReplacesBits4To11Only)
{
    m_Fake.Poke(0x90030, 0xFFFF000F);
    // Only bits 4 to 11 change: 0x1FF is cut to 0xFF and shifted, giving 0xFFFF0FFF, and 0x12 then
    // gives 0xFFFF012F.
    m_Hal.SetVideoClockCfg(0x1FF);
    EXPECT_EQ(m_Fake.Log(), (Log{R(0x90030, 0xFFFF000F), W(0x90030, 0xFFFF0FFF)}));
    EXPECT_TRUE(m_Fake.AllInOneHold());
    m_Hal.SetVideoClockCfg(0x12);
    EXPECT_EQ(m_Fake.Peek(0x90030), 0xFFFF012Fu);
}

TEST_F(VideoInputFpgaHalTest, InputWordAndPictureBlock)
{
    m_Hal.SetVideoInputRegister(VideoInputFpgaHal::VIDEO_CFG_DEFAULT);
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x9002C, 0x2000000)}));

    m_Fake.ClearLog();
    IpmxCommon::VideoTimingInfo_t timing{};
    timing.vTotal = 1125;
    timing.vActive = 1080;
    timing.hTotal = 2200;
    timing.hActive = 1920;
    m_Hal.SetVideoPictureRegister(timing);
    const Log log = m_Fake.Log();
    ASSERT_EQ(log.size(), 10u);
    EXPECT_EQ(log.front().offset, 0x90150u);
    // Each word packs the active count in the low half and the total in the high half, and the
    // block runs from 0x90150 to 0x90174.
    EXPECT_EQ(log[2], W(0x90158, 1080 | 1125 << 16));
    EXPECT_EQ(log.back(), W(0x90174, 1920 | 2200 << 16));
    EXPECT_TRUE(m_Fake.AllInOneHold());
}

} // namespace VideoInputFpgaHalTestFile
