/*
 * Drives IpmxEncoder through IpmxFpgaHal over a FakeMemAdapter that logs each register write and
 * serves poked reads, while IpxStandIn records the library calls and a manual clock supplies
 * virtual time. The fixture builds the clock, memory, window, HAL and encoder in that order, each
 * later member bound to an earlier one. Tests apply settings through the setters, call
 * CommitConfig, and compare the ordered write log and call list with expected lists. Status tests
 * poke the counter registers and read GetStatus. A second commit is isolated by clearing the write
 * log and IpxStandIn after the first.
 */
#include "codec/IpmxEncoder.h"

#include "hal/IpmxFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "support/FakeMemAdapter.h"
#include "vendor/ipx/IpxStandIn.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

// The JPEG XS encoder service over the recording register window, the TICO-XS stand-in and
// virtual time: the commit's reset, IPMX block and library sequence with the derived
// configuration and code-stream header, which settings reconfigure the core, the status from
// the rate counters and the clock hysteresis.

namespace IpmxEncoderTestFile {

namespace {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;
constexpr auto W = FakeMemAdapter::W;

class IpmxEncoderTest : public ::testing::Test {
protected:
    IpmxEncoderTest()
    {
        // IpxStandIn's call log and the encoder's reported clock both outlive one encoder, so
        // without these resets an earlier test's calls and clock would leak in; the hysteresis
        // test expects to start from 0.
        IpxStandIn::Reset();
        IpmxEncoder::ResetReportedClock();
    }

    // 3840x2160 at 60 Hz, 4:2:2 10-bit chosen by hand, 2.0 bits per pixel.
    void Configure4k(VideoCodec_e codec = VIDEO_CODEC_H264)
    {
        m_Encoder.SetCodec(codec);
        m_Encoder.SetColorMode(static_cast<VideoColorMode_e>(2));
        m_Encoder.SetChromaFormat(VIDEO_CHROMA_YCBCR422);
        m_Encoder.SetColorDepth(VIDEO_COLOR_DEPTH_10);
        m_Encoder.SetBitrateMode(VIDEO_BITRATE_MODE_BPP);
        m_Encoder.SetBitsPerPixel(VIDEO_BPP_2_0);
        m_Encoder.SetFormatMode(MODE_MANUAL);
        m_Encoder.SetManualFormat(DISPLAY_TYPE_3840x2160P_6000);
        m_Encoder.SetInputColorimetery(COLORIMETRY_BT709);
    }

    // The arguments after the base of the one ipx_enc_send_cfg call.
    std::vector<int64_t> SentConfig()
    {
        // Returns an empty vector when the call never happened, which is why callers assert a size
        // of 9 before indexing; a second call fails the expectation, and only the last call's
        // arguments are kept.
        std::vector<int64_t> args;
        for (const auto& call : IpxStandIn::Calls()) {
            if (call.name == "ipx_enc_send_cfg") {
                EXPECT_TRUE(args.empty()) << "configured twice";
                args = call.args;
            }
        }
        return args;
    }

    VideoEncoder::Status_t Status()
    {
        VideoEncoder::Status_t status;
        m_Encoder.GetStatus(status);
        return status;
    }

    XP::CManualClockScope m_Clock;
    FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window{m_Mem};
    IpmxFpgaHal m_Hal{m_Mem};
    // Declared last because it holds m_Hal, which holds m_Mem; members are built in declaration
    // order and destroyed in reverse.
    IpmxEncoder m_Encoder{m_Hal};
};

} // namespace

TEST_F(IpmxEncoderTest, CommitResetsTheCoreThenProgramsTheBlockThenConfiguresAndStartsTheCore)
{
    Configure4k();
    std::map<uint32_t, uint64_t> releasedAt; // virtual ms of the last write of each reset control
    for (uint32_t reg : {0x91030u, 0x91034u, 0x91038u}) {
        // Only writes of 1 are timed, so for each reset control the map keeps the moment of its
        // last write of 1; 0x91024 is timed on any write.
        m_Mem.OnWrite(reg, [&releasedAt, reg](uint32_t value) {
            if (value == 1) {
                releasedAt[reg] = XP::CClock::NowMs();
            }
        });
    }
    m_Mem.OnWrite(0x91024, [&releasedAt](uint32_t) { releasedAt[0x91024] = XP::CClock::NowMs(); });
    const uint64_t start = XP::CClock::NowMs();

    m_Encoder.CommitConfig();

    XP::CSlice<unsigned int> header;
    // 995 is 3840 × 2160 × 60 × 2.0 bits = 995,328,000 bit/s in millions, rounded down; 0x4A50 and
    // 0x2406 are what TicoxsCommon gives 4:2:2 under code-stream profile 60, the profile of any
    // codec but JPEG XS.
    ASSERT_TRUE(IpmxCommon::ConstructCodeStreamHeaderData(995, DISPLAY_TYPE_3840x2160P_6000, 0, 0x4A50, 0x2406,
                                                          VIDEO_CHROMA_YCBCR422, 10, COLORIMETRY_BT709, header));
    ASSERT_EQ(header.Size(), 15u);
    // Each reset control is pulsed 0 then 1, then all three are written 0, and the block registers
    // follow. From 0x93000 come the ipx_enc_send_cfg values, then the three pre-header values.
    // 2073600 is 3840 × 2160 × 2 bits / 8, the bytes of one frame, and 0x4A502406 is the profile
    // and level packed into one word.
    Log expected = {
        W(0x91030, 0),          W(0x91030, 1),    W(0x91034, 0),    W(0x91034, 1),          W(0x91038, 0),
        W(0x91038, 1),          W(0x91030, 0),    W(0x91034, 0),    W(0x91038, 0),          W(0x91024, 3840),
        W(0x910AC, 0xFFFFFFC4), W(0x910B0, 1500), W(0x910B4, 1500), W(0x910B8, 1500),       W(0x910BC, 1500),
        W(0x93000, 0),          W(0x93004, 3840), W(0x93008, 2160), W(0x9300C, 1),          W(0x93010, 10),
        W(0x93014, 2073600),    W(0x93018, 0),    W(0x9301C, 60),   W(0x93020, 0x4A502406), W(0x93024, 60),
        W(0x93028, 1),          W(0x9302C, 26),
    };
    for (size_t i = 0; i < header.Size(); ++i) {
        expected.push_back(W(0x93040 + static_cast<uint32_t>(i) * 4, header[i]));
    }
    expected.push_back(W(0x93000, 1));
    EXPECT_EQ(m_Mem.Writes(), expected);
    // 0x91034 is pulsed with no virtual time spent, 100 ms pass before 0x91038 is pulsed, and
    // 0x91024 is written 300 ms after the commit began.
    EXPECT_EQ(releasedAt[0x91034] - start, 0u);
    EXPECT_EQ(releasedAt[0x91038] - start, 100u);
    EXPECT_EQ(releasedAt[0x91024] - start, 300u);

    const std::vector<IpxStandIn::Call_t> calls = {
        {"ipx_enc_send_cfg", 0x93000, {3840, 2160, 1, 10, 2073600, 0, 60, 0x4A50, 0x2406}, {}},
        {"ipx_enc_load_pre_header", 0x93000, {60, 1, 26}, header.ToVector()},
        {"ipx_enc_start", 0x93000, {}, {}},
    };
    EXPECT_EQ(IpxStandIn::Calls(), calls);
    // The commit clears the changed flag, so a later commit with the same settings writes only the
    // output enable.
    EXPECT_FALSE(m_Encoder.IsChanged());
}

TEST_F(IpmxEncoderTest, OnlyAChangedSettingReconfiguresTheCore)
{
    Configure4k();
    m_Encoder.CommitConfig();
    m_Mem.ClearLog();
    IpxStandIn::Reset();

    // Writing the current values, a new timing standard, the profile mode and the state leave
    // the configuration alone.
    Configure4k();
    m_Encoder.SetInputTimingStd(VIDEO_TIMING_STD_DMT);
    m_Encoder.SetProfileMode(VIDEO_PROFILE_MODE_MANUAL);
    m_Encoder.SetState(true);
    EXPECT_FALSE(m_Encoder.IsChanged());
    m_Encoder.CommitConfig();
    EXPECT_EQ(m_Mem.Writes(), (Log{W(0x9A144, 1)})) << "only the output enable, at once";
    EXPECT_TRUE(IpxStandIn::Calls().empty());

    // The timing standard only shows in the status (manual format: CTA-861; automatic: the input's).
    EXPECT_EQ(Status().outputTimingStd, VIDEO_TIMING_STD_CTA861);
    m_Encoder.SetFormatMode(MODE_AUTO);
    EXPECT_EQ(Status().outputTimingStd, VIDEO_TIMING_STD_DMT);

    // Changing the bit rate marks the encoder changed even in bits-per-pixel mode, and the next
    // commit repeats the whole library sequence.
    m_Encoder.SetBitrate(20);
    EXPECT_TRUE(m_Encoder.IsChanged());
    m_Encoder.CommitConfig();
    EXPECT_EQ(IpxStandIn::CallNames(),
              (std::vector<std::string>{"ipx_enc_send_cfg", "ipx_enc_load_pre_header", "ipx_enc_start"}));
}

TEST_F(IpmxEncoderTest, ConfigurationFollowsCodecChromaDepthAndRateRules)
{
    const struct {
        const char* what;
        VideoCodec_e codec;
        VideoChromaFormat_e chroma;
        VideoColorDepth_e depth;
        VideoBitrateMode_e mode;
        // colour mode, bit depth, budget, cs profile, profile
        std::vector<int64_t> expected;
        VideoColorDepth_e statusDepth;
    } cases[] = {
        {"codec 3 at 4:2:2",
         VIDEO_CODEC_JPEGXS,
         VIDEO_CHROMA_YCBCR422,
         VIDEO_COLOR_DEPTH_10,
         VIDEO_BITRATE_MODE_BPP,
         {1, 10, 2073600, 75, 0x4A40},
         VIDEO_COLOR_DEPTH_10},
        {"4:2:0 under FIP",
         VIDEO_CODEC_H264,
         VIDEO_CHROMA_YCBCR420,
         VIDEO_COLOR_DEPTH_8,
         VIDEO_BITRATE_MODE_BPP,
         {2, 8, 2073600, 60, 0x4240},
         VIDEO_COLOR_DEPTH_8},
        {"4:2:0 under codec 3",
         VIDEO_CODEC_JPEGXS,
         VIDEO_CHROMA_YCBCR420,
         VIDEO_COLOR_DEPTH_10,
         VIDEO_BITRATE_MODE_BPP,
         {2, 10, 2073600, 75, 0x4240},
         VIDEO_COLOR_DEPTH_10},
        {"12 bits run as 10",
         VIDEO_CODEC_H264,
         VIDEO_CHROMA_YCBCR444,
         VIDEO_COLOR_DEPTH_12,
         VIDEO_BITRATE_MODE_BPP,
         {8, 10, 2073600, 60, 0x4A50},
         VIDEO_COLOR_DEPTH_12},
        {"a mode without a rule gives budget 0",
         VIDEO_CODEC_H264,
         VIDEO_CHROMA_RGB444,
         VIDEO_COLOR_DEPTH_10,
         VIDEO_BITRATE_MODE_NONE,
         {0, 10, 0, 60, 0x4A50},
         VIDEO_COLOR_DEPTH_10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IpxStandIn::Reset();
        // A fresh encoder per case has no earlier commit, so every case runs the full sequence on
        // the shared HAL.
        IpmxEncoder encoder(m_Hal);
        encoder.SetCodec(c.codec);
        encoder.SetColorMode(static_cast<VideoColorMode_e>(2));
        encoder.SetChromaFormat(c.chroma);
        encoder.SetColorDepth(c.depth);
        encoder.SetBitrateMode(c.mode);
        encoder.SetBitsPerPixel(VIDEO_BPP_2_0);
        encoder.SetFormatMode(MODE_MANUAL);
        encoder.SetManualFormat(DISPLAY_TYPE_3840x2160P_6000);
        encoder.CommitConfig();
        const std::vector<int64_t> sent = SentConfig();
        ASSERT_EQ(sent.size(), 9u);
        // Of the nine values, 0 and 1 are width and height, 2, 3, 4, 6 and 7 are the fields in the
        // case table, and 8 is the level, the same in every case.
        EXPECT_EQ((std::vector<int64_t>{sent[2], sent[3], sent[4], sent[6], sent[7]}), c.expected);
        EXPECT_EQ(sent[8], 0x2406);
        VideoEncoder::Status_t status;
        encoder.GetStatus(status);
        // 12-bit input is sent to the core as 10 bits, but the status still reports the depth that
        // was set.
        EXPECT_EQ(status.outputColorDepth, c.statusDepth);
        // Without SetInputColorimetery the header carries COLORIMETRY_NONE, and the mode without a
        // rule gives bit rate 0 as well as budget 0.
        if (c.mode == VIDEO_BITRATE_MODE_NONE) {
            XP::CSlice<unsigned int> header;
            ASSERT_TRUE(IpmxCommon::ConstructCodeStreamHeaderData(0, DISPLAY_TYPE_3840x2160P_6000, 0, 0x4A50, 0x2406,
                                                                  c.chroma, 10, COLORIMETRY_NONE, header));
            EXPECT_EQ(IpxStandIn::Calls().at(1).words, header.ToVector()) << "bit rate 0 in the header";
        }
    }
}

TEST_F(IpmxEncoderTest, StatusComesFromTheRateCountersAndTheSettings)
{
    Configure4k();
    const struct {
        uint32_t inputCount;
        uint32_t outputCount;
        int32_t status;
        uint32_t inputRate;
        uint32_t outputRate;
    } cases[] = {
        {0, 0, 2, 0, 0},
        {1000, 6249, 2, 144000, 399936},
        {1000, 6250, 1, 144000, 400000},
        // Counts the scale would carry past 32 bits read as the maximum, not as a wrapped rate.
        {0x10000000, 0x08000000, 1, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    // The input count scales by 144 and the output count by 64 (1000 → 144000, 6250 → 400000). The
    // status turns from 2 to 1 between output rates 399936 and 400000. 0x10000000 × 144 and
    // 0x08000000 × 64 both pass 2^32 and read as 0xFFFFFFFF.
    for (const auto& c : cases) {
        m_Mem.Poke(0x91050, c.inputCount);
        m_Mem.Poke(0x91054, c.outputCount);
        const VideoEncoder::Status_t status = Status();
        EXPECT_EQ(status.status, c.status) << c.outputCount;
        EXPECT_EQ(status.inputBitrate, c.inputRate) << c.inputCount;
        EXPECT_EQ(status.outputBitrate, c.outputRate) << c.outputCount;
    }
    // The poked counters persist, so this read sees the last case's values.
    const VideoEncoder::Status_t status = Status();
    EXPECT_EQ(status.outputFormat, DISPLAY_TYPE_3840x2160P_6000);
    EXPECT_EQ(status.outputChromaFormat, VIDEO_CHROMA_YCBCR422);
    EXPECT_EQ(status.outputColorDepth, VIDEO_COLOR_DEPTH_10);
    EXPECT_EQ(status.profile, "High444.12");
    EXPECT_EQ(status.level, "4k-2");
    EXPECT_EQ(status.sublevel, "Sublev4bpp");
}

TEST_F(IpmxEncoderTest, MeasuredClockMovesOnlyBeyondTheHysteresis)
{
    // The block reports the clock in steps of 4 (register 0x91080 times 4).
    const struct {
        uint32_t reading;
        uint32_t reported;
    } steps[] = {
        {4092, 0},    // 4092 from 0: kept
        {4096, 4096}, // 4096 from 0: replaced
        {8188, 4096}, // 4092 up: kept
        {8192, 8192}, // 4096 up: replaced
        {4096, 4096}, // 4096 down: replaced
        {0, 0},       // 4096 down again
    };
    for (const auto& s : steps) {
        m_Mem.Poke(0x91080, s.reading / 4);
        // The reported value moves only when the reading is at least 4096 away from the value last
        // reported, in either direction, and both getters return that kept value.
        EXPECT_EQ(Status().measuredClock, s.reported) << s.reading;
        EXPECT_EQ(m_Encoder.GetOutputMeasuredClock(), s.reported) << s.reading;
    }
}

TEST_F(IpmxEncoderTest, StopResetsTheCoreAndTheNextCommitConfiguresItAgain)
{
    Configure4k();
    m_Encoder.CommitConfig();
    m_Mem.ClearLog();
    IpxStandIn::Reset();
    // Stop pulses only the 0x91038 control and calls no library function, but marks the encoder
    // changed so that the next commit with the same settings configures the core again.
    m_Encoder.Stop();
    EXPECT_EQ(m_Mem.WritesTo(0x91038), (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_TRUE(IpxStandIn::Calls().empty());
    EXPECT_TRUE(m_Encoder.IsChanged());
    m_Encoder.CommitConfig();
    EXPECT_EQ(SentConfig().size(), 9u);
}

} // namespace IpmxEncoderTestFile
