/*
 * Runs VpssController over FpgaMemAdapter::Instance() while a scoped fake window captures its
 * traffic. It checks both the logic's crop, bypass, region and frame-buffer registers and the
 * scaler subsystem reached at offsets 0x400000 to 0x420000. Configure first stops the scalers and
 * holds the subsystem in reset, then writes the region, sets crop and bypass by mode, and writes
 * the frame-buffer vote; in the crop-scale case it also programs and starts the scalers.
 * GetStreamParam fills a video stream description, taking the timing from the standard tables when
 * the format is known.
 */
#include "hal/VpssController.h"

#include "hal/FpgaMemAdapter.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace VpssControllerTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

constexpr uint32_t CROP_ENABLE = 0x9A040;
constexpr uint32_t CROP_ORIGIN = 0x9A044;
constexpr uint32_t CROP_SIZE = 0x9A048;
constexpr uint32_t BYPASS = 0x9A080;
constexpr uint32_t FRAME_BUFFER_SWITCH = 0x9A084;
constexpr uint32_t CROP_ENABLE_2 = 0x9A08C;
constexpr uint32_t REGION_ENABLE = 0x9A0F0;
constexpr uint32_t REGION_SIZE = 0x9A0F4;
constexpr uint32_t REGION_H = 0x9A0F8;
constexpr uint32_t REGION_V = 0x9A0FC;

// The subsystem at physical 0x80400000, seen as offsets into the logic's window.
constexpr uint32_t HSC = 0x400000;
constexpr uint32_t RESET_GPIO = 0x410000;
constexpr uint32_t VSC = 0x420000;

VpssController::VpssConfig_t Config1080p60(VpssController::VpssMode_e mode)
{
    VpssController::VpssConfig_t config;
    config.inputWidth = 1920;
    config.inputHeight = 1080;
    config.inputFrameRate = VIDEO_FRAME_RATE_60;
    config.chromaFormat = VIDEO_CHROMA_YCBCR422;
    config.outputWidth = 1280;
    config.outputHeight = 720;
    config.outputFrameRate = VIDEO_FRAME_RATE_60;
    config.outputScanType = VIDEO_SCAN_PROGRESSIVE;
    config.mode = mode;
    return config;
}

// Members are built in declaration order, so the window and its scope exist before the controller,
// and the writes and logs from its construction land in m_Window and m_Log.
class VpssControllerTest : public ::testing::Test {
protected:
    FakeMemAdapter m_Window;
    TestSupport::ScopedFpgaWindow m_Scope{m_Window};
    TestSupport::LogCapture m_Log{"sollwind.vpsscontroller"};
    VpssController m_Vpss{FpgaMemAdapter::Instance()};
};

TEST_F(VpssControllerTest, StartsBypassedWithTheKitInitialised)
{
    // Construction leaves the logic bypassed with both crop enables cleared, and writes nothing
    // else.
    EXPECT_EQ(m_Window.Writes(), (Log{FakeMemAdapter::W(CROP_ENABLE, 0), FakeMemAdapter::W(BYPASS, 1),
                                      FakeMemAdapter::W(CROP_ENABLE_2, 0)}));
    EXPECT_FALSE(m_Log.Contains("VPSS device not found"));
    EXPECT_FALSE(m_Log.Contains("VPSS init failed"));
}

TEST_F(VpssControllerTest, BypassModeWritesRegionCropBypassAndVoteButNoStreams)
{
    m_Window.ClearLog();
    VpssController::VpssConfig_t config = Config1080p60(VpssController::VPSS_MODE_BYPASS);
    // After enable and size, the region fields give H as 20 | 10 << 16 and V as 40 | 30 << 16, so
    // the second field of each pair goes in the low half.
    config.region = {1, 1920, 1080, 10, 20, 30, 40};

    // Bypass mode still returns true and writes a vote of 0, and the scalers see only the stop and
    // reset writes.
    EXPECT_TRUE(m_Vpss.Configure(config));

    EXPECT_EQ(m_Window.Writes(),
              (Log{// the subsystem is stopped and held in reset first
                   FakeMemAdapter::W(HSC, 0), FakeMemAdapter::W(VSC, 0), FakeMemAdapter::W(RESET_GPIO, 0),
                   FakeMemAdapter::W(REGION_SIZE, 1920 | 1080 << 16), FakeMemAdapter::W(REGION_H, 20 | 10 << 16),
                   FakeMemAdapter::W(REGION_V, 40 | 30 << 16), FakeMemAdapter::W(REGION_ENABLE, 1),
                   FakeMemAdapter::W(CROP_ENABLE, 0), FakeMemAdapter::W(BYPASS, 1),
                   FakeMemAdapter::W(CROP_ENABLE_2, 0), FakeMemAdapter::W(FRAME_BUFFER_SWITCH, 0)}));
}

TEST_F(VpssControllerTest, RegionEnableIsOneOnlyForOne)
{
    // An enable of 2 writes 0, because only the value 1 turns the region on.
    VpssController::RegionConfig_t region{2, 1280, 720, 0, 0, 0, 0};
    m_Vpss.ConfigAspectRatio(region);
    EXPECT_EQ(m_Window.Peek(REGION_ENABLE), 0u);
    region.enable = 1;
    m_Vpss.ConfigAspectRatio(region);
    EXPECT_EQ(m_Window.Peek(REGION_ENABLE), 1u);
}

// Each row covers one mode: mode 0 bypasses, mode 1 clears both crop and bypass, and mode 2 crops.
// The vote is 1 for mode 2, for mode 1 with a region, and whenever the output rate differs from
// the 60 Hz input, 59.94 included.
struct ModeCase {
    uint32_t mode;
    uint32_t regionEnable;
    VideoFrameRate_e outputRate;
    uint32_t crop;
    uint32_t bypass;
    bool vote;
};

class VpssControllerMode : public VpssControllerTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VpssControllerMode, SetsCropBypassAndFrameBufferVote)
{
    const ModeCase& c = GetParam();
    VpssController::VpssConfig_t config = Config1080p60(static_cast<VpssController::VpssMode_e>(c.mode));
    config.outputFrameRate = c.outputRate;
    config.region.enable = c.regionEnable;

    EXPECT_TRUE(m_Vpss.Configure(config));

    EXPECT_EQ(m_Window.Peek(CROP_ENABLE), c.crop);
    EXPECT_EQ(m_Window.Peek(CROP_ENABLE_2), c.crop);
    EXPECT_EQ(m_Window.Peek(BYPASS), c.bypass);
    // Exactly one vote is written per Configure.
    EXPECT_EQ(m_Window.WritesTo(FRAME_BUFFER_SWITCH), std::vector<uint32_t>{c.vote ? 1u : 0u});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, VpssControllerMode,
    ::testing::Values(ModeCase{0, 0, VIDEO_FRAME_RATE_60, 0, 1, false},
                      ModeCase{0, 1, VIDEO_FRAME_RATE_60, 0, 1, false},  // region alone needs no frame buffer
                      ModeCase{1, 1, VIDEO_FRAME_RATE_60, 0, 0, true},
                      ModeCase{1, 0, VIDEO_FRAME_RATE_60, 0, 0, false},
                      ModeCase{2, 0, VIDEO_FRAME_RATE_60, 1, 0, true},
                      ModeCase{0, 0, VIDEO_FRAME_RATE_50, 0, 1, true},   // rate conversion
                      ModeCase{1, 0, VIDEO_FRAME_RATE_59_94, 0, 0, true},
                      ModeCase{2, 0, VIDEO_FRAME_RATE_30, 1, 0, true}),
    [](const auto& info) {
        const ModeCase& c = info.param;
        const char* rate = c.outputRate == VIDEO_FRAME_RATE_60      ? "60"
                           : c.outputRate == VIDEO_FRAME_RATE_59_94 ? "59_94"
                           : c.outputRate == VIDEO_FRAME_RATE_50    ? "50"
                           : c.outputRate == VIDEO_FRAME_RATE_30    ? "30"
                                                                    : "Other";
        // Names come out like Mode1_Region_60Hz, so each row can be told apart in the test report.
        return "Mode" + std::to_string(c.mode) + (c.regionEnable != 0 ? "_Region_" : "_") + rate + "Hz";
    });
// clang-format on

TEST_F(VpssControllerTest, UnknownModeLeavesCropAndBypassAlone)
{
    m_Window.Poke(BYPASS, 7);
    m_Window.ClearLog();
    // Mode 3 matches none of the modes above: neither crop nor bypass is written, and the vote is
    // 0.
    EXPECT_TRUE(m_Vpss.Configure(Config1080p60(static_cast<VpssController::VpssMode_e>(3))));
    EXPECT_TRUE(m_Window.WritesTo(CROP_ENABLE).empty());
    EXPECT_TRUE(m_Window.WritesTo(BYPASS).empty());
    EXPECT_EQ(m_Window.WritesTo(FRAME_BUFFER_SWITCH), std::vector<uint32_t>{0});
}

TEST_F(VpssControllerTest, InputCropIsRoundedDownToFourAndFeedsTheScalers)
{
    VpssController::VpssConfig_t config = Config1080p60(VpssController::VPSS_MODE_CROP_SCALE);
    // Origin and size are each rounded down to a multiple of 4, so 7 and 5 become 4, 1922 becomes
    // 1920 and 1081 becomes 1080; both the original and the adjusted values are logged.
    config.inputX = 7;
    config.inputY = 5;
    config.inputWidth = 1922;
    config.inputHeight = 1081;

    EXPECT_TRUE(m_Vpss.Configure(config));

    EXPECT_EQ(m_Window.Peek(CROP_ORIGIN), 4u | 4u << 16);
    EXPECT_EQ(m_Window.Peek(CROP_SIZE), 1920u | 1080u << 16);
    EXPECT_TRUE(m_Log.Contains("VPSS input original values: x: 7, y: 5, w: 1922, h: 1081"));
    EXPECT_TRUE(m_Log.Contains("VPSS input adjusted values: x: 4, y: 4, w: 1920, h: 1080"));
    // The kit got the rounded input and the requested output, and started both scalers.
    EXPECT_EQ(m_Window.Peek(VSC + 0x10), 1080u);
    EXPECT_EQ(m_Window.Peek(VSC + 0x20), 720u);
    EXPECT_EQ(m_Window.Peek(HSC + 0x18), 1920u);
    EXPECT_EQ(m_Window.Peek(HSC + 0x20), 1280u);
    EXPECT_EQ(m_Window.Peek(HSC + 0x28), static_cast<uint32_t>(XVIDC_CSF_YCRCB_422));
    // The reset GPIO ends at 3, where the stop had written 0, and bit 0 of each scaler's first
    // word is set.
    EXPECT_EQ(m_Window.Peek(RESET_GPIO), 3u);
    EXPECT_EQ(m_Window.Peek(HSC) & 1u, 1u);
    EXPECT_EQ(m_Window.Peek(VSC) & 1u, 1u);
    EXPECT_FALSE(m_Log.Contains("VPSS start failed"));
}

TEST_F(VpssControllerTest, FailedStartIsLoggedAndTheRestStillApplied)
{
    VpssController::VpssConfig_t config = Config1080p60(VpssController::VPSS_MODE_SCALE);
    config.outputWidth = 5000; // beyond the subsystem's maximum
    config.region.enable = 1;

    // Configure still returns true, because the start failure is only logged; bypass 0 and a vote
    // of 1 from scale mode with a region are still written.
    EXPECT_TRUE(m_Vpss.Configure(config));

    EXPECT_TRUE(m_Log.Contains("VPSS start failed"));
    EXPECT_EQ(m_Window.Peek(BYPASS), 0u);
    EXPECT_EQ(m_Window.Peek(FRAME_BUFFER_SWITCH), 1u);
}

TEST_F(VpssControllerTest, StreamOfAKnownFormatCarriesItsStandardTiming)
{
    XVidC_VideoStream stream{};
    // The request gives width, height, frame rate, colour format and the interlaced flag. For
    // 1920x1080 at 60 Hz the standard timing supplies totals of 2200 and 1125, with 12 bits per
    // component and two pixels per clock.
    EXPECT_TRUE(m_Vpss.GetStreamParam({1920, 1080, XVIDC_FR_60HZ, XVIDC_CSF_YCRCB_422, false}, stream));

    EXPECT_NE(stream.VmId, XVIDC_VM_NOT_SUPPORTED);
    EXPECT_EQ(stream.Timing.HActive, 1920);
    EXPECT_EQ(stream.Timing.HTotal, 2200);
    EXPECT_EQ(stream.Timing.VActive, 1080);
    EXPECT_EQ(stream.Timing.F0PVTotal, 1125);
    EXPECT_EQ(stream.ColorFormatId, XVIDC_CSF_YCRCB_422);
    EXPECT_EQ(stream.ColorDepth, XVIDC_BPC_12);
    EXPECT_EQ(stream.PixPerClk, XVIDC_PPC_2);
    EXPECT_EQ(stream.FrameRate, XVIDC_FR_60HZ);
    EXPECT_EQ(stream.IsInterlaced, 0);
}

TEST_F(VpssControllerTest, NonStandardFormatFallsBackToTheActiveSize)
{
    XVidC_VideoStream stream{};
    stream.Timing.HTotal = 99; // must not survive
    // 1000 x 1000 matches no standard mode, so only the active size is set and the totals are
    // zeroed, still with two pixels per clock.
    EXPECT_TRUE(m_Vpss.GetStreamParam({1000, 1000, XVIDC_FR_60HZ, XVIDC_CSF_RGB, false}, stream));

    EXPECT_EQ(stream.VmId, XVIDC_VM_NOT_SUPPORTED);
    EXPECT_EQ(stream.Timing.HActive, 1000);
    EXPECT_EQ(stream.Timing.VActive, 1000);
    EXPECT_EQ(stream.Timing.HTotal, 0);
    EXPECT_EQ(stream.Timing.F0PVTotal, 0);
    EXPECT_EQ(stream.PixPerClk, XVIDC_PPC_2);
    EXPECT_TRUE(m_Log.Contains("VPSS non-standard stream w: 1000, h: 1000, fps: 60, intf: 0"));
}

TEST_F(VpssControllerTest, InterlacedOutputLooksUpTheInterlacedMode)
{
    XVidC_VideoStream stream{};
    // The interlaced flag selects the 1920x1080 50 Hz interlaced mode and marks the stream as
    // interlaced.
    EXPECT_TRUE(m_Vpss.GetStreamParam({1920, 1080, XVIDC_FR_50HZ, XVIDC_CSF_YCRCB_422, true}, stream));
    EXPECT_EQ(stream.VmId, XVIDC_VM_1920x1080_50_I);
    EXPECT_EQ(stream.IsInterlaced, 1);
    EXPECT_EQ(stream.Timing.VActive, 540); // per field
}

} // namespace

} // namespace VpssControllerTestFile
