/*
 * Checks the register-level behaviour of IpmxFpgaHal by running it over a FakeMemAdapter that logs
 * every read and write in order and answers reads from poked or hooked values. Most tests compare
 * the exact access log, including the order of writes, with an expected list built from the W and
 * R helpers. Other tests inspect only the final register contents through Peek. The fake also
 * reports whether all accesses since the log was last cleared happened under one hold, which the
 * tests expect of each multi-access HAL call.
 */
#include "hal/IpmxFpgaHal.h"

#include "support/FakeMemAdapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace IpmxFpgaHalTestFile {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

namespace {

// Shorthands for building expected log entries: W(offset, value) is a write and R(offset, value)
// is a read that returned value.
constexpr auto W = FakeMemAdapter::W;
constexpr auto R = FakeMemAdapter::R;

// m_Fake is declared before m_Hal, so the fake exists before the HAL that is constructed over it.
class IpmxFpgaHalTest : public ::testing::Test {
protected:
    FakeMemAdapter m_Fake;
    IpmxFpgaHal m_Hal{m_Fake};
};

// Moves the vector into a CSlice so that a table entry can pass an inline word list to the
// buffer-writing calls.
XP::CSlice<uint32_t> Words(std::vector<uint32_t> words)
{
    return XP::CSlice<uint32_t>(std::move(words));
}

} // namespace

// Table-driven: each case calls one HAL method on a freshly cleared log and must produce exactly
// the listed accesses, in that order.
TEST_F(IpmxFpgaHalTest, RegisterSequences)
{
    struct Case {
        const char* name;
        std::function<void(IpmxFpgaHal&)> call;
        Log expected;
    };
    // Worked numbers from the timestamp rows: at 59.94 the four increments are 1501 + 1502 + 1501
    // + 1502 = 6006, and at 23.98 they are 3753 + 3 × 3754 = 15015. With no usable rate, and with
    // code 11, each register gets 1500. Some rows show inverted levels: disabling the second audio
    // output writes 1, enabling ST 2110 output writes 0, and muting writes 1 to 0x91B90 but 0 to
    // 0x91B0C.
    const std::vector<Case> cases = {
        {"timestamps at 59.94", [](IpmxFpgaHal& h) { h.SetVideoTimestampIpmxOutput(VIDEO_FRAME_RATE_59_94); },
         {W(0x910AC, 0xFFFFFFC4), W(0x910B0, 1501), W(0x910B4, 1502), W(0x910B8, 1501), W(0x910BC, 1502)}},
        {"timestamps at 23.98", [](IpmxFpgaHal& h) { h.SetVideoTimestampIpmxOutput(VIDEO_FRAME_RATE_23_98); },
         {W(0x910AC, 0xFFFFFFC4), W(0x910B0, 3753), W(0x910B4, 3754), W(0x910B8, 3754), W(0x910BC, 3754)}},
        {"timestamps without a rate", [](IpmxFpgaHal& h) { h.SetVideoTimestampIpmxOutput(VIDEO_FRAME_RATE_NONE); },
         {W(0x910AC, 0xFFFFFFC4), W(0x910B0, 1500), W(0x910B4, 1500), W(0x910B8, 1500), W(0x910BC, 1500)}},
        {"timestamps with code 11",
         [](IpmxFpgaHal& h) { h.SetVideoTimestampIpmxOutput(VIDEO_FRAME_RATE_INVALID); },
         {W(0x910AC, 0xFFFFFFC4), W(0x910B0, 1500), W(0x910B4, 1500), W(0x910B8, 1500), W(0x910BC, 1500)}},
        {"IPMX audio output is latched",
         [](IpmxFpgaHal& h) { h.SetAudioIpmxOutput(48000, 1, 0, 3, 2); },
         {W(0x91300, 1), W(0x91324, 48000), W(0x91328, 1), W(0x9132C, 0), W(0x91330, 3), W(0x91334, 2),
          W(0x91300, 0)}},
        {"IPMX audio input", [](IpmxFpgaHal& h) { h.SetAudioIpmxInput(48000, 1, 0, 2, 4800 << 9); },
         {W(0x91B14, 48000), W(0x91B18, 1), W(0x91B1C, 0), W(0x91B20, 2), W(0x9210C, 4800 << 9)}},
        {"AES67 audio input", [](IpmxFpgaHal& h) { h.SetAudioIpmxInputAes67(1, 2, 3, 4, 5, 6, 7, 8); },
         {W(0x91B04, 1), W(0x91BAC, 2), W(0x91B08, 3), W(0x91B10, 4), W(0x91B14, 5), W(0x91B18, 6),
          W(0x91B1C, 7), W(0x91B20, 8)}},
        {"volume goes to both copies", [](IpmxFpgaHal& h) { h.SetAudioIpmxOutputVolume(200); },
         {W(0x9060C, 200), W(0x908A8, 200)}},
        {"mute writes the mute register first", [](IpmxFpgaHal& h) { h.SetAudioOutputMute(true); },
         {W(0x91B90, 1), W(0x91B0C, 0)}},
        {"un-mute", [](IpmxFpgaHal& h) { h.SetAudioOutputMute(false); }, {W(0x91B90, 0), W(0x91B0C, 1)}},
        {"RTCP length", [](IpmxFpgaHal& h) { h.WriteRtcpCpuLength(4, 204); },
         {W(0x91270, 4), W(0x91284, 204), W(0x91280, 0), W(0x91280, 1), W(0x91280, 0)}},
        {"RTCP words", [](IpmxFpgaHal& h) { h.WriteRtcpCpuData(1, Words({0xA, 0xB})); },
         {W(0x91270, 1), W(0x91264, 0), W(0x91268, 0xA), W(0x91260, 0), W(0x91260, 1), W(0x91260, 0),
          W(0x91270, 1), W(0x91264, 1), W(0x91268, 0xB), W(0x91260, 0), W(0x91260, 1), W(0x91260, 0)}},
        {"empty RTCP slice writes nothing",
         [](IpmxFpgaHal& h) { h.WriteRtcpCpuData(1, XP::CSlice<uint32_t>()); }, {}},
        {"HDR words", [](IpmxFpgaHal& h) { h.WriteHdrCpuData(Words({0x87, 0x1A})); },
         {W(0x91500, 0), W(0x91514, 0), W(0x91518, 0x87), W(0x91510, 1), W(0x91510, 0), W(0x91514, 1),
          W(0x91518, 0x1A), W(0x91510, 1), W(0x91510, 0)}},
        {"empty HDR slice still resets the buffer",
         [](IpmxFpgaHal& h) { h.WriteHdrCpuData(XP::CSlice<uint32_t>()); }, {W(0x91500, 0)}},
        {"RTCP override", [](IpmxFpgaHal& h) { h.SetRtcpTxOverRide(true); }, {W(0x91278, 0xFF)}},
        {"encode payload type", [](IpmxFpgaHal& h) { h.SetVcuTxRtpPayloadType(RTP_PAYLOAD_TYPE_H265_MODE1); },
         {W(0x91634, 99)}},
        {"decode payload types", [](IpmxFpgaHal& h) { h.SetVcuRxRtpPayloadType(0x63626160); },
         {W(0x91E30, 0x63626160)}},
        {"second video input selector", [](IpmxFpgaHal& h) { h.SetVideoInputSelection(1, 7); },
         {W(0x9102C, 7)}},
        {"first video input selector", [](IpmxFpgaHal& h) { h.SetVideoInputSelection(0, 6); }, {W(0x91028, 6)}},
        {"second audio output disabled", [](IpmxFpgaHal& h) { h.SetSecondAudioOutputEnable(false); },
         {W(0x916A4, 1)}},
        {"ST 2110 audio output enabled", [](IpmxFpgaHal& h) { h.SetSt2110AudioOutputEnable(true); },
         {W(0x9131C, 0)}},
    };
    // The log is cleared before each case, so one case's accesses never leak into the next case's
    // comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Fake.ClearLog();
        c.call(m_Hal);
        EXPECT_EQ(m_Fake.Log(), c.expected);
        // The single-hold check is skipped for cases with no access or with one access. The empty
        // RTCP case, for example, logs nothing at all.
        if (c.expected.size() > 1) {
            EXPECT_TRUE(m_Fake.AllInOneHold());
        }
    }
}

TEST_F(IpmxFpgaHalTest, TimestampIncrementsAddUpToFourFramePeriods)
{
    // Four frame periods of the 90 kHz clock: 360000 * denominator / numerator.
    const std::vector<std::pair<VideoFrameRate_e, uint32_t>> rates = {
        {VIDEO_FRAME_RATE_23_98, 15015}, {VIDEO_FRAME_RATE_24, 15000}, {VIDEO_FRAME_RATE_25, 14400},
        {VIDEO_FRAME_RATE_29_97, 12012}, {VIDEO_FRAME_RATE_30, 12000}, {VIDEO_FRAME_RATE_50, 7200},
        {VIDEO_FRAME_RATE_59_94, 6006},  {VIDEO_FRAME_RATE_60, 6000},  {VIDEO_FRAME_RATE_100, 3600},
        {VIDEO_FRAME_RATE_120, 3000},
    };
    // For each rate, the four increment registers are read back from the fake's stored values
    // rather than from the log.
    for (auto [rate, period] : rates) {
        SCOPED_TRACE(rate);
        m_Fake.ClearLog();
        m_Hal.SetVideoTimestampIpmxOutput(rate);
        uint32_t sum = 0;
        // Covers the four consecutive registers 0x910B0, 0x910B4, 0x910B8 and 0x910BC. At 25 fps
        // they must add up to 360000 × 1 / 25 = 14400.
        for (uint32_t offset = 0x910B0; offset <= 0x910BC; offset += 4) {
            sum += m_Fake.Peek(offset);
        }
        EXPECT_EQ(sum, period);
    }
}

// Each word takes one full pass of six writes (select, index, data, then a 0/1/0 strobe), with no
// batching, however long the packet is.
TEST_F(IpmxFpgaHalTest, LongRtcpPacketMakesOnePassPerWord)
{
    // Distinct values 0x1000 + i let the check tell one word's data write apart from another's.
    std::vector<uint32_t> words(51);
    for (uint32_t i = 0; i < words.size(); ++i) {
        words[i] = 0x1000 + i;
    }
    m_Hal.WriteRtcpCpuData(5, Words(words));
    const Log log = m_Fake.Log();
    // 51 words × 6 writes = 306 log entries.
    ASSERT_EQ(log.size(), 51u * 6u);
    // The last pass starts at entry 50 × 6 = 300. Entry 301 is its index write, which carries the
    // plain index 50, and entry 302 carries word 50's data.
    EXPECT_EQ(log[50 * 6 + 1], W(0x91264, 50));
    EXPECT_EQ(log[50 * 6 + 2], W(0x91268, 0x1000 + 50));
    EXPECT_TRUE(m_Fake.AllInOneHold());
}

TEST_F(IpmxFpgaHalTest, ReadingTheBuffers)
{
    // The fake answers a buffer read with 0x100 plus the selected word index.
    m_Fake.OnRead(0x92128, [this](uint32_t) { return 0x100 + m_Fake.Peek(0x92124); });
    // Each hook reads the current index register at the moment of the read, so a returned value
    // proves which index had been written just before.
    m_Fake.OnRead(0x91D14, [this](uint32_t) { return 0x200 + m_Fake.Peek(0x91D10); });

    // A three-word destination, so the HAL reads exactly three words.
    XP::CSlice<uint32_t> rtcp(3);
    m_Hal.ReadRtcpCpuData(2, rtcp);
    EXPECT_EQ(rtcp.ToVector(), (std::vector<uint32_t>{0x100, 0x101, 0x102}));
    // The RTCP buffer is selected once with 2, then each word gets an index write followed by a
    // data read.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x92120, 2), W(0x92124, 0), R(0x92128, 0x100), W(0x92124, 1),
                                 R(0x92128, 0x101), W(0x92124, 2), R(0x92128, 0x102)}));
    EXPECT_TRUE(m_Fake.AllInOneHold());

    m_Fake.ClearLog();
    XP::CSlice<uint32_t> hdr(5);
    // The HDR read takes its length from the five-word slice.
    m_Hal.ReadHdrCpuData(hdr);
    EXPECT_EQ(hdr.ToVector(), (std::vector<uint32_t>{0x203, 0x204, 0x205, 0x206, 0x207}));
    // The HDR indices run from 3 to 7, not from 0, which is why the values read come out as 0x203
    // to 0x207.
    EXPECT_EQ(m_Fake.WritesTo(0x91D10), (std::vector<uint32_t>{3, 4, 5, 6, 7}));
    EXPECT_TRUE(m_Fake.AllInOneHold());
}

// 0x920F8 acts as the receive status. Status 1 counts as valid, and status 2 makes the clock call
// return 0.
TEST_F(IpmxFpgaHalTest, RtcpReceiveState)
{
    // The raw clock register holds four times the reported clock: 4 × 37125000 reads back as
    // 37125000.
    m_Fake.Poke(0x920F4, 4 * 37125000);
    m_Fake.Poke(0x920F8, 2);
    // With status 2, the call selects entry 0 through 0x920D4, reads the status and stops without
    // reading 0x920F4.
    EXPECT_EQ(m_Hal.GetRtcpVideoClock(), 0u);
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x920D4, 0), R(0x920F8, 2)})); // the clock is not read
    EXPECT_FALSE(m_Hal.IsRtcpRcvValid(3));

    // Switching the status to 1 makes the same stored clock value readable.
    m_Fake.Poke(0x920F8, 1);
    m_Fake.ClearLog();
    EXPECT_EQ(m_Hal.GetRtcpVideoClock(), 37125000u);
    EXPECT_TRUE(m_Fake.AllInOneHold());
    m_Fake.ClearLog();
    EXPECT_TRUE(m_Hal.IsRtcpRcvValid(3));
    // IsRtcpRcvValid writes its argument (3) to the same selector that GetRtcpVideoClock sets to
    // 0, then reads the status.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x920D4, 3), R(0x920F8, 1)}));
}

TEST_F(IpmxFpgaHalTest, Measurements)
{
    // 0x1000 has only bit 12 set. The HAL reports it as state 0 and as outputCount 0x40000, which
    // is 0x1000 shifted left by 6.
    m_Fake.Poke(0x91670, 0x1000);
    // Both fields start at 7, so the results prove that the call overwrites them.
    IpmxFpgaHal::EncoderStatus_t status{7, 7};
    m_Hal.GetVcuEncoderStatus(status);
    EXPECT_EQ(status.state, 0u);
    EXPECT_EQ(status.outputCount, 0x40000u);

    // The video clock is scaled by 4: 37125000 × 4 = 148500000. The audio sample rate below comes
    // back unscaled.
    m_Fake.Poke(0x91080, 37125000);
    EXPECT_EQ(m_Hal.GetVideoTxClock(), 148500000u);
    m_Fake.Poke(0x91360, 48000);
    EXPECT_EQ(m_Hal.GetAudioTxSampleRate(), 48000u);

    struct Case {
        uint8_t second;
        uint32_t first;
        uint32_t secondValue;
        uint32_t expected;
    };
    // Argument 0 follows 0x91B30 and ignores 0x91EB0, while 1 and 2 follow 0x91EB0 and ignore
    // 0x91B30. A register value of 0 gives mode 3, and 1 or 0xFF gives mode 2.
    for (const Case& c : {Case{0, 0, 5, 3}, Case{0, 1, 0, 2}, Case{1, 5, 0, 3}, Case{2, 0, 0xFF, 2}}) {
        m_Fake.Poke(0x91B30, c.first);
        m_Fake.Poke(0x91EB0, c.secondValue);
        EXPECT_EQ(m_Hal.GetAudioMode(c.second), c.expected);
    }
}

TEST_F(IpmxFpgaHalTest, ReadModifyWriteKeepsTheOtherBits)
{
    // Output 1 is bit 1 of 0x9A144 and output 0 is bit 0. Clearing bit 1 of 0x3 leaves 0x1, and
    // clearing bit 0 of 0x3 leaves 0x2.
    m_Fake.Poke(0x9A144, 0x3);
    m_Hal.SetVideoOutputEnable(1, false);
    EXPECT_EQ(m_Fake.Peek(0x9A144), 0x1u);
    m_Hal.SetVideoOutputEnable(1, true);
    EXPECT_EQ(m_Fake.Peek(0x9A144), 0x3u);
    EXPECT_FALSE(m_Fake.AllInOneHold()); // two calls, two holds
    m_Fake.ClearLog();
    m_Hal.SetVideoOutputEnable(0, false);
    // A read of the whole register, then one write with only the addressed bit changed.
    EXPECT_EQ(m_Fake.Log(), (Log{R(0x9A144, 0x3), W(0x9A144, 0x2)}));
    EXPECT_TRUE(m_Fake.AllInOneHold());
    // Index 40 leaves the register as it was.
    m_Hal.SetVideoOutputEnable(40, true); // no such output: unchanged
    EXPECT_EQ(m_Fake.Peek(0x9A144), 0x2u);

    // The second audio output mute is bit 0 of 0x908AC. Setting and clearing it keeps the upper
    // bits 0xF0.
    m_Fake.Poke(0x908AC, 0xF0);
    m_Hal.SetSecondAudioOutputMute(true);
    EXPECT_EQ(m_Fake.Peek(0x908AC), 0xF1u);
    m_Hal.SetSecondAudioOutputMute(false);
    EXPECT_EQ(m_Fake.Peek(0x908AC), 0xF0u);
}

TEST_F(IpmxFpgaHalTest, VideoParameterBlocks)
{
    // 1920 x 1080 at 60 under CTA-861 with a real pixel format.
    IpmxCommon::VideoTimingInfo_t timing = IpmxCommon::GetVideoTimingInfo(DISPLAY_TYPE_1920x1080P_6000,
                                                                          VIDEO_TIMING_STD_CTA861);
    // A nonzero pixel format makes the first register's value distinguishable from the zero
    // registers in the block.
    timing.pixelFormat = 0x81;
    // Ten registers at 0x91E50 to 0x91E74. Paired fields share one register, with the low
    // half-word holding the first value and bits 16 and up holding the second, as in 1080 | 1125
    // << 16.
    const Log expected1080 = {W(0x91E50, 0x81), W(0x91E54, 0),
                              W(0x91E58, 1080 | 1125 << 16), W(0x91E5C, timing.hSyncStart | timing.hSyncEnd << 16),
                              W(0x91E60, timing.vSyncStart | timing.vSyncEnd << 16), W(0x91E64, 0),
                              W(0x91E68, 1 | 280 << 16), W(0x91E6C, timing.vBlankStart | timing.vBlankEnd << 16),
                              W(0x91E70, 0), W(0x91E74, 1920 | 2200 << 16)};
    m_Hal.SetVcuVideoParamRegister(timing);
    EXPECT_EQ(m_Fake.Log(), expected1080);
    EXPECT_TRUE(m_Fake.AllInOneHold());

    // Every field lands in its own half-word, the JPEG XS block at its own base.
    const IpmxCommon::VideoTimingInfo_t fields{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    m_Fake.ClearLog();
    // This block starts at 0x91A50, 0x400 below the VCU block at 0x91E50, and uses the same
    // ten-register layout.
    m_Hal.SetJpegVideoParamRegister(fields);
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x91A50, 1), W(0x91A54, 2), W(0x91A58, 4 | 3 << 16), W(0x91A5C, 7 | 8 << 16),
                                 W(0x91A60, 9 | 10 << 16), W(0x91A64, 11 | 12 << 16), W(0x91A68, 13 | 14 << 16),
                                 W(0x91A6C, 15 | 16 << 16), W(0x91A70, 17 | 18 << 16),
                                 W(0x91A74, 6 | 5 << 16)}));
}

} // namespace IpmxFpgaHalTestFile
