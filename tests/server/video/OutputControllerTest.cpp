/*
 * Builds an OutputController on a BasebandBench after publishing the starting values a test gives,
 * records every configuration map it delivers, and reads back the values it publishes on the
 * server. Nothing scheduled runs until a test calls Advance on the bench, so each commit the
 * controller posts runs at a moment the test chooses. The IP and Dante HALs the controller is
 * given live in the rig and use the bench's register window, and the rig unsubscribes before it
 * destroys the controller.
 */
#include "video/OutputController.h"

// The output controller on the baseband bench: the format it resolves for each active source
// with its fall-backs, the decode test pattern, which events commit, the configuration map on
// every commit that runs, the (empty) test-flow outputs, and the order the outputs are built in.
#include "csf/CServerDataEngine.h"
#include "hal/DanteAudioHal.h"
#include "hal/IpFpgaHal.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OutputControllerTestFile {

namespace {

using Values = std::map<std::string, std::string>;

class OutputRig {
public:
    // Starting values are published before the controller exists, so its construction already sees
    // them.
    explicit OutputRig(UnitMode_e mode, const Values& before = {},
                       const TestSupport::BasebandFeatures_t& features = TestSupport::BasebandFeatures_t())
        : m_Bench(mode, features)
    {
        for (const auto& [name, value] : before) {
            // Keys are "name.instance"; splitting at the first dot keeps the dot with the
            // instance, so "hdmiinputVideoFormat.1" publishes "hdmiinputVideoFormat" at ".1".
            const auto dot = name.find('.');
            m_Bench.Publish(name.substr(0, dot), name.substr(dot), value);
        }
        m_Controller = std::make_unique<OutputController>(m_Bench.Server(), m_Bench.Schedule(), m_Ip, m_Bench.Mipi(),
                                                          m_Bench.Lt9611uxc(), m_Bench.Lt86121ex(), m_Dante);
        // m_Delivered only records maps delivered after this subscription.
        m_Controller->SubscribeConfigVars(m_Subscriber);
    }
    ~OutputRig()
    {
        // Release leaves m_Controller null, so a rig released by its test is not released twice.
        if (m_Controller) {
            Release();
        }
    }

    OutputController& Controller() { return *m_Controller; }
    void Release()
    {
        // The subscriber is removed while the controller still exists, and only then is the
        // controller destroyed.
        m_Controller->UnsubscribeConfigVars(m_Subscriber);
        m_Controller.reset();
    }
    TestSupport::BasebandBench& Bench() { return m_Bench; }
    std::vector<std::string> Published()
    {
        std::vector<std::string> out;
        // Order matters: the six ".0" output values come first, then hdmioutputVideoFormat at
        // ".1", matching the seven-entry expectations in the format cases.
        for (const char* name :
             {"outputVideoFormat", "outputVideoTimingStandard", "outputVideoChromaFormat", "outputVideoColorDepth",
              "outputVideoProcessChromaFormat", "outputVideoProcessColorDepth"}) {
            out.push_back(m_Bench.Get(name, ".0"));
        }
        out.push_back(m_Bench.Get("hdmioutputVideoFormat", ".1"));
        return out;
    }
    // Publishes one followed value and runs the commit it posts.
    void Follow(const std::string& name, const std::string& inst, const std::string& value)
    {
        m_Bench.Publish(name, inst, value);
        m_Bench.Advance(TestSupport::BasebandBench::STEP_MS);
    }

    std::vector<OutputController::ConfigVars_t> m_Delivered;

private:
    TestSupport::BasebandBench m_Bench;
    // Declared after m_Bench, since their initializers take its window.
    IpFpgaHal m_Ip{m_Bench.Window()};
    DanteAudioHal m_Dante{m_Bench.Window()};
    std::unique_ptr<OutputController> m_Controller;
    // Appends each delivered map; the destructor's Release unsubscribes it before this member,
    // declared last, is destroyed.
    const OutputController::ConfigVarsFunctor_t m_Subscriber = OutputController::ConfigVarsFunctor_t::FromCallable(
        [this](const OutputController::ConfigVars_t& vars) { m_Delivered.push_back(vars); });
};

const Values HDMI_1080P60 = {
    {"inputselectionActiveSrc.0", "1"},    {"hdmiinputVideoFormat.1", "42"},  {"hdmiinputVideoTimingStandard.1", "1"},
    {"hdmiinputVideoChromaFormat.1", "3"}, {"hdmiinputVideoBitDepth.1", "2"},
};
// Source 3 with a video wall format and two decoder pairs: the output pair becomes the output
// chroma and depth, the convert pair the processing ones, so the expected vector is 16, 2, 1, 3,
// 3, 2, 16.
const Values DECODED_WALL = {
    {"inputselectionActiveSrc.0", "3"},
    {"videowallVideoOutputFormat.1", "16"},
    {"videodecodeOutputTimingStandard.1", "2"},
    {"videodecodeOutputChromaFormat.1", "1"},
    {"videodecodeOutputColorDepth.1", "3"},
    {"videodecodeConvertOutputChromaFormat.1", "3"},
    {"videodecodeConvertOutputColorDepth.1", "2"},
};
// Values of the active input, used by the cases below where a source value is 0.
const Values ACTIVE_INPUT = {
    {"inputselectionActiveVideoFormat.0", "60"},
    {"inputselectionActiveVideoChromaFormat.0", "4"},
    {"inputselectionActiveVideoColorDepth.0", "1"},
};

// base is taken by value and entries of more replace its own, so in a nested With the outer call's
// values win.
Values With(Values base, const Values& more)
{
    for (const auto& [name, value] : more) {
        base[name] = value;
    }
    return base;
}

TEST(OutputControllerTest, TheResolvedFormatFollowsTheActiveSourceWithItsFallBacks)
{
    // Worked rules: with HDMI chroma and depth both 0, both pairs come from ACTIVE_INPUT (4, 1, 4,
    // 1); with only chroma 0, the 0 is kept beside depth 2; a format of 0 is taken from
    // ACTIVE_INPUT as 60; the decode test pattern on the receiver sets all five values but the
    // format to 0.
    const struct {
        const char* name;
        UnitMode_e mode;
        Values values;
        std::vector<std::string> expected; // six outputs, then hdmioutputVideoFormat
    } cases[] = {
        {"hdmi", UNIT_MODE_TRANSMITTER, HDMI_1080P60, {"42", "1", "3", "2", "3", "2", "42"}},
        {"usb-c",
         UNIT_MODE_RECEIVER,
         With(HDMI_1080P60, {{"inputselectionActiveSrc.0", "2"}}),
         {"42", "1", "3", "2", "3", "2", "42"}},
        {"decoded stream on the wall", UNIT_MODE_RECEIVER, DECODED_WALL, {"16", "2", "1", "3", "3", "2", "16"}},
        {"hdmi pair both 0: both pairs from the active input",
         UNIT_MODE_TRANSMITTER,
         With(With(HDMI_1080P60, ACTIVE_INPUT),
              {{"hdmiinputVideoChromaFormat.1", "0"}, {"hdmiinputVideoBitDepth.1", "0"}}),
         {"42", "1", "4", "1", "4", "1", "42"}},
        {"chroma 0 with a depth is no fall-back",
         UNIT_MODE_TRANSMITTER,
         With(With(HDMI_1080P60, ACTIVE_INPUT), {{"hdmiinputVideoChromaFormat.1", "0"}}),
         {"42", "1", "0", "2", "0", "2", "42"}},
        {"format 0 from the active input",
         UNIT_MODE_TRANSMITTER,
         With(With(HDMI_1080P60, ACTIVE_INPUT), {{"hdmiinputVideoFormat.1", "0"}}),
         {"60", "1", "3", "2", "3", "2", "60"}},
        {"decoded processing pair both 0",
         UNIT_MODE_RECEIVER,
         With(With(DECODED_WALL, ACTIVE_INPUT),
              {{"videodecodeConvertOutputChromaFormat.1", "0"}, {"videodecodeConvertOutputColorDepth.1", "0"}}),
         {"16", "2", "1", "3", "4", "1", "16"}},
        {"decode test pattern, zeros kept",
         UNIT_MODE_RECEIVER,
         With(With(DECODED_WALL, ACTIVE_INPUT), {{"testmodedecodeEnable.1", "1"},
                                                 {"testmodedecodeVideoFormat.1", "42"},
                                                 {"testmodedecodeVideoChromaFormat.1", "0"},
                                                 {"testmodedecodeVideoColorDepth.1", "0"}}),
         {"42", "0", "0", "0", "0", "0", "42"}},
        {"test pattern ignored on the transmitter",
         UNIT_MODE_TRANSMITTER,
         With(HDMI_1080P60, {{"testmodedecodeEnable.1", "1"}, {"testmodedecodeVideoFormat.1", "16"}}),
         {"42", "1", "3", "2", "3", "2", "42"}},
        {"no source: the initial values",
         UNIT_MODE_TRANSMITTER,
         With(HDMI_1080P60, {{"inputselectionActiveSrc.0", "4"}}),
         {"60", "0", "3", "3", "3", "3", "60"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Published is read with no Advance, so the resolved values are in place when the
        // constructor returns.
        OutputRig rig(c.mode, c.values);
        EXPECT_EQ(c.expected, rig.Published());
    }
}

TEST(OutputControllerTest, OnlyEventsThatChangeWhatCountsCommitAndEveryCommitDeliversTheMap)
{
    OutputRig rig(UNIT_MODE_RECEIVER,
                  With(DECODED_WALL, {{"outputVideoMode.0", "2"}, {"outputVideoModeTimeout.0", "30"}}));
    // The map carries the two published video mode values and outputHdmi5vCloseTimeout as 0, since
    // none was published.
    const OutputController::ConfigVars_t map = {
        {"outputHdmi5vCloseTimeout", 0}, {"outputVideoMode", 2}, {"outputVideoModeTimeout", 30}};

    rig.Follow("hdmiinputVideoFormat", ".1", "42");
    EXPECT_TRUE(rig.m_Delivered.empty()) << "the HDMI format does not count while the stream is active";
    rig.Follow("testmodedecodeVideoFormat", ".1", "42");
    EXPECT_TRUE(rig.m_Delivered.empty()) << "the test pattern's format counts only in test mode";

    // The HDMI timing counts whatever the source; the commit reads the decoder's again.
    rig.Bench().Publish("videodecodeOutputTimingStandard", ".1", "3");
    rig.Follow("hdmiinputVideoTimingStandard", ".1", "1");
    ASSERT_EQ(1u, rig.m_Delivered.size());
    EXPECT_EQ(map, rig.m_Delivered.back());
    EXPECT_EQ("3", rig.Bench().Get("outputVideoTimingStandard", ".0"));

    // The active input's format still triggers a commit, even though the map it delivers equals
    // the previous one.
    rig.Follow("inputselectionActiveVideoFormat", ".0", "16");
    ASSERT_EQ(2u, rig.m_Delivered.size()) << "unchanged settings are delivered again";
    EXPECT_EQ(map, rig.m_Delivered.back());

    // On the receiver the wall format is the source's format, so both the output and HDMI output
    // values become 42.
    rig.Follow("videowallVideoOutputFormat", ".1", "42");
    EXPECT_EQ(3u, rig.m_Delivered.size());
    EXPECT_EQ("42", rig.Bench().Get("outputVideoFormat", ".0"));
    EXPECT_EQ("42", rig.Bench().Get("hdmioutputVideoFormat", ".1"));

    rig.Follow("inputselectionActiveSrc", ".0", "0");
    EXPECT_EQ(3u, rig.m_Delivered.size()) << "a zero source is no change";
}

TEST(OutputControllerTest, TheFlowOfAnyOutputIsRefusedAndTheReceiverKept)
{
    OutputRig rig(UNIT_MODE_TRANSMITTER, HDMI_1080P60);
    int pictures = 0;
    FlowReceiver_t receiver;
    receiver.pictureCallback =
        XP::CFunctor<void(const Cmf::Picture&)>::FromCallable([&](const Cmf::Picture&) { ++pictures; });
    // One receiver is reused for a mock output at index 0, the same type at index 5, and output
    // type 1; each refused call must leave its picture callback set.
    for (auto [type, index] : {std::pair{OUTPUT_TYPE_MOCK, 0ul}, std::pair{OUTPUT_TYPE_MOCK, 5ul},
                               std::pair{static_cast<OutputType_e>(1), 0ul}}) {
        EXPECT_FALSE(rig.Controller().GetFlow(type, index, receiver));
        EXPECT_TRUE(static_cast<bool>(receiver.pictureCallback));
    }
}

TEST(OutputControllerTest, IpmxSendersExistByFeatureAndGoWithTheController)
{
    struct Case {
        bool jpegXs;
        bool avcHevc;
    };
    // All four feature combinations; the label reads "Video" for a sender whose feature is on and
    // is empty otherwise.
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string("features 1/2: ") + (c.jpegXs ? "yes" : "no") + "/" + (c.avcHevc ? "yes" : "no"));
        TestSupport::BasebandFeatures_t features;
        features.jpegXs = c.jpegXs;
        features.avcHevc = c.avcHevc;
        OutputRig rig(UNIT_MODE_TRANSMITTER, {}, features);
        // Sender ".1" has rows ".1.x.x.x", sender ".2" rows ".2.x.x.x".
        EXPECT_EQ(rig.Bench().Get("ipmxoutputLabel", ".1.1.1.1"), c.jpegXs ? "Video" : "");
        EXPECT_EQ(rig.Bench().Get("ipmxoutputLabel", ".2.1.1.1"), c.avcHevc ? "Video" : "");
        EXPECT_FALSE(rig.Published().empty()) << "the format is resolved with or without senders";
        rig.Release();
        // A sender left behind would still follow the unit's output state; none may run now.
        rig.Bench().Publish("outputState", ".0", "2");
        // Runs the schedule once after the controller is gone, so anything still scheduled by a
        // sender runs here with the controller destroyed.
        rig.Bench().Advance(TestSupport::BasebandBench::STEP_MS);
    }
}

// The Dante audio output is built before the video outputs, so its first commit runs on the
// shared schedule before the HDMI output's.
TEST(OutputControllerTest, TheDanteOutputIsBuiltBeforeTheVideoOutputs)
{
    TestSupport::BasebandFeatures_t features;
    features.dante = true;
    // Captures the "sw" log from before the rig is built, so lines logged during construction are
    // included.
    TestSupport::LogCapture log("sw");
    OutputRig rig(UNIT_MODE_RECEIVER, {{"danteaudiooutputEnable.1", "1"}}, features);
    // One step runs the first commits that both outputs posted.
    rig.Bench().Advance(TestSupport::BasebandBench::STEP_MS);
    const std::vector<std::string> lines = log.Lines();
    // Returns the first captured line containing the text, or lines.end() when none does.
    const auto find = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const auto dante = find("Start dante audio send");
    const auto hdmi = find("Start to open mipi tx");
    ASSERT_NE(dante, lines.end());
    ASSERT_NE(hdmi, lines.end());
    EXPECT_LT(dante - lines.begin(), hdmi - lines.begin()) << "the HDMI output committed first";
}

} // namespace

} // namespace OutputControllerTestFile
