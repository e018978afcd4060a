/*
 * Tests the input controller on a simulated baseband bench: each InputRig publishes the values a
 * case needs, then builds the controller over the bench's register window and HAL drivers, so the
 * controller's startup reads those values. Tests then drive it through engine transactions, direct
 * events, published rows and simulated time (Advance), and check the published status rows and the
 * register writes the bench recorded. Register checks use either the write history of an offset
 * (Last, Count) or the offset's current value (Peek), which also reflects values poked by the
 * test. IPMX receivers built by feature are observed through their labelled rows, the membership
 * trace and the active input status.
 */
#include "video/InputController.h"

// The input controller on the baseband bench: the input-active value read at start, manual
// switchovers and their commit, the active input status that follows the primary source, the
// published format of the active source (lost input on the receiver, test mode), the picture,
// clock and switching registers written raw, the audio status of each audio source, and the
// real HDMI input source feeding the published format, and the IPMX receivers it builds by
// feature with their connection sinks and stream-changed subscriptions.
#include "csf/CServerDataEngine.h"
#include "hal/DanteAudioHal.h"
#include "hal/IpFpgaHal.h"
#include "hal/St20227FpgaHal.h"
#include "hal/VideoInputFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace InputControllerTestFile {

namespace {

// Offsets in the bench's register window that the tests check; their values are used as given.
constexpr uint32_t SWITCHING_ENABLE = 0x9A078;
constexpr uint32_t SWITCHING_MODE = 0x9A07C;
constexpr uint32_t SHARED_SWITCH = 0x9A084;
constexpr uint32_t SWITCHING_CONTROL = 0x9A098;
constexpr uint32_t SWITCHING_DISPLAY = 0x9A0AC;
constexpr uint32_t SWITCHING_CHROMA = 0x9A070;
constexpr uint32_t INPUT_CONFIG = 0x9002C;
constexpr uint32_t PICTURE_BLOCK = 0x90150;
constexpr uint32_t CLOCK_CONFIG = 0x90030;
constexpr uint32_t MIPI_PORT0 = 0x90180;
constexpr uint32_t MIPI_PORT1 = 0x90184;
// Bank and register on the bench's input bridge chip that the HDMI test sets to 1 before the
// source is polled.
constexpr uint8_t INPUT_BRIDGE_BANK = 0xE0;
constexpr uint8_t INPUT_BRIDGE_HDMI_HOT_PLUG = 0xA5;

using Values = std::map<std::string, std::string>;

// Owns the bench, four HAL drivers over its window and the controller built on them. m_Bench is
// declared first, so it exists before the drivers' initializers call its Window().
class InputRig {
public:
    // Each key of before is split at its first dot into row name and instance, keeping the dot:
    // "inputselectionPrimary.0" publishes "inputselectionPrimary" at ".0". Every key the tests
    // pass carries a dot. All values are published before the controller is built, so its
    // constructor sees them.
    explicit InputRig(UnitMode_e mode, const Values& before = {},
                      const TestSupport::BasebandFeatures_t& features = TestSupport::BasebandFeatures_t())
        : m_Bench(mode, features)
    {
        for (const auto& [name, value] : before) {
            const auto dot = name.find('.');
            m_Bench.Publish(name.substr(0, dot), name.substr(dot), value);
        }
        m_Controller =
            std::make_unique<InputController>(m_Bench.Server(), m_Bench.Schedule(), m_Ip, m_St20227, m_Bench.Lt8668sx(),
                                              m_Bench.Mipi(), m_Bench.DigitalAudio(), m_Dante, m_VideoInput);
    }
    // Destroys the controller explicitly, before the drivers and bench it was handed are
    // destroyed.
    ~InputRig() { m_Controller.reset(); }
    // Lets a test drop the controller early while the bench, and its membership trace, stay
    // available for inspection.
    void Release() { m_Controller.reset(); }

    InputController& Controller() { return *m_Controller; }
    TestSupport::BasebandBench& Bench() { return m_Bench; }
    // Reads the ".0" instance, where the input selection rows live.
    std::string Get(const std::string& name) { return m_Bench.Get(name, ".0"); }
    void Event(const std::string& name, const std::string& inst, const std::string& value)
    {
        // Calls the controller's handler directly, bypassing the engine, and passes the value both
        // as a string and as a CParam.
        m_Controller->HandleEvent(name, CSF::COid(inst), "", value, CSF::CParam(value));
    }
    uint32_t Last(uint32_t offset)
    {
        const auto writes = m_Bench.Window().WritesTo(offset);
        // 0xDEADBEEF is returned when the offset was never written, so an expected value fails
        // visibly instead of matching an empty history.
        return writes.empty() ? 0xDEADBEEF : writes.back();
    }
    // Counts writes only; a value placed with Poke is not counted.
    size_t Count(uint32_t offset) { return m_Bench.Window().WritesTo(offset).size(); }
    std::vector<std::string> Audio()
    {
        std::vector<std::string> out;
        // The fixed order here (type, rate, bit depth, channel count, layout, count by layout) is
        // the order of every expected vector in the audio tests.
        for (const char* name : {"inputselectionAudioSourceType", "inputselectionAudioSampleRate",
                                 "inputselectionAudioBitDepth", "inputselectionAudioChannelNumber",
                                 "inputselectionAudioChannelLayout", "inputselectionAudioChannelNumberLayout"}) {
            out.push_back(Get(name));
        }
        return out;
    }

private:
    TestSupport::BasebandBench m_Bench;
    IpFpgaHal m_Ip{m_Bench.Window()};
    St20227FpgaHal m_St20227{m_Bench.Window()};
    DanteAudioHal m_Dante{m_Bench.Window()};
    VideoInputFpgaHal m_VideoInput{m_Bench.Window()};
    std::unique_ptr<InputController> m_Controller;
};

// The decoded stream as the decoder would publish it: 1080p60, 4:2:2 at 10 bit.
const Values DECODED_1080P60 = {
    {"inputselectionPrimary.0", "3"},           {"videodecodeNativeFormat.1", "42"},
    {"videodecodeNativeTimingStandard.1", "1"}, {"videodecodeNativeChromaFormat.1", "3"},
    {"videodecodeNativeColorDepth.1", "2"},
};

// Returns a copy of base with each entry of more added, or replacing the one with the same key.
Values With(Values base, const Values& more)
{
    for (const auto& [name, value] : more) {
        base[name] = value;
    }
    return base;
}

// Stored values 0 and 3 are published as 1, while 1 and 2 stay as they are.
TEST(InputControllerTest, StoredInputActiveOutsideOneAndTwoBecomesOneAndIsPublished)
{
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {{"0", "1"}, {"3", "1"}, {"2", "2"}, {"1", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // A fresh rig per case, so each controller's startup sees only that case's stored value.
        InputRig rig(UNIT_MODE_TRANSMITTER, {{"inputSelectionActive.0", c.stored}});
        EXPECT_EQ(c.expected, rig.Get("inputSelectionActive"));
    }
}

TEST(InputControllerTest, SwitchoversToggleOncePerCommitAndTheRefreshFollowsTheActiveSource)
{
    InputRig rig(UNIT_MODE_TRANSMITTER, {{"inputselectionPrimary.0", "3"}, {"inputselectionSecondary.0", "2"}});
    // The refresh after 200 ticks publishes the active source, which is the primary's value 3
    // while the active input is 1.
    rig.Bench().Advance(200);
    EXPECT_EQ("3", rig.Get("inputselectionActiveSrc"));

    const CSF::COp switchover("inputSelectionManualSwitchover", CSF::COid(".0"), "1");
    // Both operations are in one transaction, so the commit toggles the active input once: 1
    // becomes 2, not 1 again.
    ASSERT_TRUE(rig.Bench().Engine().ExecuteTransaction("csf.test", {switchover, switchover}).IsSuccess());
    EXPECT_EQ("2", rig.Get("inputSelectionActive")) << "two requests, one commit: one toggle";
    rig.Bench().Advance(200);
    // With the active input at 2, the refresh publishes the secondary's value, 2.
    EXPECT_EQ("2", rig.Get("inputselectionActiveSrc"));

    ASSERT_TRUE(rig.Bench().Set("inputSelectionManualSwitchover", ".0", "1").IsSuccess());
    // A single switchover in its own transaction toggles back: 2 becomes 1, and the source returns
    // to the primary's 3.
    EXPECT_EQ("1", rig.Get("inputSelectionActive"));
    rig.Bench().Advance(200);
    EXPECT_EQ("3", rig.Get("inputselectionActiveSrc"));
}

// A group whose owner refuses every write, after the operations before it have run.
class Refuser : public CSF::ICsfHandler {
public:
    // Fails every operation addressed to its group; as the third operation of a transaction, it
    // runs after the first two have been handled.
    CSF::CRet ExecuteOp(CSF::COpS&, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        return CSF::CRet::Fail("refused");
    }
};

TEST(InputControllerTest, ARefusedTransactionLeavesTheStoredSelectionInForce)
{
    InputRig rig(UNIT_MODE_TRANSMITTER, {{"inputselectionSecondary.0", "3"}});
    Refuser refuser;
    ASSERT_TRUE(rig.Bench().Engine().CreateGroup("Refuser", CSF::COid(".0"), &refuser).IsSuccess());
    const CSF::CRet refused = rig.Bench().Engine().ExecuteTransaction(
        "csf.test", {CSF::COp("inputselectionPrimary", CSF::COid(".0"), "3"),
                     CSF::COp("inputSelectionManualSwitchover", CSF::COid(".0"), "1"),
                     CSF::COp("refuserValue", CSF::COid(".0"), "1")});
    ASSERT_FALSE(refused.IsSuccess());
    // The next commit must not apply the refused primary or switchover.
    ASSERT_TRUE(rig.Bench().Set("inputselectionSwitchOn", ".0", "2").IsSuccess());
    rig.Bench().Advance(200);
    // All three rows keep the default value 1, so neither the refused primary 3 nor the switchover
    // is in force.
    EXPECT_EQ("1", rig.Get("inputSelectionActive"));
    EXPECT_EQ("1", rig.Get("inputselectionActiveSrc"));
    EXPECT_EQ("1", rig.Get("inputselectionPrimary"));
}

// Cases by primary: 3 follows IP rows of the selected group only (group 2 means ".2.x.x.x" rows);
// 1 and 2 follow HDMI. HDMI "true", "TRUE" and "1" publish 1, "2" publishes 2, and "false", "0"
// and "abc" leave the status unchanged. A primary of 0 follows nothing.
TEST(InputControllerTest, ActiveInputStatusFollowsThePrimarySourceAndItsIpGroupOnly)
{
    const struct {
        const char* name;
        const char* primary;
        const char* event;
        const char* inst;
        const char* value;
        const char* expected; // "9": unchanged
        bool warns;
    } cases[] = {
        {"ip group 2, group 1's input", "3", "ipmxinputConnectionStatus", ".1.1.1.1", "1", "9", true},
        {"ip group 2, its input", "3", "ipmxinputConnectionStatus", ".2.1.1.1", "1", "1", false},
        {"ip primary ignores hdmi", "3", "hdmiinputConnectionStatus", ".1", "1", "9", false},
        {"hdmi primary ignores ip", "1", "ipmxinputConnectionStatus", ".1.1.1.1", "1", "9", false},
        {"hdmi true", "1", "hdmiinputConnectionStatus", ".1", "true", "1", false},
        {"hdmi TRUE", "2", "hdmiinputConnectionStatus", ".1", "TRUE", "1", false},
        {"hdmi 2", "1", "hdmiinputConnectionStatus", ".1", "2", "2", false},
        {"hdmi false", "1", "hdmiinputConnectionStatus", ".1", "false", "9", false},
        {"hdmi 0", "1", "hdmiinputConnectionStatus", ".1", "0", "9", false},
        {"hdmi abc", "1", "hdmiinputConnectionStatus", ".1", "abc", "9", false},
        {"no primary", "0", "hdmiinputConnectionStatus", ".1", "1", "9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputRig rig(UNIT_MODE_RECEIVER, {{"inputselectionPrimary.0", c.primary}, {"inputselectionIpGroup.0", "2"}});
        // Published after construction, so any value from startup is overwritten and "9" marks an
        // untouched status.
        rig.Bench().Publish("inputselectionActiveInputStatus", ".0", "9");
        TestSupport::LogCapture log("sw.InputController");
        rig.Event(c.event, c.inst, c.value);
        EXPECT_EQ(c.expected, rig.Get("inputselectionActiveInputStatus"));
        // Only the IP event on group 1's row while group 2 is selected logs the warning, exactly
        // once.
        EXPECT_EQ(c.warns ? 1u : 0u, log.Count("unsupport inst .1.1.1.1 for input ip group 2"));
    }
}

TEST(InputControllerTest, ChangingThePrimaryPublishesTheStatusOfTheNewSource)
{
    InputRig rig(UNIT_MODE_RECEIVER, {{"ipmxinputConnectionStatus.2.1.1.1", "2"}, {"inputselectionIpGroup.0", "2"}});
    // Selecting primary 3 publishes the stored connection status of the selected group's row at
    // once: 2 from ".2.1.1.1".
    ASSERT_TRUE(rig.Bench().Set("inputselectionPrimary", ".0", "3").IsSuccess());
    EXPECT_EQ("2", rig.Get("inputselectionActiveInputStatus"));
    rig.Bench().Publish("ipmxinputConnectionStatus", ".1.1.1.1", "1");
    // Changing the group to 1 switches to ".1.1.1.1", whose published value is 1.
    ASSERT_TRUE(rig.Bench().Set("inputselectionIpGroup", ".0", "1").IsSuccess());
    EXPECT_EQ("1", rig.Get("inputselectionActiveInputStatus"));
}

// With the decoded stream the published format is the decoder's own 42, timing 1; once the status
// reads 2, the next refresh publishes format 60, chroma 3, depth 2, timing 1. GetAppliedPicture
// must then equal {60, 3, 2, 1}.
TEST(InputControllerTest, ReceiverWithTheInputLostPublishesAndProgramsTheFallbackPicture)
{
    InputRig rig(UNIT_MODE_RECEIVER, DECODED_1080P60);
    rig.Bench().Advance(200);
    EXPECT_EQ("42", rig.Get("inputselectionActiveVideoFormat"));
    EXPECT_EQ("1", rig.Get("inputselectionActiveVideoTimingStandard"));
    EXPECT_EQ(0xC1u, rig.Last(PICTURE_BLOCK)) << "4:2:2 (logic code 1), carried at 12 bits per component";

    rig.Bench().Publish("inputselectionActiveInputStatus", ".0", "2");
    rig.Bench().Advance(200);
    EXPECT_EQ("60", rig.Get("inputselectionActiveVideoFormat"));
    EXPECT_EQ("1", rig.Get("inputselectionActiveVideoTimingStandard"));
    EXPECT_EQ("3", rig.Get("inputselectionActiveVideoChromaFormat"));
    EXPECT_EQ("2", rig.Get("inputselectionActiveVideoColorDepth"));
    const InputController::Picture_t expected{60, 3, 2, 1};
    EXPECT_EQ(expected, rig.Controller().GetAppliedPicture());
    // 2160p60: 3840 active of 4400 pixels, 2160 active of 2250 lines.
    EXPECT_EQ(2160u | 2250u << 16, rig.Bench().Window().Peek(PICTURE_BLOCK + 8));
    EXPECT_EQ(3840u | 4400u << 16, rig.Bench().Window().Peek(PICTURE_BLOCK + 36));
    EXPECT_EQ(0x2000000u, rig.Last(INPUT_CONFIG));
    // The receiver programs the picture but never writes CLOCK_CONFIG.
    EXPECT_EQ(0u, rig.Count(CLOCK_CONFIG)) << "the clock is the transmitter's";
}

TEST(InputControllerTest, TransmitterWritesThePixelClockIntoBitsFourToElevenOnlyWhenThePictureChanges)
{
    InputRig rig(UNIT_MODE_TRANSMITTER, DECODED_1080P60);
    // Pre-set bits outside 4 to 11 must survive the write. For a divider whose low byte is 0x5A,
    // the expected word is 0xF000000F | 0x5A0 = 0xF00005AF.
    rig.Bench().Window().Poke(CLOCK_CONFIG, 0xF000000F);
    rig.Bench().Advance(200);
    const uint32_t clock =
        IpmxCommon::GetVideoClockInfo(DISPLAY_TYPE_1920x1080P_6000, VideoTimingStandard_e(1)).clockDivider;
    EXPECT_EQ(0xF000000Fu | (clock & 0xFF) << 4, rig.Bench().Window().Peek(CLOCK_CONFIG));
    rig.Bench().Advance(600);
    // After 600 more ticks of refreshes with the same picture, the clock and input configuration
    // were each written only once.
    EXPECT_EQ(1u, rig.Count(CLOCK_CONFIG)) << "an unchanged picture is not written again";
    EXPECT_EQ(1u, rig.Count(INPUT_CONFIG));
    EXPECT_EQ(0u, rig.Count(SWITCHING_ENABLE)) << "switching is the receiver's";
}

// Registers are checked right after construction, without advancing time. Mode is 0x21 by default,
// 5 with fast switching, and 1 with fast switching on IP group 2. Seamless sets the shared switch
// to 1. Display reads 0 only when seamless is combined with display setting 2. Native chroma 1, 2
// and 4 map to 3, 0 and 2, and 1 with no native chroma published.
TEST(InputControllerTest, ReceiverSwitchingRegistersFollowTheSettings)
{
    const struct {
        const char* name;
        Values settings;
        uint32_t mode;
        uint32_t shared;
        uint32_t display;
        uint32_t chroma;
    } cases[] = {
        {"defaults", {}, 0x21, 0, 1, 1},
        {"ip group 2", {{"inputselectionIpGroup.0", "2"}, {"inputselectionFastSwitchingState.0", "1"}}, 1, 0, 1, 1},
        {"fast", {{"inputselectionFastSwitchingState.0", "1"}}, 5, 0, 1, 1},
        {"seamless", {{"inputselectionSeamlessSwitchingState.0", "1"}}, 0x21, 1, 1, 1},
        {"seamless, display 2",
         {{"inputselectionSeamlessSwitchingState.0", "1"}, {"inputselectionSwitchingDisplay.0", "2"}},
         0x21,
         1,
         0,
         1},
        {"display 2 alone", {{"inputselectionSwitchingDisplay.0", "2"}}, 0x21, 0, 1, 1},
        {"4:4:4", {{"videodecodeNativeChromaFormat.1", "1"}}, 0x21, 0, 1, 3},
        {"4:2:0", {{"videodecodeNativeChromaFormat.1", "2"}}, 0x21, 0, 1, 0},
        {"rgb", {{"videodecodeNativeChromaFormat.1", "4"}}, 0x21, 0, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputRig rig(UNIT_MODE_RECEIVER, c.settings);
        EXPECT_EQ(1u, rig.Last(SWITCHING_ENABLE));
        EXPECT_EQ(c.mode, rig.Last(SWITCHING_MODE));
        EXPECT_EQ(c.shared, rig.Bench().Window().Peek(SHARED_SWITCH));
        EXPECT_EQ(c.display, rig.Last(SWITCHING_DISPLAY));
        EXPECT_EQ(c.chroma, rig.Last(SWITCHING_CHROMA));
        // Only bit 2 of the control register is checked; the other bits may hold anything.
        EXPECT_EQ(1u << 2, rig.Bench().Window().Peek(SWITCHING_CONTROL) & (1u << 2));
    }
}

TEST(InputControllerTest, SeamlessSwitchingOffWithdrawsTheVoteOnTheSharedSwitch)
{
    InputRig rig(UNIT_MODE_RECEIVER, {{"inputselectionSeamlessSwitchingState.0", "1"}});
    EXPECT_EQ(1u, rig.Bench().Window().Peek(SHARED_SWITCH));
    ASSERT_TRUE(rig.Bench().Set("inputselectionSeamlessSwitchingState", ".0", "2").IsSuccess());
    // Setting seamless to 2 clears the shared switch back to 0.
    EXPECT_EQ(0u, rig.Bench().Window().Peek(SHARED_SWITCH));
}

TEST(InputControllerTest, TestModeAloneDoesNotCommitButTheNextRefreshShowsThePattern)
{
    InputRig rig(UNIT_MODE_RECEIVER, With(DECODED_1080P60, {{"testmodedecodeVideoFormat.1", "16"},
                                                            {"testmodedecodeVideoChromaFormat.1", "1"},
                                                            {"testmodedecodeVideoColorDepth.1", "1"}}));
    rig.Bench().Advance(200);
    // The number of SWITCHING_ENABLE writes serves as the count of commits so far.
    const size_t commits = rig.Count(SWITCHING_ENABLE);
    rig.Bench().Publish("testmodedecodeEnable", ".1", "1");
    // Enabling test mode does not commit, but the refresh 200 ticks later publishes the pattern's
    // format, chroma and depth.
    EXPECT_EQ(commits, rig.Count(SWITCHING_ENABLE)) << "no commit";
    rig.Bench().Advance(200);
    EXPECT_EQ("16", rig.Get("inputselectionActiveVideoFormat"));
    EXPECT_EQ("1", rig.Get("inputselectionActiveVideoChromaFormat"));
    EXPECT_EQ("1", rig.Get("inputselectionActiveVideoColorDepth"));
    // Timing still comes from the decoded stream.
    EXPECT_EQ("1", rig.Get("inputselectionActiveVideoTimingStandard")) << "the stream's timing while on IP";

    // The native chroma format commits at once.
    rig.Bench().Publish("videodecodeNativeChromaFormat", ".1", "2");
    // Changing the native chroma commits at once without a refresh: one more enable write, and
    // chroma 2 becomes register value 0, as in the switching table.
    EXPECT_EQ(commits + 1, rig.Count(SWITCHING_ENABLE));
    EXPECT_EQ(0u, rig.Last(SWITCHING_CHROMA));
}

// Each case calls UpdateStatus directly instead of advancing time. Analog (3), and IP (4) on the
// transmitter, give the defaults. Dante takes its rate and channel count from the Dante rows and
// repeats the count as the count by layout. On the receiver, IP mode 2 with layout 19 and IP mode
// 3 with layout 3 give counts of 8 and 4.
TEST(InputControllerTest, AudioStatusComesFromTheSelectedAudioSource)
{
    const struct {
        const char* name;
        UnitMode_e mode;
        Values values;
        std::vector<std::string> expected;
    } cases[] = {
        {"analog: defaults",
         UNIT_MODE_TRANSMITTER,
         {{"inputselectionAudioSource.0", "3"}},
         {"3", "3", "3", "2", "0", "2"}},
        {"ip on the transmitter: defaults",
         UNIT_MODE_TRANSMITTER,
         {{"inputselectionAudioSource.0", "4"}},
         {"3", "3", "3", "2", "0", "2"}},
        {"dante",
         UNIT_MODE_TRANSMITTER,
         {{"inputselectionAudioSource.0", "2"},
          {"danteaudioinputSampleRate.1", "5"},
          {"danteaudioinputChannels.1", "8"}},
         {"3", "5", "3", "8", "0", "8"}},
        {"ip mode 2 counts by layout",
         UNIT_MODE_RECEIVER,
         {{"inputselectionAudioSource.0", "4"},
          {"st2110inputaudioMode.1", "2"},
          {"st2110inputaudioSampleRate.1", "3"},
          {"st2110inputaudioBitDepth.1", "2"},
          {"st2110inputaudioChannelLayout.1", "19"}},
         {"2", "3", "2", "8", "19", "8"}},
        {"ip mode 3 counts the speakers",
         UNIT_MODE_RECEIVER,
         {{"inputselectionAudioSource.0", "4"},
          {"st2110inputaudioMode.1", "3"},
          {"st2110inputaudioSampleRate.1", "1"},
          {"st2110inputaudioBitDepth.1", "1"},
          {"st2110inputaudioChannelLayout.1", "3"}},
         {"3", "1", "1", "4", "3", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputRig rig(c.mode, c.values);
        rig.Controller().UpdateStatus();
        EXPECT_EQ(c.expected, rig.Audio());
    }
}

// The HDMI sample count is translated: 0 stays 0, 44100 gives 2, 48000 gives 3 and 192000 gives 7.
// The other HDMI audio rows pass through unchanged. One rig serves every case, with all rows
// republished before each update.
TEST(InputControllerTest, HdmiAudioSampleRateIsTranslatedAndZeroSamplesStayZero)
{
    InputRig rig(UNIT_MODE_TRANSMITTER, {{"inputselectionAudioSource.0", "1"}});
    const struct {
        const char* samples;
        const char* rate;
    } cases[] = {{"0", "0"}, {"44100", "2"}, {"48000", "3"}, {"192000", "7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        rig.Bench().Publish("hdmiinputAudioSourceType", ".1", "3");
        rig.Bench().Publish("hdmiinputAudioBitDepth", ".1", "1");
        rig.Bench().Publish("hdmiinputAudioChannelNumber", ".1", "6");
        rig.Bench().Publish("hdmiinputAudioChannelLayout", ".1", "11");
        rig.Bench().Publish("hdmiinputAudioChannelNumberLayout", ".1", "6");
        rig.Bench().Publish("hdmiinputAudioChannelSamples", ".1", c.samples);
        rig.Controller().UpdateStatus();
        EXPECT_EQ((std::vector<std::string>{"3", c.rate, "1", "6", "11", "6"}), rig.Audio());
    }
}

TEST(InputControllerTest, TheHdmiInputSourceItBuildsFeedsThePublishedFormat)
{
    InputRig rig(UNIT_MODE_TRANSMITTER);
    // 1920 by 1080 active in 2200 by 1125 total, with hot-plug set and both MIPI port registers
    // holding 42. After 12000 ticks, the HDMI source the controller built must have published
    // format 42, and that value is carried into the active format.
    rig.Bench().InputChip().SetTiming(1920, 1080, 2200, 1125, 148500);
    rig.Bench().InputChip().Chip().Set(INPUT_BRIDGE_BANK, INPUT_BRIDGE_HDMI_HOT_PLUG, 1);
    rig.Bench().Window().Poke(MIPI_PORT0, 42);
    rig.Bench().Window().Poke(MIPI_PORT1, 42);
    rig.Bench().Advance(12000);
    EXPECT_EQ("1", rig.Get("inputselectionActiveSrc"));
    EXPECT_EQ("42", rig.Bench().Get("hdmiinputVideoFormat", ".1"));
    EXPECT_EQ("42", rig.Get("inputselectionActiveVideoFormat"));
    EXPECT_EQ(rig.Bench().Get("hdmiinputConnectionStatus", ".1"), rig.Get("inputselectionActiveInputStatus"));
}

TEST(InputControllerTest, FlowsAndStreamSubscriptionsFindNoGeneratorOrIpmxInput)
{
    InputRig rig(UNIT_MODE_RECEIVER);
    FlowReceiver_t receiver;
    for (InputType_e type : {INPUT_TYPE_GENERATOR, INPUT_TYPE_HDMI, INPUT_TYPE_IP}) {
        // With default features, no input type at index 0 accepts a flow subscription or
        // unsubscription.
        EXPECT_FALSE(rig.Controller().SubscribeFlow(type, 0, receiver)) << type;
        EXPECT_FALSE(rig.Controller().UnsubscribeFlow(type, 0, receiver)) << type;
    }
    int calls = 0;
    const auto functor = InputController::StreamChangedFunctor_t::FromCallable([&calls] { ++calls; });
    rig.Controller().SubscribeStreamChanged(functor);
    rig.Controller().UnsubscribeStreamChanged(functor);
    // Subscribing and then unsubscribing must not invoke the functor.
    EXPECT_EQ(0, calls);
}

// The membership calls of one kind the receivers made ("open", "close").
size_t Calls(InputRig& rig, const std::string& kind)
{
    const std::vector<std::string> trace = rig.Bench().Membership().Trace();
    return static_cast<size_t>(std::count(trace.begin(), trace.end(), kind));
}

// Each feature combination builds its own rig. The first feature adds the group 0 receiver on
// ".1.1.1.1"; the second adds the group 1 receiver on ".2.1.1.1". One "open" call is expected per
// receiver built.
TEST(InputControllerTest, IpmxReceiversExistByFeatureFollowTheirConnectionAndGoWithTheController)
{
    struct Case {
        bool jpegXs;
        bool avcHevc;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string("features 1/2: ") + (c.jpegXs ? "yes" : "no") + "/" + (c.avcHevc ? "yes" : "no"));
        TestSupport::BasebandFeatures_t features;
        features.jpegXs = c.jpegXs;
        features.avcHevc = c.avcHevc;
        InputRig rig(UNIT_MODE_RECEIVER, {{"inputselectionPrimary.0", "3"}}, features);
        // Group 0 receives on ".1.x.x.x" rows, group 1 on ".2.x.x.x".
        EXPECT_EQ(rig.Bench().Get("ipmxinputLabel", ".1.1.1.1"), c.jpegXs ? "Video" : "");
        EXPECT_EQ(rig.Bench().Get("ipmxinputLabel", ".2.1.1.1"), c.avcHevc ? "Video" : "");
        const size_t receivers = (c.jpegXs ? 1u : 0u) + (c.avcHevc ? 1u : 0u);
        EXPECT_EQ(Calls(rig, "open"), receivers);

        // A receiver's connection reaches the active input status through the sink of its
        // instance only while the IP group selects it; without the receiver there is no sink.
        for (const auto& [group, inst, present] :
             {std::tuple{"1", ".1.1.1.1", c.jpegXs}, std::tuple{"2", ".2.1.1.1", c.avcHevc}}) {
            // IP group setting "1" selects the ".1" rows and "2" selects the ".2" rows. The status
            // is reset to 0 each time, so only the row's own sink can change it.
            rig.Event("inputselectionIpGroup", ".0", group);
            rig.Bench().Publish("inputselectionActiveInputStatus", ".0", "0");
            rig.Bench().Publish("ipmxinputConnectionStatus", inst, "1");
            EXPECT_EQ(rig.Get("inputselectionActiveInputStatus"), present ? "1" : "0") << inst;
            rig.Bench().Publish("ipmxinputConnectionStatus", inst, "2");
            EXPECT_EQ(rig.Get("inputselectionActiveInputStatus"), present ? "2" : "0") << inst;
        }

        rig.Release();
        // Each "open" must be matched by a "close" once the controller is released.
        EXPECT_EQ(Calls(rig, "close"), receivers) << "every receiver released with the controller";
        // These publishes run after the controller is gone, and no expectation follows them.
        rig.Bench().Publish("ipmxinputConnectionStatus", ".1.1.1.1", "1");
        rig.Bench().Publish("ipmxinputConnectionStatus", ".2.1.1.1", "1");
    }
}

TEST(InputControllerTest, StreamChangesOfTheAvGroupOneReceiverReachItsSubscribersOnly)
{
    for (const bool avcHevc : {true, false}) {
        SCOPED_TRACE(avcHevc ? "with feature 2" : "without feature 2");
        TestSupport::BasebandFeatures_t features;
        features.avcHevc = avcHevc;
        // With output on and IP group 2 selected, the controller follows the group 1 receiver's
        // stream.
        InputRig rig(UNIT_MODE_RECEIVER, {{"outputState.0", "1"}, {"inputselectionIpGroup.0", "2"}}, features);
        int calls = 0;
        const auto functor = InputController::StreamChangedFunctor_t::FromCallable([&calls] { ++calls; });
        rig.Controller().SubscribeStreamChanged(functor);

        // Without the receiver the row does not exist and the write is refused.
        EXPECT_EQ(rig.Bench().Set("ipmxinputPort", ".2.1.1.1", "7000").IsSuccess(), avcHevc);
        EXPECT_EQ(calls, avcHevc ? 1 : 0) << "the group 1 video stream moved";
        // This write succeeds in both runs but is on a row the controller does not follow, so the
        // count stays the same.
        ASSERT_TRUE(rig.Bench().Set("ipmxinputPort", ".1.1.1.1", "7000").IsSuccess());
        EXPECT_EQ(calls, avcHevc ? 1 : 0) << "group 0 is not followed";

        rig.Controller().UnsubscribeStreamChanged(functor);
        (void)rig.Bench().Set("ipmxinputPort", ".2.1.1.1", "7002");
        EXPECT_EQ(calls, avcHevc ? 1 : 0) << "unsubscribed";
    }
}

// Setting the IGMP version and an IPMX input state must leave the primary unchanged and must not
// add a SWITCHING_MODE write, the sign of a selection commit.
TEST(InputControllerTest, IgmpAndIpmxInputOperationsLeaveTheSelectionAlone)
{
    InputRig rig(UNIT_MODE_RECEIVER);
    const std::string primary = rig.Get("inputselectionPrimary");
    const size_t switchingWrites = rig.Count(SWITCHING_MODE);
    ASSERT_TRUE(rig.Bench().Set("igmpVersion", ".1", "2").IsSuccess());
    ASSERT_TRUE(rig.Bench().Set("ipmxinputState", ".1.1.1.1", "2").IsSuccess());
    EXPECT_EQ(rig.Get("inputselectionPrimary"), primary);
    EXPECT_EQ(rig.Count(SWITCHING_MODE), switchingWrites) << "no commit of the selection";
}

} // namespace

} // namespace InputControllerTestFile
