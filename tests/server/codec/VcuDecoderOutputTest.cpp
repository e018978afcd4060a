// The decoder's picture output against the shared fake register window: the set-up picture
// programs the read block (conversion on for 4:2:0 and off again for 4:2:2, read delays, FIFO
// depths, format, planes, its own time stamp) and nothing else; the read output is enabled at
// the 135th picture after it, or at the next after SetIgnoreFrameNumber with 1 or 0; local time
// stamps replace the pictures' own except on the set-up picture; Stop disables the output and
// returns after 10 ms without a picture; pictures without hardware information change nothing.
#include "codec/VcuDecoderOutput.h"

#include "codec/VcuPictureInfo.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <chrono>
#include <memory>
#include <vector>

namespace VcuDecoderOutputTestFile {

namespace {

using Cmf::PictureInfo_t;
using TestSupport::FakeMemAdapter;
using W = std::vector<uint32_t>;

constexpr uint32_t READ_BLOCK = 0x97000;
constexpr uint32_t READ_CTRL = 0x97100;
constexpr uint32_t CONVERT = READ_CTRL + 0x14;
constexpr uint32_t NEXT_LUMA = READ_CTRL + 0x20;
constexpr uint32_t NEXT_CHROMA = READ_CTRL + 0x28;
constexpr uint32_t OUTPUT_ENABLE = READ_CTRL + 0x54;
constexpr uint32_t DELAY_1 = READ_CTRL + 0x60;
constexpr uint32_t DELAY_2 = READ_CTRL + 0x64;
constexpr uint32_t FIFO = READ_CTRL + 0x6C;
constexpr uint32_t FRAME_90K = READ_CTRL + 0x98;
constexpr uint32_t MEDIA_CLOCK_90K = 0x90AA0;

Cmf::Picture HwPicture(PictureInfo_t::PixelFormat_e format, uint64_t luma, uint64_t pts90k, uint32_t pitch = 1280)
{
    auto info = std::make_shared<VcuPictureInfo_t>();
    info->width = 1280;
    info->height = 720;
    info->frameRate = {60, 1};
    info->pixelFormat = {format, true};
    info->planeAddress[0] = luma;
    info->planeAddress[1] = luma + 0x100000;
    info->planePitch[0] = pitch;
    info->planePitch[1] = pitch;
    return Cmf::Picture(info, Cmf::Pcr(pts90k), false);
}

class VcuDecoderOutputTest : public ::testing::Test {
protected:
    VcuDecoderOutputTest()
    {
        // The read block reports its flush done and idle at once.
        m_Mem.OnRead(READ_BLOCK, [](uint32_t stored) { return stored | 0x44; });
    }

    // Starts the output with the given settings, and feeds the set-up picture.
    void StartWithSetUp(const VcuDecodeOutputConfig_t& config = {})
    {
        m_Output.Configure(config);
        m_Output.Start();
        m_Output.ReceivePicture(HwPicture(PictureInfo_t::PIXEL_FORMAT_NV12, 0x800000000, 1000));
    }
    void Feed(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_Output.ReceivePicture(HwPicture(PictureInfo_t::PIXEL_FORMAT_NV12, 0x800400000, 2000));
        }
    }

    XP::CManualClockScope m_Clock;
    FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window{m_Mem};
    VcuDecoderOutput m_Output;
};

TEST_F(VcuDecoderOutputTest, TheSetUpPictureProgramsTheReadBlockAndAFormatChangeProgramsItAgain)
{
    VcuDecodeOutputConfig_t config;
    config.delay1 = -1;
    config.delay2 = -1;
    config.fifoLow = 0x105; // only the low 8 bits count
    config.fifoHigh = 6;
    StartWithSetUp(config);
    EXPECT_EQ(m_Mem.WritesTo(DELAY_1), W{900});
    EXPECT_EQ(m_Mem.WritesTo(DELAY_2), W{180});
    EXPECT_EQ(m_Mem.WritesTo(FIFO), W{0x605});
    EXPECT_EQ(m_Mem.WritesTo(READ_BLOCK + 0x10), W{1280});
    EXPECT_EQ(m_Mem.WritesTo(READ_BLOCK + 0x18), W{720});
    EXPECT_EQ(m_Mem.WritesTo(READ_BLOCK + 0x20), W{1280});
    EXPECT_EQ(m_Mem.WritesTo(READ_BLOCK + 0x28), W{19});
    EXPECT_EQ(m_Mem.WritesTo(CONVERT), W{0x10});
    EXPECT_EQ(m_Mem.WritesTo(NEXT_LUMA), W{0});
    EXPECT_EQ(m_Mem.WritesTo(READ_CTRL + 0x24), W{8});
    EXPECT_EQ(m_Mem.WritesTo(NEXT_CHROMA), W{0x100000});
    EXPECT_EQ(m_Mem.WritesTo(FRAME_90K), W{1000});
    EXPECT_TRUE(m_Mem.WritesTo(OUTPUT_ENABLE).empty());

    // The same format again is only shown; a 4:2:2 picture sets the block up without conversion.
    m_Mem.ClearLog();
    Feed(1);
    EXPECT_TRUE(m_Mem.WritesTo(READ_BLOCK + 0x10).empty());
    EXPECT_TRUE(m_Mem.WritesTo(CONVERT).empty());
    m_Output.ReceivePicture(HwPicture(PictureInfo_t::PIXEL_FORMAT_NV16, 0x800800000, 3000, 1536));
    EXPECT_EQ(m_Mem.WritesTo(CONVERT), W{0});
    EXPECT_EQ(m_Mem.WritesTo(READ_BLOCK + 0x20), W{1536});
    EXPECT_EQ(m_Mem.WritesTo(READ_BLOCK + 0x28), W{18});
}

TEST_F(VcuDecoderOutputTest, ReadDelaysOtherThanMinusOneAreTakenAsGiven)
{
    VcuDecodeOutputConfig_t config;
    config.delay1 = 5000;
    config.delay2 = 0;
    StartWithSetUp(config);
    EXPECT_EQ(m_Mem.WritesTo(DELAY_1), W{450});
    EXPECT_EQ(m_Mem.WritesTo(DELAY_2), W{0});
}

TEST_F(VcuDecoderOutputTest, TheOutputIsEnabledOnceTheIgnoredPicturesHavePassed)
{
    struct Case {
        const char* name;
        bool setIgnore;
        unsigned ignore;
        int enablingPicture; // after the set-up picture
    };
    const Case cases[] = {
        {"after Start", false, 0, 135},
        {"ignore 1", true, 1, 1},
        {"ignore 0 (the next picture too)", true, 0, 1},
        {"ignore 11", true, 11, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Mem.ClearLog();
        StartWithSetUp();
        if (c.setIgnore) {
            m_Output.SetIgnoreFrameNumber(c.ignore);
        }
        Feed(c.enablingPicture - 1);
        EXPECT_TRUE(m_Mem.WritesTo(OUTPUT_ENABLE).empty());
        Feed(1);
        EXPECT_EQ(m_Mem.WritesTo(OUTPUT_ENABLE), W{1});
        // Enabled once; later pictures leave it.
        Feed(3);
        EXPECT_EQ(m_Mem.WritesTo(OUTPUT_ENABLE), W{1});
        // A new count while enabled enables again at its end.
        m_Output.SetIgnoreFrameNumber(2);
        Feed(2);
        EXPECT_EQ(m_Mem.WritesTo(OUTPUT_ENABLE), (W{1, 1}));
    }
}

TEST_F(VcuDecoderOutputTest, LocalTimeStampsReplaceThePicturesOwnExceptOnTheSetUpPicture)
{
    m_Mem.Poke(MEDIA_CLOCK_90K, 777777);
    VcuDecodeOutputConfig_t config;
    config.localTimestampEnable = 1;
    StartWithSetUp(config);
    Feed(2);
    EXPECT_EQ(m_Mem.WritesTo(FRAME_90K), (W{1000, 777777, 777777}));

    m_Mem.ClearLog();
    config.localTimestampEnable = 2;
    m_Output.Configure(config);
    Feed(1);
    EXPECT_EQ(m_Mem.WritesTo(FRAME_90K), W{2000});
}

TEST_F(VcuDecoderOutputTest, TheDelayCheckWarnsOutsideTheToleranceOnly)
{
    struct Case {
        const char* name;
        uint32_t target, tolerance, ticks; // ticks: local 90 kHz clock minus the picture's stamp
        bool warns;
    };
    const Case cases[] = {
        {"on target", 10000, 1000, 900, false},         // 10000 us
        {"at the upper bound", 10000, 1000, 990, true}, // 11000 us
        {"at the lower bound", 10000, 1000, 810, true}, // 9000 us
        {"inside", 10000, 1000, 950, false},            // 10000 us after the truncating division
        // A tolerance above the target leaves no lower bound.
        {"tolerance above target", 10000, 20000, 900, false},
        {"tolerance above target, late", 10000, 20000, 2700, true}, // 30000 us
    };
    log4cpp::Category::getInstance("sw.vcudecout").setPriority(log4cpp::Priority::DEBUG);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture capture("sw.vcudecout");
        VcuDecodeOutputConfig_t config;
        config.delayTarget = c.target;
        config.delayTolerance = c.tolerance;
        StartWithSetUp(config);
        m_Mem.Poke(MEDIA_CLOCK_90K, 2000 + c.ticks);
        Feed(1);
        EXPECT_EQ(capture.Count("Frame cur90kTs"), c.warns ? 1u : 0u);
    }
}

TEST_F(VcuDecoderOutputTest, StopDisablesTheOutputAndReturnsAfterTenMillisecondsWithoutAPicture)
{
    StartWithSetUp();
    m_Output.SetIgnoreFrameNumber(1);
    Feed(1);
    m_Mem.ClearLog();
    const auto before = std::chrono::steady_clock::now();
    m_Output.Stop();
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(10));
    EXPECT_LT(waited, std::chrono::milliseconds(500));
    EXPECT_EQ(m_Mem.WritesTo(OUTPUT_ENABLE), W{0});

    // Stopped, a picture programs nothing; its late acknowledgement lets the next Stop return
    // at once.
    m_Mem.ClearLog();
    Feed(1);
    EXPECT_TRUE(m_Mem.Writes().empty());
    const auto again = std::chrono::steady_clock::now();
    m_Output.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(10));
}

TEST_F(VcuDecoderOutputTest, PicturesWithoutHardwareInformationChangeNothing)
{
    m_Output.Start();
    auto info = std::make_shared<PictureInfo_t>();
    info->width = 1280;
    info->height = 720;
    info->pixelFormat = {PictureInfo_t::PIXEL_FORMAT_NV12, false};
    m_Output.ReceivePicture(Cmf::Picture(info, Cmf::Pcr(5), false));
    m_Output.ReceivePicture(Cmf::Picture());
    EXPECT_TRUE(m_Mem.Writes().empty());
}

} // namespace

} // namespace VcuDecoderOutputTestFile
