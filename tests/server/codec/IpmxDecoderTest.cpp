#include "codec/IpmxDecoder.h"

#include "codec/TicoxsDecoder.h"
#include "hal/IpmxFpgaHal.h"
#include "hal/VideoParamBlock.h"
#include "ipmx/IpmxCommon.h"
#include "support/FakeMemAdapter.h"
#include "vendor/ipx/IpxStandIn.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

// The JPEG XS decoder service over the recording register window, the TICO-XS stand-in and
// virtual time: the commit's video parameters, reset and library sequence, what state off
// does, which settings reconfigure the core, and the status from the core's and the IPMX
// block's registers with the health rule over consecutive passes.

namespace IpmxDecoderTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;
// W builds an expected write record for comparison with the log.
constexpr auto W = FakeMemAdapter::W;

constexpr uint32_t JPEG_VIDEO_PARAMS = 0x91A50;
constexpr uint32_t RESET_0 = 0x91880;
constexpr uint32_t RESET_1 = 0x91884;

class IpmxDecoderTest : public ::testing::Test {
protected:
    IpmxDecoderTest() { IpxStandIn::Reset(); }

    // The received stream: format at CTA-861 timing, 4:2:2 10-bit unless said otherwise.
    void Native(DisplayType_e format, VideoChromaFormat_e chroma = VIDEO_CHROMA_YCBCR422,
                VideoColorDepth_e depth = VIDEO_COLOR_DEPTH_10)
    {
        m_Decoder.SetNativeFormat(format);
        m_Decoder.SetNativeTimingStd(VIDEO_TIMING_STD_CTA861);
        m_Decoder.SetNativeChromaFormat(chroma);
        m_Decoder.SetNativeColorDepth(depth);
    }

    // The expected library sequence for one restart: stop, configure with size and the two line
    // counts, then start.
    std::vector<IpxStandIn::Call_t> DecoderCalls(uint16_t width, uint32_t height, uint16_t first, uint16_t second)
    {
        return {
            {"ipx_dec_stop", 0x95000, {}, {}},
            {"ipx_dec_send_cfg", 0x95000, {width, height, first, second, 0, 0, 11}, {}},
            {"ipx_dec_start", 0x95000, {}, {}},
        };
    }

    // The core and the IPMX block as a healthy 1080p60 4:2:2 10-bit stream leaves them.
    void PokeHealthyStream(uint32_t errorCount = 0)
    {
        // The core's registers give size, depth and colour mode, and the IPMX block's give
        // profile, frame timing, rates, error, error count and valid flag.
        m_Mem.Poke(0x95014, 1920);
        m_Mem.Poke(0x9501C, 1080);
        m_Mem.Poke(0x95048, 10);
        m_Mem.Poke(0x9502C, 1);
        m_Mem.Poke(0x91838, 0x4A40);
        m_Mem.Poke(0x91834, 1u << 24 | 60u); // progressive, 60 per 1000 ms
        // Rates are counts scaled by the decoder: 15625 × 64 = 1,000,000 bit/s, and 31,104,000 × 4
        // = 124,416,000 pixels/s.
        m_Mem.Poke(0x918A4, 15625);          // 1,000,000 bit/s
        m_Mem.Poke(0x918A8, 31104000);       // 124,416,000 pixels/s
        m_Mem.Poke(0x91890, 0);
        m_Mem.Poke(0x91894, errorCount);
        m_Mem.Poke(0x91898, 1);
    }

    VideoDecoder::Status_t Status()
    {
        VideoDecoder::Status_t status;
        m_Decoder.GetStatus(status);
        return status;
    }

    // Declaration order builds the clock scope and m_Mem before the window, the HAL and the
    // decoder that depend on them.
    XP::CManualClockScope m_Clock;
    FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window{m_Mem};
    IpmxFpgaHal m_Hal{m_Mem};
    IpmxDecoder m_Decoder{m_Hal};
};

} // namespace

TEST_F(IpmxDecoderTest, CommitWritesTheVideoParametersThenResetsAndRestartsTheCore)
{
    Native(DISPLAY_TYPE_1920x1080P_6000);
    m_Decoder.SetState(true);
    std::map<uint32_t, std::vector<uint64_t>> writtenAt;
    // Each hook collects every write time of its register, so repeated writes are all checked.
    for (uint32_t reg : {RESET_0, RESET_1, 0x95000u}) {
        m_Mem.OnWrite(reg, [&writtenAt, reg](uint32_t) { writtenAt[reg].push_back(XP::CClock::NowMs()); });
    }
    const uint64_t start = XP::CClock::NowMs();

    // The commit runs inside this call; virtual time moves 300 ms within it, as the recorded times
    // show.
    m_Decoder.CommitConfig();

    // 4:2:2 is carried at 12 bits: colour word 1 | 12 << 4.
    IpmxCommon::VideoTimingInfo_t timing =
        IpmxCommon::GetVideoTimingInfo(DISPLAY_TYPE_1920x1080P_6000, VIDEO_TIMING_STD_CTA861);
    // 1 | 12 << 4 = 0xC1: the low nibble carries 4:2:2 and the high nibble the 12-bit depth.
    timing.pixelFormat = 0xC1;
    Log expected;
    const auto words = VideoParamBlock::Pack(timing);
    for (uint32_t i = 0; i < words.size(); ++i) {
        expected.push_back(W(JPEG_VIDEO_PARAMS + 4 * i, words[i]));
    }
    ASSERT_EQ(words[0], 0xC1u);
    // Each word holds the active count in its low half and the total in its high half: 1080 of
    // 1125 lines, 1920 of 2200 pixels.
    ASSERT_EQ(words[2], 1080u | 1125u << 16);
    ASSERT_EQ(words[9], 1920u | 2200u << 16);
    // The reset pulses RESET_0 and then RESET_1 with a 0,1 pair each and releases both.
    const Log reset = {W(RESET_0, 0), W(RESET_0, 1), W(RESET_1, 0), W(RESET_1, 1), W(RESET_0, 0), W(RESET_1, 0)};
    expected.insert(expected.end(), reset.begin(), reset.end());
    const Log writes = m_Mem.Writes();
    ASSERT_GE(writes.size(), expected.size());
    EXPECT_EQ(Log(writes.begin(), writes.begin() + static_cast<long>(expected.size())), expected);
    // RESET_0's pair is at the start, RESET_1's 100 ms later, and both releases at 300 ms.
    EXPECT_EQ(writtenAt[RESET_0], (std::vector<uint64_t>{start, start, start + 300}));
    EXPECT_EQ(writtenAt[RESET_1], (std::vector<uint64_t>{start + 100, start + 100, start + 300}));
    EXPECT_EQ(IpxStandIn::Calls(), DecoderCalls(1920, 1080, 3086, 3858));
    // A commit clears the pending change.
    EXPECT_FALSE(m_Decoder.IsChanged());
}

TEST_F(IpmxDecoderTest, ColourWordAndLineCountsFollowTheNativeStream)
{
    const struct {
        const char* what;
        DisplayType_e format;
        VideoChromaFormat_e chroma;
        VideoColorDepth_e depth;
        uint32_t colourWord;
        std::vector<int64_t> config;
    } cases[] = {
        {"2160p60 4:2:2",
         DISPLAY_TYPE_3840x2160P_6000,
         VIDEO_CHROMA_YCBCR422,
         VIDEO_COLOR_DEPTH_10,
         0xC1,
         {3840, 2160, 1543, 1929, 0, 0, 11}},
        {"4:2:0 8-bit carried as 4:2:2 8-bit",
         DISPLAY_TYPE_1920x1080P_6000,
         VIDEO_CHROMA_YCBCR420,
         VIDEO_COLOR_DEPTH_8,
         0x81,
         {1920, 1080, 3086, 3858, 0, 0, 11}},
        {"RGB 12-bit capped at 10",
         DISPLAY_TYPE_1920x1080P_6000,
         VIDEO_CHROMA_RGB444,
         VIDEO_COLOR_DEPTH_12,
         0xA3,
         {1920, 1080, 3086, 3858, 0, 0, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Mem.ClearLog();
        IpxStandIn::Reset();
        Native(c.format, c.chroma, c.depth);
        m_Decoder.SetState(true);
        m_Decoder.CommitConfig();
        ASSERT_FALSE(m_Mem.WritesTo(JPEG_VIDEO_PARAMS).empty());
        // The first word written to the block is the colour word: 0x81 is 1 | 8 << 4, and 0xA3 is
        // 3 | 10 << 4, RGB with depth capped at 10.
        EXPECT_EQ(m_Mem.WritesTo(JPEG_VIDEO_PARAMS).front(), c.colourWord);
        ASSERT_EQ(IpxStandIn::Calls().size(), 3u);
        EXPECT_EQ(IpxStandIn::Calls()[1].args, c.config);
    }
}

TEST_F(IpmxDecoderTest, LineCountsAreZeroWithoutHeightOrFrameRate)
{
    const struct {
        uint32_t height;
        uint32_t rate;
        uint16_t first;
        uint16_t second;
    } cases[] = {{1080, 60, 3086, 3858},
                 {2160, 60, 1543, 1929},
                 {0, 60, 0, 0},
                 {1080, 0, 0, 0},
                 {1, 1, 0xC200, 0xB280}}; // 200,000,000 and 250,000,000 kept to 16 bits
    for (const auto& c : cases) {
        // Both outputs start at 1 so the zero cases prove LineCounts writes them.
        uint16_t first = 1;
        uint16_t second = 1;
        TicoxsDecoder::LineCounts(c.height, c.rate, first, second);
        // The expected counts fit 200,000,000 and 250,000,000 divided by height times rate,
        // truncated: 200,000,000 / 64,800 gives 3086 at 1080p60.
        EXPECT_EQ(first, c.first) << c.height << "@" << c.rate;
        EXPECT_EQ(second, c.second) << c.height << "@" << c.rate;
    }
    // A format the tables do not know falls back to 2160p60 rather than dividing by zero.
    Native(static_cast<DisplayType_e>(0));
    m_Decoder.SetState(true);
    m_Decoder.CommitConfig();
    ASSERT_EQ(IpxStandIn::Calls().size(), 3u);
}

TEST_F(IpmxDecoderTest, StateOffStopsTheCoreAndLeavesTheVideoParametersAlone)
{
    Native(DISPLAY_TYPE_1920x1080P_6000);
    m_Decoder.SetState(true);
    m_Decoder.CommitConfig();
    m_Mem.ClearLog();
    IpxStandIn::Reset();

    m_Decoder.SetState(false);
    // With state off the commit only pulses the reset: no video parameters and no library calls.
    m_Decoder.CommitConfig();
    EXPECT_EQ(m_Mem.Writes(),
              (Log{W(RESET_0, 0), W(RESET_0, 1), W(RESET_1, 0), W(RESET_1, 1), W(RESET_0, 0), W(RESET_1, 0)}));
    EXPECT_TRUE(IpxStandIn::Calls().empty());
}

TEST_F(IpmxDecoderTest, OnlyARealChangeIsCommittedAndResetDecoderAlwaysRestarts)
{
    Native(DISPLAY_TYPE_1920x1080P_6000);
    m_Decoder.SetState(true);
    m_Decoder.CommitConfig();
    m_Mem.ClearLog();
    IpxStandIn::Reset();

    // Setting the values already committed leaves IsChanged false, and the commit writes nothing.
    Native(DISPLAY_TYPE_1920x1080P_6000);
    m_Decoder.SetState(true);
    EXPECT_FALSE(m_Decoder.IsChanged());
    m_Decoder.CommitConfig();
    EXPECT_TRUE(m_Mem.Writes().empty());

    // A change set back before the commit stays pending.
    m_Decoder.SetColorDepth(VIDEO_COLOR_DEPTH_8);
    m_Decoder.SetColorDepth(VIDEO_COLOR_DEPTH_NONE);
    EXPECT_TRUE(m_Decoder.IsChanged());
    m_Decoder.CommitConfig();
    EXPECT_EQ(IpxStandIn::CallNames(), (std::vector<std::string>{"ipx_dec_stop", "ipx_dec_send_cfg", "ipx_dec_start"}));

    m_Mem.ClearLog();
    IpxStandIn::Reset();
    // ResetDecoder restarts even with nothing changed, pulsing only RESET_1 and repeating the
    // library sequence.
    m_Decoder.ResetDecoder();
    EXPECT_TRUE(m_Mem.WritesTo(JPEG_VIDEO_PARAMS).empty()) << "a restart alone leaves the video parameters";
    EXPECT_EQ(m_Mem.WritesTo(RESET_1), (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(IpxStandIn::Calls(), DecoderCalls(1920, 1080, 3086, 3858));
}

TEST_F(IpmxDecoderTest, StatusReportsHealthOnlyWhileNoNewErrorIsCounted)
{
    const struct {
        const char* what;
        uint32_t error;
        uint32_t errorCount;
        uint32_t valid;
        uint32_t status;
        uint32_t inputBitrate;
    } passes[] = {
        {"first pass, no error counted", 0, 0, 1, 1, 1000000},
        {"an error counted", 0, 3, 1, 2, 0},
        {"the count stays", 0, 3, 1, 1, 1000000},
        {"the error register set", 5, 3, 1, 2, 0},
        {"not valid", 0, 3, 0, 2, 0},
        {"valid again", 0, 3, 1, 1, 1000000},
        {"an error counted with the error register", 7, 4, 1, 2, 0},
        {"count remembered from the error pass", 0, 4, 1, 1, 1000000},
    };
    // One healthy stream underlies all passes; each pass rewrites only the error, error count and
    // valid registers.
    PokeHealthyStream();
    for (const auto& pass : passes) {
        m_Mem.Poke(0x91890, pass.error);
        m_Mem.Poke(0x91894, pass.errorCount);
        m_Mem.Poke(0x91898, pass.valid);
        // Status is 1 only when the count has not risen since the last pass, the error register is
        // 0 and the stream is valid. Otherwise the input bit rate reads 0.
        const VideoDecoder::Status_t status = Status();
        EXPECT_EQ(status.status, pass.status) << pass.what;
        EXPECT_EQ(status.inputBitrate, pass.inputBitrate) << pass.what;
    }
    // With a zero bit-rate count the pass reports 2.
    m_Mem.Poke(0x918A4, 0);
    EXPECT_EQ(Status().status, 2u) << "no bit rate";
    // A count the scale would carry past 32 bits reads as the maximum, not as a small rate.
    m_Mem.Poke(0x918A4, 0x04000000);
    m_Mem.Poke(0x918A8, 0x40000000);
    const VideoDecoder::Status_t saturated = Status();
    EXPECT_EQ(saturated.inputBitrate, UINT32_MAX);
    EXPECT_EQ(saturated.outputBitrate,
              IpmxCommon::GetTranslateBitrate(UINT32_MAX, VIDEO_COLOR_DEPTH_10, VIDEO_CHROMA_YCBCR422));

    // The first pass reports 1 only while the count is still 0.
    IpmxDecoder fresh(m_Hal);
    PokeHealthyStream(1);
    VideoDecoder::Status_t status;
    fresh.GetStatus(status);
    EXPECT_EQ(status.status, 2u);
    fresh.GetStatus(status);
    EXPECT_EQ(status.status, 1u);
}

TEST_F(IpmxDecoderTest, StatusTranslatesTheStreamRegisters)
{
    Native(DISPLAY_TYPE_1920x1080P_6000, VIDEO_CHROMA_YCBCR420, VIDEO_COLOR_DEPTH_8);
    // The manual format and the set chroma and depth are output settings; the registers still
    // describe the received stream.
    m_Decoder.SetFormatMode(MODE_MANUAL);
    m_Decoder.SetManualFormat(DISPLAY_TYPE_3840x2160P_6000);
    m_Decoder.SetColorMode(static_cast<VideoColorMode_e>(2));
    m_Decoder.SetChromaFormat(VIDEO_CHROMA_YCBCR444);
    m_Decoder.SetColorDepth(VIDEO_COLOR_DEPTH_12);
    PokeHealthyStream();
    VideoDecoder::Status_t status = Status();
    EXPECT_EQ(status.width, 1920u);
    EXPECT_EQ(status.height, 1080u);
    EXPECT_EQ(status.scanType, VIDEO_SCAN_PROGRESSIVE);
    EXPECT_EQ(status.frameRate, IpmxCommon::GetTranslateFrameRate(60000, 1000));
    EXPECT_EQ(status.streamColorDepth, VIDEO_COLOR_DEPTH_10);
    EXPECT_EQ(status.streamChromaFormat, VIDEO_CHROMA_YCBCR422);
    EXPECT_EQ(status.codec, VIDEO_CODEC_JPEGXS);
    // The output rate is pixels per second × 10 bits × 2 for 4:2:2.
    EXPECT_EQ(status.outputBitrate, 124416000u * 10 * 2);
    EXPECT_EQ(status.outputFormat, DISPLAY_TYPE_3840x2160P_6000);
    EXPECT_EQ(status.outputTimingStd, VIDEO_TIMING_STD_CTA861);
    EXPECT_EQ(status.outputChromaFormat, VIDEO_CHROMA_YCBCR444);
    EXPECT_EQ(status.outputColorDepth, VIDEO_COLOR_DEPTH_12);
    EXPECT_EQ(status.convertOutputChromaFormat, VIDEO_CHROMA_YCBCR444);
    EXPECT_EQ(status.convertOutputColorDepth, VIDEO_COLOR_DEPTH_12);

    // Following the input: the stream's own values, and the carried ones after conversion.
    m_Decoder.SetColorMode(static_cast<VideoColorMode_e>(1));
    m_Decoder.SetFormatMode(MODE_AUTO);
    status = Status();
    EXPECT_EQ(status.outputFormat, DISPLAY_TYPE_1920x1080P_6000);
    EXPECT_EQ(status.outputChromaFormat, VIDEO_CHROMA_YCBCR420);
    EXPECT_EQ(status.outputColorDepth, VIDEO_COLOR_DEPTH_8);
    EXPECT_EQ(status.convertOutputChromaFormat, VIDEO_CHROMA_YCBCR422);
    EXPECT_EQ(status.convertOutputColorDepth, VIDEO_COLOR_DEPTH_8);

    const struct {
        uint32_t profile;
        uint32_t depth;
        uint32_t colourMode;
        VideoCodec_e codec;
        VideoColorDepth_e streamDepth;
        VideoChromaFormat_e streamChroma;
    } registers[] = {
        {0x4A40, 8, 2, VIDEO_CODEC_JPEGXS, VIDEO_COLOR_DEPTH_8, VIDEO_CHROMA_YCBCR420},
        {0x4A50, 12, 8, static_cast<VideoCodec_e>(4), VIDEO_COLOR_DEPTH_12, VIDEO_CHROMA_YCBCR444},
        {0, 16, 0, static_cast<VideoCodec_e>(4), VIDEO_COLOR_DEPTH_NONE, VIDEO_CHROMA_RGB444},
        {0x1234, 0, 9, VIDEO_CODEC_JPEGXS, VIDEO_COLOR_DEPTH_NONE, VIDEO_CHROMA_RGB444},
    };
    // Profiles 0x4A40 and 0x1234 read as JPEG XS, while 0x4A50 and 0 give codec 4. Depths 0 and 16
    // give NONE, and colour modes 0 and 9 give RGB 4:4:4.
    for (const auto& r : registers) {
        m_Mem.Poke(0x91838, r.profile);
        m_Mem.Poke(0x95048, r.depth);
        m_Mem.Poke(0x9502C, r.colourMode);
        status = Status();
        EXPECT_EQ(status.codec, r.codec) << std::hex << r.profile;
        EXPECT_EQ(status.streamColorDepth, r.streamDepth) << r.depth;
        EXPECT_EQ(status.streamChromaFormat, r.streamChroma) << r.colourMode;
    }
}

} // namespace IpmxDecoderTestFile
