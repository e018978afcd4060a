/*
 * Checks the register traffic of VideoProcessFpgaHal on a recording fake window. This covers the
 * clock generator's multiplier and divider with a load strobe and mode word, the frame-rate
 * converter word, the output selection nibbles, a timed reset pulse, and several plain writes and
 * split addresses. Table tests clear the fake log for each row and also require every access to
 * fall within one hold of the fake.
 */
#include "hal/VideoProcessFpgaHal.h"

#include "support/FakeMemAdapter.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace VideoProcessFpgaHalTestFile {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

namespace {

constexpr auto W = FakeMemAdapter::W;
constexpr auto R = FakeMemAdapter::R;

class VideoProcessFpgaHalTest : public ::testing::Test {
protected:
    FakeMemAdapter m_Fake;
    VideoProcessFpgaHal m_Hal{m_Fake};
};

// The generator takes m, then n, then a 1 followed by a 0 on 0x9A038, then the mode exactly as
// given.
Log ClockWrites(uint32_t m, uint32_t n, uint32_t mode)
{
    return {W(0x9A030, m), W(0x9A034, n), W(0x9A038, 1), W(0x9A038, 0), W(0x9A03C, mode)};
}

} // namespace

TEST_F(VideoProcessFpgaHalTest, ClockGenerator)
{
    using Hal = VideoProcessFpgaHal;
    const auto clock1080p60 = IpmxCommon::GetVideoClockInfo(DISPLAY_TYPE_1920x1080P_6000, VIDEO_TIMING_STD_CTA861);
    // Integer division runs left to right, so baseClock is divided by rateDivisor before the
    // factor of 1000 is applied.
    const uint32_t reference1080p60 = clock1080p60.baseClock / clock1080p60.rateDivisor * 1000 / clock1080p60.clockDivider;
    struct Case {
        const char* name;
        Hal::GenerateClockMode_e mode;
        DisplayType_e input;
        DisplayType_e output;
        VideoTimingStandard_e inputStd;
        VideoTimingStandard_e outputStd;
        uint32_t m;
        uint32_t n;
    };
    // Ratio mode writes the reduced ratio of the output pixel clock to the input one, so 148.5 to
    // 74.25 MHz becomes 2 to 1. Mode 7 has no name, yet it is handled like a ratio here, and 7 is
    // written back as the mode.
    const Case cases[] = {
        {"same clock needs no tables", Hal::GENERATE_CLOCK_SAME, DISPLAY_TYPE_NONE, DISPLAY_TYPE_NONE,
         VIDEO_TIMING_STD_NONE, VIDEO_TIMING_STD_NONE, 1, 1},
        {"ratio of a format to itself", Hal::GENERATE_CLOCK_RATIO, DISPLAY_TYPE_1920x1080P_5994,
         DISPLAY_TYPE_1920x1080P_5994, VIDEO_TIMING_STD_CTA861, VIDEO_TIMING_STD_CTA861, 1, 1},
        // 1080p60 (2200 x 1125) from 720p60 (1650 x 750): 148.5 / 74.25 MHz.
        {"ratio 1080p60 from 720p60", Hal::GENERATE_CLOCK_RATIO, DISPLAY_TYPE_1280x720P_6000,
         DISPLAY_TYPE_1920x1080P_6000, VIDEO_TIMING_STD_CTA861, VIDEO_TIMING_STD_CTA861, 2, 1},
        // 1080p59.94 from 1080p60, same raster: 1000 / 1001.
        {"ratio 59.94 from 60", static_cast<Hal::GenerateClockMode_e>(7), DISPLAY_TYPE_1920x1080P_6000,
         DISPLAY_TYPE_1920x1080P_5994, VIDEO_TIMING_STD_CTA861, VIDEO_TIMING_STD_CTA861, 1000, 1001},
        {"reference clock of the output", Hal::GENERATE_CLOCK_REFERENCE, DISPLAY_TYPE_NONE,
         DISPLAY_TYPE_1920x1080P_6000, VIDEO_TIMING_STD_NONE, VIDEO_TIMING_STD_CTA861, reference1080p60, 200000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Fake.ClearLog();
        m_Hal.SetClockGenerate(c.mode, c.input, c.output, c.inputStd, c.outputStd);
        EXPECT_EQ(m_Fake.Log(), ClockWrites(c.m, c.n, c.mode));
        EXPECT_TRUE(m_Fake.AllInOneHold());
    }
    // The reference clock is the four-pixel clock of 1080p60: 148.5 MHz / 4.
    EXPECT_EQ(reference1080p60, 37125000u);
}

TEST_F(VideoProcessFpgaHalTest, FrameRateConversion)
{
    struct Case {
        const char* name;
        VideoFrameRate_e first;
        VideoFrameRate_e second;
        uint32_t before;
        uint32_t value; // without the load strobe
        uint32_t step;
    };
    // The word holds the first rate in the low half and the second from bit 16, sets bit 30 when
    // the two differ, keeps only bit 31 of the old value, and is written once with bit 29 set and
    // once without it. 29.97 and 59.94 count as 30 and 60, and unknown codes count as 60.
    const Case cases[] = {
        {"24 to 60", VIDEO_FRAME_RATE_24, VIDEO_FRAME_RATE_60, 0, 0x40000000 | 24 | 60 << 16, 0x205},
        {"60 to 25 keeps bit 31", VIDEO_FRAME_RATE_60, VIDEO_FRAME_RATE_25, 0xFFFFFFFF, 0xC0000000 | 60 | 25 << 16,
         0x205},
        {"equal rates", VIDEO_FRAME_RATE_50, VIDEO_FRAME_RATE_50, 0x7FFFFFFF, 50 | 50 << 16, 5},
        {"unknown codes count as 60", VIDEO_FRAME_RATE_NONE, VIDEO_FRAME_RATE_59_94, 0, 60 | 60 << 16, 5},
        {"30 to 120", VIDEO_FRAME_RATE_29_97, VIDEO_FRAME_RATE_120, 0, 0x40000000 | 30 | 120 << 16, 0x405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Fake.Poke(0x97170, c.before);
        m_Fake.ClearLog();
        m_Hal.SetFrameRateCvtInFrmBufRd(c.first, c.second);
        EXPECT_EQ(m_Fake.Log(), (Log{R(0x97170, c.before), W(0x97170, c.value | 0x20000000), W(0x97170, c.value),
                                     W(0x97174, c.step)}));
        EXPECT_TRUE(m_Fake.AllInOneHold());
    }
}

TEST_F(VideoProcessFpgaHalTest, OutputSelection)
{
    using Hal = VideoProcessFpgaHal;
    struct Case {
        uint32_t channel;
        uint32_t selection;
        uint32_t before;
        uint32_t after;
    };
    // Channel 0 owns bits 0 to 3 and channel 1 owns bits 4 to 7; channel 2 changes nothing, but
    // the word is still read and written back.
    for (const Case& c : {Case{0, 1, 0xABCDEF00, 0xABCDEF01}, Case{1, 1, 0xABCDEF0F, 0xABCDEF1F},
                          Case{1, 0, 0xFFFFFFFF, 0xFFFFFF0F}, Case{2, 1, 0x12345678, 0x12345678}}) {
        SCOPED_TRACE(c.channel);
        m_Fake.Poke(0x9A010, c.before);
        m_Fake.ClearLog();
        m_Hal.SetVideoOutputSelection(static_cast<Hal::VideoOutputChannel_e>(c.channel),
                                      static_cast<Hal::VideoOutputSelection_e>(c.selection));
        EXPECT_EQ(m_Fake.Log(), (Log{R(0x9A010, c.before), W(0x9A010, c.after)}));
        EXPECT_TRUE(m_Fake.AllInOneHold());
    }
}

TEST_F(VideoProcessFpgaHalTest, GeneratorResetPulsesFor200Ms)
{
    XP::CManualClockScope manual;
    const uint64_t start = XP::CClock::NowMs();
    uint64_t setAt = 0;
    // The hook checks that the clearing write comes 200 ms after the setting one on the manual
    // clock.
    m_Fake.OnWrite(0x9A018, [&](uint32_t value) {
        if (value == 1) {
            setAt = XP::CClock::NowMs();
        } else {
            EXPECT_EQ(XP::CClock::NowMs() - setAt, 200u);
        }
    });
    m_Hal.ResetVideoGenerator();
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x9A018, 1), W(0x9A018, 0)}));
    EXPECT_EQ(XP::CClock::NowMs() - start, 200u);
}

TEST_F(VideoProcessFpgaHalTest, SimpleWritesAndAddresses)
{
    using Hal = VideoProcessFpgaHal;
    m_Hal.SetTpgMode(Hal::VIDEO_TPG_NO_INPUT);
    m_Hal.SetVideoInputSelection(Hal::VIDEO_INPUT_IP_GROUP1);
    m_Hal.SetVideoThumbnailInputSelection(Hal::VIDEO_INPUT_TPG);
    m_Hal.SetVideoFrameAddress(0x0000000812345678ull);
    m_Hal.SetJpegXsReservedAddress(0x00000009ABCDEF00ull);
    // A 64-bit address is split with the high word written before the low one, so
    // 0x0000000812345678 gives 0x8 and then 0x12345678.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x9A00C, 2), W(0x9A014, 3), W(0x9A01C, 2), W(0x9A0D0, 0x8),
                                 W(0x9A0A0, 0x12345678), W(0x900C4, 0x9), W(0x900C0, 0xABCDEF00)}));
}

} // namespace VideoProcessFpgaHalTestFile
