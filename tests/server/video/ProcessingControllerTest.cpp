#include "video/ProcessingController.h"

// The processing controller on the baseband bench: the source selection and output behaviour
// while the input signal is lost (black frame, video output, HDMI 5 V, OSD with their delays),
// the test pattern, the generator reset rule, the transmitter's output channels and scaler, the
// configuration map, the OSD subscribers, and the receiver's video wall built with it.
#include "support/BasebandBench.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ProcessingControllerTestFile {

namespace {

using Values = std::map<std::string, std::string>;

constexpr uint32_t REG_TPG_MODE = 0x9A00C;
constexpr uint32_t REG_OUTPUT_SELECTION = 0x9A010;
constexpr uint32_t REG_INPUT_SELECTION = 0x9A014;
constexpr uint32_t REG_GENERATOR_RESET = 0x9A018;
constexpr uint32_t REG_VIDEO_PROCESS_STATUS = 0x9A020;
constexpr uint32_t REG_REGION_ENABLE = 0x9A0F0;
constexpr uint32_t REG_REGION_SIZE = 0x9A0F4;
constexpr uint32_t REG_MIPI_PORT0_FORMAT = 0x90180;
constexpr uint32_t REG_PATH_CONTROL = 0x90198;
constexpr uint32_t REG_TX_OPEN = 0x901B0;
constexpr uint32_t BLACK_FRAME_BITS = 0x6;
constexpr uint32_t HDMI_5V_MIO = 22;

class ProcessingRig {
public:
    ProcessingRig(UnitMode_e mode, const Values& before) : m_Bench(mode)
    {
        for (const auto& [name, value] : before) {
            const auto dot = name.find('.');
            m_Bench.Publish(name.substr(0, dot), name.substr(dot), value);
        }
        m_Controller = std::make_unique<ProcessingController>(CSF::COid(".1"), m_Bench.Server(), m_Bench.Schedule(),
                                                              m_Bench.Mipi(), m_Bench.Lt86121ex());
        m_Controller->SubscribeOsdControl(XP::CFunctor<void(bool)>(this, &ProcessingRig::OnOsd));
        Settle();
    }
    ~ProcessingRig()
    {
        m_Controller->UnsubscribeOsdControl(XP::CFunctor<void(bool)>(this, &ProcessingRig::OnOsd));
        m_Controller.reset();
    }

    TestSupport::BasebandBench& Bench() { return m_Bench; }
    ProcessingController& Controller() { return *m_Controller; }
    uint32_t Reg(uint32_t offset) { return m_Bench.Window().Read(offset); }
    size_t WritesTo(uint32_t offset) { return m_Bench.Window().WritesTo(offset).size(); }
    uint32_t BlackFrame() { return Reg(REG_PATH_CONTROL) & BLACK_FRAME_BITS; }
    void Follow(const std::string& name, const std::string& value)
    {
        const auto dot = name.find('.');
        m_Bench.Publish(name.substr(0, dot), name.substr(dot), value);
        Settle();
    }
    // Runs a commit and what it posts without delay (the generator reset's sleep ends one
    // Advance early).
    void Settle()
    {
        m_Bench.Advance(TestSupport::BasebandBench::STEP_MS);
        m_Bench.Advance(TestSupport::BasebandBench::STEP_MS);
    }
    void Config(const ProcessingController::ConfigVars_t& vars)
    {
        m_Controller->UpdateConfigVars(vars);
        m_Bench.Advance(TestSupport::BasebandBench::STEP_MS);
    }
    std::vector<bool> m_Osd;

private:
    void OnOsd(bool show) { m_Osd.push_back(show); }

    TestSupport::BasebandBench m_Bench;
    std::unique_ptr<ProcessingController> m_Controller;
};

// A receiver showing an IP stream of group 1 with the normal path selected.
const Values RECEIVER = {{"testmodedecodeEnable.1", "2"},     {"inputselectionPrimary.0", "3"},
                         {"inputselectionActiveSrc.0", "3"},  {"inputselectionIpGroup.0", "1"},
                         {"videodecodeOutputFormat.1", "60"}, {"videodecodeNativeFormat.1", "60"},
                         {"outputVideoFormat.0", "60"},       {"inputselectionSeamlessSwitchingState.0", "1"}};

} // namespace

TEST(ProcessingControllerTest, TestModeSwitchZeroOrOneSelectsThePatternAndOnlyTwoTheInput)
{
    for (const char* testMode : {"0", "1", "2"}) {
        Values before = RECEIVER;
        before["testmodedecodeEnable.1"] = testMode;
        ProcessingRig rig(UNIT_MODE_RECEIVER, before);
        const bool pattern = std::string(testMode) != "2";
        EXPECT_EQ(rig.Reg(REG_INPUT_SELECTION), pattern ? 2u : 3u) << testMode;
        EXPECT_EQ(rig.Reg(REG_TPG_MODE), 0u) << testMode;
        EXPECT_EQ(rig.BlackFrame(), 0u) << testMode;
        EXPECT_EQ(rig.Reg(REG_TX_OPEN), 3u) << testMode;
    }
}

TEST(ProcessingControllerTest, InputSourceByActiveTypeAndIpGroup)
{
    struct Case_t {
        const char* source;
        const char* group;
        uint32_t selection;
    };
    const Case_t cases[] = {{"1", "1", 0}, {"2", "1", 0}, {"3", "1", 3}, {"3", "2", 4}, {"0", "1", 3}, {"7", "2", 3}};
    ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
    for (const Case_t& c : cases) {
        rig.Bench().Publish("inputselectionIpGroup", ".0", c.group);
        rig.Follow("inputselectionActiveSrc.0", c.source);
        EXPECT_EQ(rig.Reg(REG_INPUT_SELECTION), c.selection) << c.source << "/" << c.group;
    }
}

TEST(ProcessingControllerTest, ReceiverLostSignalByOutputVideoMode)
{
    // Mode 5: black frame after the delay, OSD at 6000 ms; signal back earlier: no OSD.
    {
        ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
        rig.Config({{"outputVideoMode", 5}, {"outputVideoModeTimeout", 2}, {"outputHdmi5vCloseTimeout", 1}});
        rig.Follow("inputselectionActiveInputStatus.0", "2");
        rig.Bench().Advance(1900);
        EXPECT_EQ(rig.BlackFrame(), 0u);
        rig.Bench().Advance(200);
        EXPECT_EQ(rig.BlackFrame(), 4u) << "black frame with the pattern";
        EXPECT_EQ(rig.Reg(REG_TPG_MODE), 2u);
        EXPECT_EQ(rig.Reg(REG_INPUT_SELECTION), 2u);
        EXPECT_TRUE(rig.m_Osd.empty());
        rig.Bench().Advance(4000);
        EXPECT_EQ(rig.m_Osd, std::vector<bool>{true});
        rig.Follow("inputselectionActiveInputStatus.0", "1");
        EXPECT_EQ(rig.m_Osd, (std::vector<bool>{true, false}));
        EXPECT_EQ(rig.BlackFrame(), 0u);
        EXPECT_EQ(rig.Reg(REG_INPUT_SELECTION), 3u);

        rig.Follow("inputselectionActiveInputStatus.0", "2");
        rig.Bench().Advance(3000);
        rig.Follow("inputselectionActiveInputStatus.0", "1");
        rig.Bench().Advance(7000);
        EXPECT_EQ(rig.m_Osd, (std::vector<bool>{true, false})) << "OSD shown although the signal came back";
    }
    // Mode 4: 5 V off after its delay, on at once when the signal is back.
    {
        ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
        rig.Config({{"outputVideoMode", 4}, {"outputHdmi5vCloseTimeout", 3}});
        EXPECT_EQ(rig.Bench().GpioValue(HDMI_5V_MIO), 1);
        rig.Follow("inputselectionActiveInputStatus.0", "2");
        rig.Bench().Advance(2900);
        EXPECT_EQ(rig.Bench().GpioValue(HDMI_5V_MIO), 1);
        rig.Bench().Advance(200);
        EXPECT_EQ(rig.Bench().GpioValue(HDMI_5V_MIO), 0);
        rig.Follow("inputselectionActiveInputStatus.0", "1");
        EXPECT_EQ(rig.Bench().GpioValue(HDMI_5V_MIO), 1);
    }
    // Modes 0 and 3: the output stays as it is, the OSD hidden.
    for (uint32_t mode : {0u, 3u}) {
        ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
        rig.Config({{"outputVideoMode", mode}});
        rig.Follow("inputselectionActiveInputStatus.0", "2");
        rig.Bench().Advance(8000);
        EXPECT_EQ(rig.BlackFrame(), 0u) << mode;
        EXPECT_EQ(rig.Bench().GpioValue(HDMI_5V_MIO), 1) << mode;
        EXPECT_EQ(rig.Reg(REG_TX_OPEN), 3u) << mode;
        EXPECT_TRUE(rig.m_Osd.empty()) << mode;
    }
    // Mode 1: the video output closes after 4000 ms.
    {
        ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
        rig.Config({{"outputVideoMode", 1}});
        rig.Follow("inputselectionActiveInputStatus.0", "2");
        rig.Bench().Advance(3900);
        EXPECT_EQ(rig.Reg(REG_TX_OPEN), 3u);
        rig.Bench().Advance(200);
        EXPECT_EQ(rig.Reg(REG_TX_OPEN), 0u);
        rig.Follow("inputselectionActiveInputStatus.0", "1");
        EXPECT_EQ(rig.Reg(REG_TX_OPEN), 3u);
    }
    // Mode 1, the signal back at 2000 ms: the pending close is dropped, the output stays open.
    {
        ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
        rig.Config({{"outputVideoMode", 1}});
        rig.Follow("inputselectionActiveInputStatus.0", "2");
        rig.Bench().Advance(2000);
        rig.Follow("inputselectionActiveInputStatus.0", "1");
        rig.Bench().Advance(3000);
        EXPECT_EQ(rig.Reg(REG_TX_OPEN), 3u) << "closed 4000 ms after the loss although the signal came back";
    }
}

TEST(ProcessingControllerTest, ReceiverWithAPictureInTheProcessBlockGetsNoBlackFrame)
{
    ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
    rig.Bench().Window().Write(REG_VIDEO_PROCESS_STATUS, 1);
    rig.Config({{"outputVideoMode", 2}, {"outputVideoModeTimeout", 1}});
    rig.Follow("inputselectionActiveInputStatus.0", "2");
    rig.Bench().Advance(1500);
    EXPECT_EQ(rig.BlackFrame(), 0u);
    EXPECT_EQ(rig.Reg(REG_INPUT_SELECTION), 3u);
}

TEST(ProcessingControllerTest, StatusZeroIsIgnoredAndAMapWithoutItsKeysPostsNothing)
{
    ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
    rig.Config({{"outputVideoMode", 2}, {"outputVideoModeTimeout", 1}});
    rig.Follow("inputselectionActiveInputStatus.0", "2");
    rig.Follow("inputselectionActiveInputStatus.0", "0");
    rig.Bench().Advance(1100);
    EXPECT_EQ(rig.BlackFrame(), 4u) << "status 0 replaced the lost signal";

    const size_t before = rig.WritesTo(REG_INPUT_SELECTION);
    rig.Config({{"somethingElse", 1}});
    EXPECT_EQ(rig.WritesTo(REG_INPUT_SELECTION), before);
    rig.Config({{"outputVideoModeTimeout", 1}});
    EXPECT_EQ(rig.WritesTo(REG_INPUT_SELECTION), before + 1);
}

TEST(ProcessingControllerTest, GeneratorResetByUnitModeFormatAndSeamlessState)
{
    // Receiver, seamless state 1: only a new output format resets the generator.
    {
        ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
        const size_t first = rig.WritesTo(REG_GENERATOR_RESET);
        EXPECT_GT(first, 0u) << "the first commit has a new format";
        rig.Follow("videodecodeAspectRatioMode.1", "2");
        rig.Bench().Advance(300);
        EXPECT_EQ(rig.WritesTo(REG_GENERATOR_RESET), first);
        rig.Follow("outputVideoFormat.0", "42");
        rig.Bench().Advance(300);
        EXPECT_GT(rig.WritesTo(REG_GENERATOR_RESET), first);
    }
    // Receiver with seamless state 2 and transmitter: every commit resets it.
    for (UnitMode_e mode : {UNIT_MODE_RECEIVER, UNIT_MODE_TRANSMITTER}) {
        Values before = RECEIVER;
        before["inputselectionSeamlessSwitchingState.0"] = "2";
        before["testmodeencodeEnable.1"] = "2";
        ProcessingRig rig(mode, before);
        rig.Bench().Advance(300);
        const size_t first = rig.WritesTo(REG_GENERATOR_RESET);
        rig.Follow(mode == UNIT_MODE_RECEIVER ? "videodecodeAspectRatioMode.1" : "videoencodeAspectRatioMode.1", "2");
        rig.Bench().Advance(300);
        EXPECT_GT(rig.WritesTo(REG_GENERATOR_RESET), first) << mode;
    }
}

TEST(ProcessingControllerTest, TransmitterOutputChannelsBlackFrameAndScaler)
{
    const Values transmitter = {{"testmodeencodeEnable.1", "2"},
                                {"inputselectionActiveSrc.0", "1"},
                                {"videoencodeInputFormat.1", "60"},
                                {"videoencodeOutputFormat.1", "60"},
                                {"videoencodeOutputFormat.2", "42"}};
    ProcessingRig rig(UNIT_MODE_TRANSMITTER, transmitter);
    rig.Bench().Advance(300);
    // Channel 0 passes the input through, channel 1 converts.
    EXPECT_EQ(rig.Reg(REG_OUTPUT_SELECTION) & 0xFFu, 0x01u);
    // Slot 1 equals the input, so the path outputs slot 2's 1080p: plain scaling, no borders.
    EXPECT_EQ(rig.Reg(REG_REGION_ENABLE), 0u);
    EXPECT_EQ(rig.Reg(REG_REGION_SIZE), 1920u | 1080u << 16);

    // Aspect mode 1 with a pair in the table draws borders (1280x1024 into 2160p).
    rig.Bench().Publish("videoencodeAspectRatioMode", ".1", "1");
    rig.Follow("videoencodeInputFormat.1", "25");
    rig.Bench().Advance(300);
    EXPECT_EQ(rig.Reg(REG_REGION_ENABLE), 1u);
    EXPECT_EQ(rig.Reg(REG_REGION_SIZE), 2700u | 2160u << 16);
    // A pair without a row scales plainly.
    rig.Follow("videoencodeInputFormat.1", "42");
    rig.Bench().Advance(300);
    EXPECT_EQ(rig.Reg(REG_REGION_ENABLE), 0u);

    // Signal lost in mode 2 with both MIPI formats 0: black frame only, no pattern.
    rig.Config({{"outputVideoMode", 2}, {"outputVideoModeTimeout", 1}});
    rig.Follow("inputselectionActiveInputStatus.0", "2");
    rig.Bench().Advance(1100);
    EXPECT_EQ(rig.BlackFrame(), 2u);
    EXPECT_EQ(rig.Reg(REG_INPUT_SELECTION), 0u);
    EXPECT_TRUE(rig.m_Osd.empty()) << "the transmitter posts no OSD for a lost signal";

    // A picture on a MIPI port: no black frame.
    rig.Follow("inputselectionActiveInputStatus.0", "1");
    rig.Bench().Window().Write(REG_MIPI_PORT0_FORMAT, 1);
    rig.Follow("inputselectionActiveInputStatus.0", "2");
    rig.Bench().Advance(1100);
    EXPECT_EQ(rig.BlackFrame(), 0u);

    // Test pattern: both channels converted.
    rig.Follow("testmodeencodeEnable.1", "1");
    rig.Bench().Advance(300);
    EXPECT_EQ(rig.Reg(REG_OUTPUT_SELECTION) & 0xFFu, 0u);
}

TEST(ProcessingControllerTest, OsdSubscribersAreCalledInSubscriptionOrderAndShowRepeats)
{
    ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
    std::vector<std::string> calls;
    struct Listener {
        std::vector<std::string>* calls;
        std::string name;
        void On(bool show) { calls->push_back(name + (show ? "+" : "-")); }
    };
    Listener a{&calls, "a"};
    Listener b{&calls, "b"};
    rig.Controller().SubscribeOsdControl(XP::CFunctor<void(bool)>(&a, &Listener::On));
    rig.Controller().SubscribeOsdControl(XP::CFunctor<void(bool)>(&b, &Listener::On));
    rig.Controller().SetOsdOutput(false); // not shown: nothing
    rig.Controller().SetOsdOutput(true);
    rig.Controller().SetOsdOutput(true);
    rig.Controller().UnsubscribeOsdControl(XP::CFunctor<void(bool)>(&a, &Listener::On));
    rig.Controller().UnsubscribeOsdControl(XP::CFunctor<void(bool)>(&a, &Listener::On));
    rig.Controller().SetOsdOutput(false);
    EXPECT_EQ(calls, (std::vector<std::string>{"a+", "b+", "a+", "b+", "b-"}));
    rig.Controller().UnsubscribeOsdControl(XP::CFunctor<void(bool)>(&b, &Listener::On));
}

TEST(ProcessingControllerTest, ReceiverBuildsTheVideoWallAndCommitsItOnce)
{
    ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
    EXPECT_EQ(rig.Bench().Get("videowallVideoOutputFormat", ".1"), "60");
    EXPECT_EQ(rig.Bench().Get("videowallCropWidth", ".1"), "1280");
}

// The output controller hands its map over on every commit of its own; the handles kept for
// destruction must not pile up with them.
TEST(ProcessingControllerTest, RepeatedConfigMapsKeepOnlyThePendingHandles)
{
    ProcessingRig rig(UNIT_MODE_RECEIVER, RECEIVER);
    for (int i = 0; i < 50; ++i) {
        rig.Config({{"outputVideoModeTimeout", static_cast<uint32_t>(1 + i % 2)}});
    }
    EXPECT_LE(rig.Controller().HeldEventCount(), 1u);
}

} // namespace ProcessingControllerTestFile
