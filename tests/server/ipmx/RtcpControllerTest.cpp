/*
 * Drives RtcpController through a fixture that owns the parameter server, a manual clock, the
 * shared schedule and one fake memory adapter. FakeRtcpBuffers and IpmxFpgaHal both sit on that
 * adapter, so what the controller writes through the HAL is read back as report words and lengths.
 * Start fixes the unit mode and logic image before building a controller, then subscribes the
 * Listener, which records both notifications as text. Run advances virtual time and drains the
 * schedule, which is where reports are committed and receivers poll. Written then names the
 * channels that got a report since the last ClearReports, and tests that need a fresh controller
 * clear m_Controllers and call Start again.
 */
#include "ipmx/RtcpController.h"

// Covers the RTCP controller on a parameter server, the recording register window read back
// through FakeRtcpBuffers and virtual time: the four reports and lengths at a transmitter's
// start, which source changes rewrite which reports and which are ignored, the receiver's poll
// (active source, AV groups, valid flags, the audio mode, the notifications), changes stored on
// another thread while commits run, release, and a transmitter and a receiver on one
// looped-back window.
#include "hal/IpmxFpgaHal.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/FakeRtcpBuffers.h"
#include "support/LogCapture.h"
#include "support/UnitSetup.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace RtcpControllerTestFile {

namespace {

// Word addresses in the fake memory. The tests read back what was written to TX_OVERRIDE, poke the
// two audio mode registers before a receiver starts, and count reads of RX_WORD to tell whether a
// receiver polled at all.
constexpr uint32_t TX_OVERRIDE = 0x91278;
constexpr uint32_t AUDIO_MODE_FIRST = 0x91B30;
constexpr uint32_t AUDIO_MODE_SECOND = 0x91EB0;
constexpr uint32_t RX_WORD = 0x92128;

// Calls of the two notifications, as text.
struct Listener {
    // Each entry is format/timing/clock in decimal, kept in call order, so a test can compare
    // whole sequences of calls.
    std::vector<std::string> status;
    std::vector<std::string> rcv;
    void OnStatus(DisplayType_e format, VideoTimingStandard_e timing, unsigned int clock)
    {
        status.push_back(std::to_string(format) + "/" + std::to_string(timing) + "/" + std::to_string(clock));
    }
    void OnRcv(bool audioValid, unsigned int audioGroup, bool videoValid, unsigned int videoGroup)
    {
        // One letter per stream, upper case when valid and lower case when not, each followed by
        // its group; "a0V1" is invalid audio in group 0 and valid video in group 1.
        rcv.push_back(std::string(audioValid ? "A" : "a") + std::to_string(audioGroup) + (videoValid ? "V" : "v") +
                      std::to_string(videoGroup));
    }
};

// A received video report: size, rate fraction, bits per component and raster totals; 4:2:2,
// BT.709.
std::vector<uint32_t> VideoReport(uint32_t width, uint32_t height, uint32_t num, uint32_t den, uint32_t bits,
                                  uint32_t hTotal, uint32_t vTotal)
{
    // Fifty-one words, the size of a transmitted video report, whose length register gets 51 × 4 =
    // 204; words not set here stay 0.
    std::vector<uint32_t> w(51, 0);
    w[29] = 0x59436243u; // "YCbCr-4:2:2"
    w[30] = 0x722D343Au;
    w[31] = 0x323A3200u;
    // Bits per component go in the top byte over fixed lower bytes, so 10 bits gives 0x0A800101.
    w[33] = 0x00800101u | bits << 24;
    w[37] = 0x42543730u; // "BT709"
    w[38] = 0x39000000u;
    // Width goes in the upper half and height in the lower, so 1920 × 1080 is 0x07800438.
    w[46] = width << 16 | height;
    // The denominator takes the low 10 bits, so it must stay below 1024 (1001 fits) or it spills
    // into the numerator.
    w[47] = num << 10 | den;
    w[50] = hTotal << 16 | vTotal;
    return w;
}

std::vector<uint32_t> AudioReport(unsigned group, uint32_t rateHz, uint32_t channels, uint32_t codecWord = 0)
{
    // Group 0 gets 37 words and group 1 gets 38, the sizes behind the lengths 148 and 152; only
    // the longer form has word 37 for the codec word.
    std::vector<uint32_t> w(group == 0 ? 37 : 38, 0);
    w[29] = rateHz;
    // Depth 24 goes in the top byte and the channel count in the next, so 8 channels reads back as
    // word 30 >> 16 & 0xFF == 8.
    w[30] = 24u << 24 | channels << 16 | 125u;
    w[32] = 4;
    if (group == 1) {
        w[37] = codecWord;
    }
    return w;
}

class RtcpControllerTest : public ::testing::Test {
protected:
    // Both the buffers and the HAL wrap m_Mem, which is declared before them and so is already
    // built; sharing it lets report words written through the HAL show up in FakeRtcpBuffers.
    RtcpControllerTest() : m_Rtcp(m_Mem), m_Hal(m_Mem) {}
    // Controllers are released first, while the schedule, HAL and listener they refer to still
    // exist.
    ~RtcpControllerTest() override { m_Controllers.clear(); }

    // Stores a value through the engine; registered sinks, such as a running controller's, hear
    // it, which the channel layout test relies on.
    void Set(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, inst, value);
    }
    // Whatever the constructor reads must be set before this call; the pair ("2", "tx") gives a
    // transmitter and ("1", "rx") a receiver.
    RtcpController& Start(const std::string& mode, const std::string& link)
    {
        Set("unitMode", ".0", mode);
        TestSupport::LinkLogicImage(m_Csf.Root(), link);
        m_Controllers.push_back(std::make_unique<RtcpController>(m_Csf.Server(), m_Schedule, m_Hal));
        RtcpController& controller = *m_Controllers.back();
        // Both notifications are subscribed before any Run, so every poll the schedule executes is
        // recorded.
        controller.SubscribeRtcpStatus(RtcpController::RtcpStatusFunctor_t(&m_Listener, &Listener::OnStatus));
        controller.SubscribeRtcpRcv(RtcpController::RtcpRcvFunctor_t(&m_Listener, &Listener::OnRcv));
        return controller;
    }
    void Run(uint64_t ms = 0)
    {
        // Advancing the manual clock first makes tasks due within ms milliseconds runnable; with
        // 0, only tasks already due run.
        XP::CClock::Advance(ms);
        // Draining until RunDue reports nothing lets tasks posted by other tasks run within the
        // same call.
        while (m_Schedule.RunDue() > 0) {
        }
    }
    // Reads instance .1, where a receiver publishes what it decoded.
    std::string Get(const std::string& name) { return m_Csf.Get(name, ".1"); }
    // Channels whose report was written since the last ClearReports.
    std::set<uint32_t> Written()
    {
        std::set<uint32_t> channels;
        // All six channels are checked, so a write to 2 or 5, which no test expects, would show up
        // too.
        for (uint32_t channel = 0; channel < 6; ++channel) {
            if (!m_Rtcp.Reports(channel).empty()) {
                channels.insert(channel);
            }
        }
        return channels;
    }
    void Receiver(uint32_t ipGroup, uint32_t audioIpGroup)
    {
        // Source 3 is what makes the receiver poll; with 1, the receiver test sees no reads at
        // all.
        Set("inputselectionActiveSrc", ".0", "3");
        Set("inputselectionIpGroup", ".0", std::to_string(ipGroup));
        Set("inputselectionAudioIpGroup", ".0", std::to_string(audioIpGroup));
        Start("1", "rx");
    }

    TestSupport::CsfFixture m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"shared"};
    TestSupport::FakeMemAdapter m_Mem;
    TestSupport::FakeRtcpBuffers m_Rtcp;
    IpmxFpgaHal m_Hal;
    Listener m_Listener;
    std::vector<std::unique_ptr<RtcpController>> m_Controllers;
};

TEST_F(RtcpControllerTest, TransmitterWritesTheFourReportsOnceAtStartAfterTheirLengths)
{
    Start("2", "tx");
    // Starting the transmitter writes 0 to TX_OVERRIDE exactly once, before any Run.
    EXPECT_EQ(m_Mem.WritesTo(TX_OVERRIDE), std::vector<uint32_t>{0});
    // Lengths are set at once, in channel order 0, 1, 3, 4; each is four times the word count of
    // its report below, e.g. 152 = 38 × 4.
    EXPECT_EQ(m_Rtcp.LengthOrder(), (std::vector<uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(m_Rtcp.Length(0), 204u);
    EXPECT_EQ(m_Rtcp.Length(1), 148u);
    EXPECT_EQ(m_Rtcp.Length(3), 204u);
    EXPECT_EQ(m_Rtcp.Length(4), 152u);
    EXPECT_TRUE(Written().empty()); // the reports wait for the shared schedule
    Run();
    EXPECT_EQ(Written(), (std::set<uint32_t>{0, 1, 3, 4}));
    const std::vector<std::pair<uint32_t, size_t>> sizes = {{0, 51}, {1, 37}, {3, 51}, {4, 38}};
    for (const auto& [channel, size] : sizes) {
        ASSERT_EQ(m_Rtcp.Reports(channel).size(), 1u) << channel;
        EXPECT_EQ(m_Rtcp.Reports(channel)[0].size(), size) << channel;
        // Word 8's top byte is the counter, and a first report carries 1.
        EXPECT_EQ(m_Rtcp.Reports(channel)[0][8], 0x01000000u) << channel;
    }
    // A steady transmitter writes nothing more.
    m_Rtcp.ClearReports();
    // A full second of virtual time adds no report, so reports are written only at start and on
    // changes.
    Run(1000);
    EXPECT_TRUE(Written().empty());
}

TEST_F(RtcpControllerTest, EachSourceChangeRewritesItsReportsAndIgnoredValuesPostNothing)
{
    // These are the values each controller reads at start; a case that repeats one of them (format
    // 41 on .1) shows how an unchanged value is handled.
    Set("hdrStatus", ".0", "2");
    Set("videoencodeOutputFormat", ".1", "41");
    Set("hdmiinputVideoColorimetry", ".1", "3");
    Set("inputselectionAudioSampleRate", ".0", "3");
    Set("inputselectionAudioSourceType", ".0", "3");
    // written lists the channels rewritten after the change; posted says whether HandleEvent left
    // a task on the schedule, which can be true even when the commit then writes nothing.
    const struct {
        const char* label;
        const char* inst;
        const char* value;
        std::set<uint32_t> written;
        bool posted;
    } cases[] = {
        {"videoencodeOutputFormat", ".3", "37", {}, false},
        {"videoencodeOutputFormat", ".0", "37", {}, false},
        {"videoencodeOutputFormat", ".2", "37", {3}, true},
        {"videoencodeOutputFormat", ".1", "41", {}, true}, // taken, unchanged: the commit finds no flag
        {"videoencodeOutputFormat", ".1", "0", {}, false},
        {"videoencodeOutputTimingStandard", ".2", "5", {3}, true},
        {"videoencodeOutputMeasuredClock", ".1", "148500000", {0}, true},
        {"hdmiinputVideoColorimetry", ".1", "0", {}, false},
        {"hdmiinputVideoColorimetry", ".1", "false", {}, false},
        {"hdmiinputVideoColorimetry", ".1", "abc", {}, false},
        {"hdmiinputVideoColorimetry", ".1", "10", {0, 3}, true},
        {"hdrStatus", ".0", "2", {0, 3}, true}, // its present value still rewrites both
        {"hdrStatus", ".0", "FALSE", {}, false},
        {"ptpRefClock", ".1", "ptp=IEEE1588-2008:00-00-00-FF-FE-00-00-01:0", {0, 1, 3, 4}, true},
        {"inputselectionAudioChannelNumber", ".0", "6", {1, 4}, true},
        {"inputselectionAudioSampleRate", ".0", "false", {}, false},
        {"inputselectionAudioSampleRate", ".0", "TRUE", {1, 4}, true},
        {"st2110outputaudioPacketInterval", ".1", "2", {1, 4}, true},
        {"audioencodeOutputCodecType", ".1", "2", {1, 4}, true},
        {"inputselectionAudioSourceType", ".0", "abc", {1, 4}, true}, // not a strict one: 0 is stored
        {"outputState", ".0", "1", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + c.inst + "=" + c.value);
        // Each case gets a new controller built from the values set above, so earlier cases leave
        // no stored values or counters behind.
        m_Controllers.clear();
        Start("2", "tx");
        Run();
        m_Rtcp.ClearReports();
        // HandleEvent is called directly with an empty old value; the instance picks the report,
        // with .1 going to channel 0 and .2 to channel 3, while .0 and .3 are dropped without
        // posting.
        m_Controllers.back()->HandleEvent(c.label, c.inst, "", c.value, CSF::CParam(c.value));
        // This is checked before Run, while a posted commit is still pending.
        EXPECT_EQ(m_Schedule.PendingCount() > 0, c.posted);
        Run();
        EXPECT_EQ(Written(), c.written);
    }
}

TEST_F(RtcpControllerTest, UnsupportedInstanceIsLoggedAndChangesNothing)
{
    TestSupport::LogCapture log("sw.rtcpController");
    Set("videoencodeOutputColorDepth", ".1", "2");
    Set("videoencodeOutputColorDepth", ".2", "2");
    Start("2", "tx");
    Run();
    m_Rtcp.ClearReports();
    // Instance .3 names neither of the two video groups, so the only result is the log line.
    m_Controllers.back()->HandleEvent("videoencodeOutputColorDepth", ".3", "", "1", CSF::CParam("1"));
    Run();
    EXPECT_TRUE(log.Contains("inst .3 unsupport"));
    // GetSettings(0) follows instance .1 and GetSettings(1) follows instance .2; both keep the 2
    // set before start.
    EXPECT_EQ(m_Controllers.back()->GetSettings(0).colorDepth, 2u);
    EXPECT_EQ(m_Controllers.back()->GetSettings(1).colorDepth, 2u);
    EXPECT_TRUE(Written().empty());
}

TEST_F(RtcpControllerTest, ChangesThatLeaveTheMediaBlockAloneRewriteItWithCounterOne)
{
    Set("hdmiinputVideoColorimetry", ".1", "3");
    Start("2", "tx");
    Run();
    m_Rtcp.ClearReports();
    // Colorimetry 1 is sent as BT709 like 3: a new value, the same block.
    m_Controllers.back()->HandleEvent("hdmiinputVideoColorimetry", ".1", "3", "true", CSF::CParam("true"));
    // Colorimetry rewrites channels 0 and 3 and the channel number rewrites 1 and 4, so one Run
    // after both yields exactly one report on each of the four.
    m_Controllers.back()->HandleEvent("inputselectionAudioChannelNumber", ".0", "2", "8", CSF::CParam("8"));
    Run();
    // The text true is stored as colorimetry 1.
    EXPECT_EQ(m_Controllers.back()->GetSettings(0).colorimetry, 1u);
    for (uint32_t channel : {0u, 1u, 3u, 4u}) {
        ASSERT_EQ(m_Rtcp.Reports(channel).size(), 1u) << channel;
        // The counter stays 1 because the bytes sent match the first report.
        EXPECT_EQ(m_Rtcp.Reports(channel)[0][8], 0x01000000u) << channel;
    }
    EXPECT_EQ(m_Rtcp.Reports(1)[0][30] >> 16 & 0xFF, 2u); // the channel number is not sent
}

TEST_F(RtcpControllerTest, ChannelLayoutChangesTheChannelCountAndOrderText)
{
    Start("2", "tx");
    Run();
    Set("inputselectionAudioChannelLayout", ".0", "19"); // through the registered sink
    Run();
    for (uint32_t channel : {1u, 4u}) {
        const std::vector<uint32_t> w = m_Rtcp.Words(channel);
        // Layout 19 puts eight channels into word 30 although no channel number was set.
        EXPECT_EQ(w[30] >> 16 & 0xFF, 8u) << channel;
        // Words 33 to 36 hold the channel order text.
        EXPECT_EQ(RtcpController::GetTranslateHexBufferToString(w.data() + 33, 4), "SMPTE2110.(U08)") << channel;
        // The counter reaches 2 because this block differs from the one sent at start.
        EXPECT_EQ(w[8], 0x02000000u) << channel;
    }
}

TEST_F(RtcpControllerTest, EmptyPtpReferenceSendsLocalMacInAllFourReports)
{
    Set("networkadapterIndex", ".1", "0");
    Set("networkadapterMacAddress", ".1", "02:00:00:00:00:01");
    // The reference is set before start, so the later empty value is a change.
    Set("ptpRefClock", ".1", "ptp=IEEE1588-2008:00-00-00-FF-FE-00-00-01:0");
    Start("2", "tx");
    Run();
    m_Rtcp.ClearReports();
    // An empty reference falls back to the MAC of adapter index 0 written with dashes, so
    // 02:00:00:00:00:01 becomes 02-00-00-00-00-01.
    Set("ptpRefClock", ".1", "");
    Run();
    for (uint32_t channel : {0u, 1u, 3u, 4u}) {
        const std::vector<uint32_t> w = m_Rtcp.Words(channel);
        // Words 9 to 24 hold the reference text in all four reports.
        EXPECT_EQ(RtcpController::GetTranslateHexBufferToString(w.data() + 9, 16), "localmac=02-00-00-00-00-01");
    }
    EXPECT_EQ(Written(), (std::set<uint32_t>{0, 1, 3, 4}));
}

TEST_F(RtcpControllerTest, ReceiverWithAnotherActiveSourceReadsPublishesAndNotifiesNothing)
{
    Set("inputselectionActiveSrc", ".0", "1");
    Start("1", "rx");
    m_Rtcp.SetReceived(0, VideoReport(1920, 1080, 60000, 1001, 10, 2200, 1125));
    m_Rtcp.SetValid(0, true);
    Run(1000);
    // No read of RX_WORD means the receiver never polled while source 1 was active.
    EXPECT_EQ(m_Mem.ReadCount(RX_WORD), 0u);
    EXPECT_EQ(Get("videodecodeNativeFormat"), "");
    EXPECT_TRUE(m_Listener.status.empty());
    EXPECT_TRUE(m_Listener.rcv.empty());
    EXPECT_TRUE(Written().empty()); // a receiver writes no report, only the lengths
    EXPECT_EQ(m_Rtcp.LengthOrder(), (std::vector<uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(m_Rtcp.Length(4), 152u);
    // Only a transmitter writes TX_OVERRIDE.
    EXPECT_TRUE(m_Mem.WritesTo(TX_OVERRIDE).empty());
}

TEST_F(RtcpControllerTest, ReceiverOnIpGroupTwoTakesVideoFromChannelThreeAndPublishesOnInstanceOne)
{
    Receiver(2, 1);
    // Different reports on channels 0 and 3 show which one IP group 2 picks: channel 3's 1080p25
    // report is what publishes format 37.
    m_Rtcp.SetReceived(0, VideoReport(1280, 720, 60, 1, 8, 1650, 750));
    m_Rtcp.SetReceived(3, VideoReport(1920, 1080, 25, 1, 10, 2640, 1125));
    m_Rtcp.SetValid(0, true);
    m_Rtcp.SetValid(3, true);
    m_Rtcp.SetVideoClock(0, 148500);
    Run(100);
    EXPECT_EQ(Get("videodecodeNativeFormat"), "37");
    EXPECT_EQ(Get("videodecodeNativeTimingStandard"), "1");
    EXPECT_EQ(Get("videodecodeNativeChromaFormat"), "3");
    EXPECT_EQ(Get("videodecodeNativeColorDepth"), "2");
    EXPECT_EQ(Get("videodecodeNativeColorimetry"), "3");
    // Instance .2 stays empty, because results are published only on .1.
    EXPECT_EQ(m_Csf.Get("videodecodeNativeFormat", ".2"), "");
    // The logic's video clock comes from channel 0 whichever group is shown.
    EXPECT_EQ(m_Listener.status, std::vector<std::string>{"37/1/148500"});
    // Audio IP group 1 maps to group 0, and with no audio report set it shows as a0, while channel
    // 3's video shows as V1.
    EXPECT_EQ(m_Listener.rcv, std::vector<std::string>{"a0V1"});
    // Four polls a 400 ms; an unsubscribed listener hears no more.
    m_Controllers.back()->UnSubscribeRtcpStatus(RtcpController::RtcpStatusFunctor_t(&m_Listener, &Listener::OnStatus));
    Run(400);
    EXPECT_EQ(m_Listener.status.size(), 1u);
    // Five in all: one from the Run(100) above and four from this Run(400), one poll each 100 ms.
    EXPECT_EQ(m_Listener.rcv.size(), 5u);
}

TEST_F(RtcpControllerTest, ReceiverWithInvalidAudioPublishesNoAudioAndStillNotifiesFalse)
{
    Receiver(1, 1);
    m_Rtcp.SetReceived(0, VideoReport(1920, 1080, 60000, 1001, 10, 2200, 1125));
    m_Rtcp.SetReceived(1, AudioReport(0, 96000, 8));
    m_Rtcp.SetValid(0, true);
    // Audio is marked invalid while its report is present.
    m_Rtcp.SetValid(1, false);
    Run(100);
    EXPECT_EQ(Get("videodecodeNativeFormat"), "41");
    for (const char* name : {"st2110inputaudioSampleRate", "st2110inputaudioBitDepth", "st2110inputaudioMode",
                             "audiodecodeNativeSourceType", "audiodecodeNativeCodecType"}) {
        // Invalid audio leaves every audio field unpublished, even with a full report in channel
        // 1.
        EXPECT_EQ(Get(name), "") << name;
    }
    // Audio is reported invalid and video valid, both in group 0.
    EXPECT_EQ(m_Listener.rcv, std::vector<std::string>{"a0V0"});
    // Both invalid: nothing published, both notifications with what was last decoded.
    m_Rtcp.SetValid(0, false);
    Run(100);
    EXPECT_EQ(m_Listener.rcv.back(), "a0v0");
    // The clock is 0 because no video clock was set for channel 0.
    EXPECT_EQ(m_Listener.status.back(), "41/1/0");
}

TEST_F(RtcpControllerTest, ReceivedAudioModeFollowsTheLogicTheChannelsAndTheCompressedCodec)
{
    const struct {
        uint32_t audioIpGroup;
        uint32_t modeRegister; // 0: the logic reports mode 3, else 2
        uint32_t channels;
        uint32_t codecWord; // group 1's
        const char* mode;
    } cases[] = {
        {1, 1, 8, 0, "4"},    {1, 1, 2, 0, "2"},    {1, 0, 8, 0, "5"},    {1, 0, 2, 0, "3"},
        {2, 1, 8, 0x22, "5"}, {2, 1, 2, 0x22, "3"}, {2, 1, 2, 0x01, "2"}, {2, 0, 6, 0x01, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.audioIpGroup) + " " + std::to_string(c.modeRegister) + " " +
                     std::to_string(c.channels) + " " + std::to_string(c.codecWord));
        m_Controllers.clear();
        // Audio IP group 1 is group 0, on channel 1 with AUDIO_MODE_FIRST; group 2 is group 1, on
        // channel 4 with AUDIO_MODE_SECOND.
        const uint32_t group = c.audioIpGroup == 1 ? 0 : 1;
        // The register and the reports are staged before Receiver starts the controller, so the
        // first poll at 100 ms sees them.
        m_Mem.Poke(group == 0 ? AUDIO_MODE_FIRST : AUDIO_MODE_SECOND, c.modeRegister);
        m_Rtcp.SetReceived(1, AudioReport(0, 48000, c.channels));
        m_Rtcp.SetReceived(4, AudioReport(1, 48000, c.channels, c.codecWord));
        m_Rtcp.SetValid(group == 0 ? 1 : 4, true);
        Receiver(1, c.audioIpGroup);
        Run(100);
        // Per the table, a mode register of 0, or on group 1 the codec word 0x22, gives 3 for two
        // channels and 5 for more; otherwise two channels give 2 and eight give 4. For example,
        // {2, 1, 2, 0x22} gives 3.
        EXPECT_EQ(Get("st2110inputaudioMode"), c.mode);
        EXPECT_EQ(Get("audiodecodeNativeSourceType"), c.mode);
        EXPECT_EQ(Get("st2110inputaudioChannelNumber"), std::to_string(c.channels));
        // Group 1 publishes the codec word's low four bits (0x22 gives 2); group 0 has no codec
        // word and publishes 0.
        EXPECT_EQ(Get("audiodecodeNativeCodecType"), group == 0 ? "0" : std::to_string(c.codecWord & 0xF));
    }
}

TEST_F(RtcpControllerTest, ReceiverPublishesWhatTheTransmitterSentOnOneLoopedBackWindow)
{
    // Loop-back makes every report the transmitter writes readable as received data on the same
    // channel.
    m_Rtcp.LoopBack(true);
    Start("2", "tx");
    Run();
    // These changes come after the first Run, so the reports read back are the rewritten ones.
    Set("videoencodeOutputFormat", ".1", "41");
    Set("videoencodeOutputTimingStandard", ".1", "1");
    Set("videoencodeOutputChromaFormat", ".1", "4");
    Set("videoencodeOutputColorDepth", ".1", "1");
    Set("hdmiinputVideoColorimetry", ".1", "10");
    Set("inputselectionAudioSampleRate", ".0", "5");
    Set("inputselectionAudioChannelLayout", ".0", "19");
    Set("st2110outputaudioPacketInterval", ".1", "2");
    Run();
    // A second controller, a receiver, joins the same fixture while the transmitter stays alive.
    Receiver(1, 1);
    Run(100);
    // Most values come back as set; layout 19 also yields 8 channels, and with them mode 5.
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"videodecodeNativeFormat", "41"},      {"videodecodeNativeTimingStandard", "1"},
        {"videodecodeNativeChromaFormat", "4"}, {"videodecodeNativeColorDepth", "1"},
        {"videodecodeNativeColorimetry", "10"}, {"st2110inputaudioSampleRate", "5"},
        {"st2110inputaudioBitDepth", "3"},      {"st2110inputaudioPacketInterval", "2"},
        {"st2110inputaudioChannelNumber", "8"}, {"st2110inputaudioChannelLayout", "19"},
        {"st2110inputaudioMode", "5"},          {"audiodecodeNativeCodecType", "0"},
        {"audiodecodeNativeProfile", "1"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(Get(name), value) << name;
    }
    // Audio and video are both valid, both in group 0.
    EXPECT_EQ(m_Listener.rcv.back(), "A0V0");
}

TEST_F(RtcpControllerTest, ReferenceTextsStoredOnAnotherThreadReachTheReportsWhole)
{
    // The parameter server delivers changes on its own threads while the shared schedule
    // commits: every report must carry one of the texts as written, never a torn one.
    const std::string texts[] = {"ptp=IEEE1588-2008:08-00-11-FF-FE-21-E1-B0:127", "ptp=short:0"};
    Set("ptpRefClock", ".1", texts[0]);
    RtcpController& controller = Start("2", "tx");
    std::atomic<bool> done{false};
    // Two thousand changes alternate between the two texts while the main thread keeps running the
    // schedule.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            const std::string& text = texts[i % 2];
            controller.HandleEvent("ptpRefClock", ".1", "", text, CSF::CParam(text));
        }
        done = true;
    });
    // Running until the writer finishes makes commits overlap with stores.
    while (!done) {
        Run();
    }
    writer.join();
    // A last Run commits whatever the final store left pending.
    Run();
    size_t reports = 0;
    for (uint32_t channel : {0u, 1u, 3u, 4u}) {
        for (const std::vector<uint32_t>& w : m_Rtcp.Reports(channel)) {
            const std::string text = RtcpController::GetTranslateHexBufferToString(w.data() + 9, 16);
            EXPECT_TRUE(text == texts[0] || text == texts[1]) << text;
            ++reports;
        }
    }
    // This expects at least the start report and one later report on each of the four channels.
    EXPECT_GE(reports, 8u);
    // The 2000th change, i = 1999, is odd and stores texts[1], so channel 0's last report must
    // carry it.
    EXPECT_EQ(RtcpController::GetTranslateHexBufferToString(m_Rtcp.Words(0).data() + 9, 16), texts[1]);
}

TEST_F(RtcpControllerTest, ReleaseLeavesNoPollCommitOrSinkBehind)
{
    // The receiver and the transmitter both go through the same release check.
    for (const auto& [mode, link] : {std::pair{"1", "rx"}, std::pair{"2", "tx"}}) {
        SCOPED_TRACE(mode);
        Start(mode, link);
        // A change posts a commit, so the release has pending work to remove.
        m_Controllers.back()->HandleEvent("ptpRefClock", ".1", "", "x", CSF::CParam("x"));
        EXPECT_GT(m_Schedule.PendingCount(), 0u);
        m_Controllers.clear();
        // Destroying the controller removes its commit and, for the receiver, its poll from the
        // schedule.
        EXPECT_EQ(m_Schedule.PendingCount(), 0u);
        Set("ptpRefClock", ".1", std::string("after ") + mode); // reaches no sink
        EXPECT_EQ(m_Schedule.PendingCount(), 0u);
        // Running a second of virtual time afterwards executes nothing from the released
        // controller.
        Run(1000);
    }
}

} // namespace

} // namespace RtcpControllerTestFile
