#include "core/TestModeController.h"
#include "core/DiscoverFeatures.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/IpmxFpgaHal.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The test-mode switch on both sides of the link, on a real parameter server with the
// product's definitions and virtual time: which values the 2 s refresh publishes and from
// where, when the refresh starts and stops, and the unit modes that have no test mode.

namespace TestModeControllerTestFile {

namespace {

using TestSupport::CsfFixture;
using TestSupport::LogCapture;

// Format, chroma format and colour depth, in the order they are published.
using Published_t = std::array<uint32_t, 3>;

std::vector<std::string> Values(const std::string& side, const Published_t& v)
{
    return {side + "VideoFormat.1=" + std::to_string(v[0]), side + "VideoChromaFormat.1=" + std::to_string(v[1]),
            side + "VideoColorDepth.1=" + std::to_string(v[2])};
}

// Records every published test-mode value as "name=value".
class Recorder : public CSF::IManagedEventSink {
public:
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string&, const std::string& newVal,
                     const CSF::CParam&) override
    {
        changes.push_back(name + inst.OidStr() + "=" + newVal);
        if (onChange) {
            onChange(name);
        }
    }
    std::vector<std::string> changes;
    std::function<void(const std::string&)> onChange;
};

class TestModeControllerTest : public ::testing::Test {
protected:
    TestModeControllerTest() : m_Csf(TestSupport::ProductDefinitions()), m_Ipmx(m_Mem) {}
    ~TestModeControllerTest() override { m_Controller.reset(); }

    // unitMode.0 as given, with the logic link of link ("tx" or "rx").
    void SetUnit(const std::string& unitMode, const std::string& link)
    {
        (void)m_Csf.Engine().UpdateVar("unitMode", ".0", unitMode);
        TestSupport::LinkLogicImage(m_Csf.Root(), link);
    }

    void SetFeatures(bool jpegXs)
    {
        m_Csf.Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, TestSupport::BaseFeatures(jpegXs, true));
        DiscoverFeatures::Instance()->DiscoverBaseFeatures();
    }

    void Start()
    {
        m_Controller = std::make_unique<TestModeController>(CSF::COid(".1"), m_Csf.Server(), m_Schedule, m_Ipmx);
        (void)m_Csf.Engine().RegisterVarSink("testmode%Video%", &m_Recorder, ".%");
    }

    void Set(const std::string& name, const std::string& value) { (void)m_Csf.Engine().UpdateVar(name, ".1", value); }
    void Set(const std::string& name, const char* inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, inst, value);
    }

    // Moves virtual time on and runs what became due.
    void Run(uint64_t ms = 0)
    {
        XP::CClock::Advance(ms);
        while (m_Schedule.RunDue() > 0) {
        }
    }

    std::vector<std::string> Published()
    {
        std::vector<std::string> out;
        out.swap(m_Recorder.changes);
        return out;
    }

    CsfFixture m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"test"};
    TestSupport::FakeMemAdapter m_Mem;
    IpmxFpgaHal m_Ipmx;
    Recorder m_Recorder;
    std::unique_ptr<TestModeController> m_Controller;
};

TEST_F(TestModeControllerTest, TransmitterPublishesTheInputOrTheManualFormatOfTheEncoderRowOfItsFeatures)
{
    const struct {
        bool jpegXs;
        uint32_t hdmiFormat;
        uint32_t hdmiChroma;
        uint32_t hdmiDepth;
        Published_t published;
    } cases[] = {
        // No input: the manual format, chroma and depth of row .1 (JPEG XS) or .2 (H.264/H.265).
        {true, 0, 0, 0, {42, 4, 1}},
        {false, 0, 0, 0, {21, 1, 3}},
        // A live input: its format; 4:2:0 travels as 4:2:2 with the depth kept to 10 bits.
        {true, 57, 2, 3, {57, 3, 2}},
        // 4:2:2 input travels at 12 bits.
        {false, 40, 3, 1, {40, 3, 3}},
        // An input without chroma format takes the encoder row's.
        {true, 57, 0, 2, {57, 4, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "feature 1 " << c.jpegXs << ", input " << c.hdmiFormat);
        m_Controller.reset();
        (void)m_Csf.Engine().UnregisterVarSink("testmode%Video%", &m_Recorder, ".%");
        m_Csf.Restart();
        SetUnit("2", "tx");
        SetFeatures(c.jpegXs);
        Set("videoencodeManualResolution", ".1", "2");
        Set("videoencodeManualFrameRate", ".1", "8");
        Set("videoencodeChromaFormat", ".1", "4");
        Set("videoencodeColorDepth", ".1", "1");
        Set("videoencodeManualResolution", ".2", "1");
        Set("videoencodeManualFrameRate", ".2", "6");
        Set("videoencodeChromaFormat", ".2", "1");
        Set("videoencodeColorDepth", ".2", "3");
        Set("hdmiinputVideoFormat", std::to_string(c.hdmiFormat));
        Set("hdmiinputVideoChromaFormat", std::to_string(c.hdmiChroma));
        Set("hdmiinputVideoBitDepth", std::to_string(c.hdmiDepth));
        Set("testmodeencodeEnable", "2"); // the previous case saved 1
        Start();
        Run();
        EXPECT_TRUE(Published().empty()) << "published while off";
        ASSERT_TRUE(m_Csf.Set("testmodeencodeEnable", ".1", "1").IsSuccess());
        Run();
        EXPECT_EQ(Published(), Values("testmodeencode", c.published));
    }
}

TEST_F(TestModeControllerTest, ReceiverPublishesTheVideoWallFormatOrTheDecoderManualFormatWithFallbacks)
{
    const struct {
        uint32_t wallFormat;
        uint32_t chroma;
        uint32_t depth;
        Published_t published;
    } cases[] = {
        {0, 0, 0, {57, 3, 2}},
        {42, 4, 1, {42, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "wall " << c.wallFormat);
        m_Controller.reset();
        (void)m_Csf.Engine().UnregisterVarSink("testmode%Video%", &m_Recorder, ".%");
        m_Csf.Restart();
        SetUnit("1", "rx");
        SetFeatures(true);
        Set("videodecodeManualResolution", "3");
        Set("videodecodeManualFrameRate", "5");
        Set("videowallVideoOutputFormat", std::to_string(c.wallFormat));
        Set("videodecodeOutputChromaFormat", std::to_string(c.chroma));
        Set("videodecodeOutputColorDepth", std::to_string(c.depth));
        Set("testmodedecodeEnable", "2"); // the previous case saved 1
        Start();
        ASSERT_TRUE(m_Csf.Set("testmodedecodeEnable", ".1", "1").IsSuccess());
        Run();
        EXPECT_EQ(Published(), Values("testmodedecode", c.published));
    }
}

TEST_F(TestModeControllerTest, RefreshRunsEveryTwoSecondsIgnoresTheSameValueAndStopsOnOff)
{
    SetUnit("2", "tx");
    SetFeatures(true);
    Set("hdmiinputVideoFormat", "40");
    Start();
    ASSERT_TRUE(m_Csf.Set("testmodeencodeEnable", ".1", "1").IsSuccess());
    Run();
    // The first pass publishes whatever differs from the stored status (chroma and depth
    // follow the encoder row's defaults); from then on only changes.
    const std::vector<std::string> first = Published();
    EXPECT_NE(std::find(first.begin(), first.end(), "testmodeencodeVideoFormat.1=40"), first.end());

    Set("hdmiinputVideoFormat", "42");
    Run(1000);
    // Writing 1 again commits nothing and keeps the rhythm.
    ASSERT_TRUE(m_Csf.Set("testmodeencodeEnable", ".1", "1").IsSuccess());
    Run(999);
    EXPECT_TRUE(Published().empty());
    Run(1);
    EXPECT_EQ(Published(), std::vector<std::string>{"testmodeencodeVideoFormat.1=42"});

    Set("hdmiinputVideoFormat", "57");
    ASSERT_TRUE(m_Csf.Set("testmodeencodeEnable", ".1", "0").IsSuccess());
    Run(10000);
    EXPECT_TRUE(Published().empty());
    EXPECT_EQ(m_Csf.Get("testmodeencodeVideoFormat", ".1"), "42");
    EXPECT_EQ(m_Schedule.PendingCount(), 0u);
}

TEST_F(TestModeControllerTest, AStoredSwitchStartsTheRefreshWithoutAClientWrite)
{
    SetUnit("1", "rx");
    SetFeatures(true);
    ASSERT_TRUE(m_Csf.Set("testmodedecodeEnable", ".1", "1").IsSuccess());
    m_Csf.Restart();
    SetUnit("1", "rx");
    Set("videowallVideoOutputFormat", "42");
    Start();
    Run();
    EXPECT_EQ(Published().size(), 3u);
    Run(2000);
    Set("videodecodeOutputColorDepth", "3");
    Run(2000);
    EXPECT_EQ(Published(), std::vector<std::string>{"testmodedecodeVideoColorDepth.1=3"});
}

// A switch-off that arrives while a refresh is running (here: from a watcher of the value the
// refresh publishes) still ends the refresh chain.
TEST_F(TestModeControllerTest, SwitchOffDuringARefreshEndsTheChain)
{
    SetUnit("2", "tx");
    SetFeatures(true);
    Set("hdmiinputVideoFormat", "40");
    Start();
    ASSERT_TRUE(m_Csf.Set("testmodeencodeEnable", ".1", "1").IsSuccess());
    bool switchedOff = false;
    m_Recorder.onChange = [&](const std::string& name) {
        if (name == "testmodeencodeVideoFormat" && !switchedOff) {
            switchedOff = true;
            EXPECT_TRUE(m_Csf.Set("testmodeencodeEnable", ".1", "0").IsSuccess());
        }
    };
    Run();
    ASSERT_TRUE(switchedOff);
    (void)Published();
    Set("hdmiinputVideoFormat", "42");
    Run(2000);
    Run(2000);
    EXPECT_TRUE(Published().empty());
    EXPECT_EQ(m_Schedule.PendingCount(), 0u);
}

// A switch written in a transaction that a later step refused stays off: the next, unrelated
// commit does not start the refresh.
TEST_F(TestModeControllerTest, RefusedSwitchIsNotAppliedByALaterCommit)
{
    SetUnit("2", "tx");
    SetFeatures(true);
    Set("hdmiinputVideoFormat", "40");
    Start();
    // An owner of the unit group that refuses "0" after the switch's owner has acted.
    struct : CSF::ICsfHandler {
        CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&) override
        {
            return op.Value().ToString() == "0" ? CSF::CRet::Fail("locked") : CSF::CRet();
        }
    } unitOwner;
    (void)m_Csf.Engine().CreateGroup("Unit", ".0", &unitOwner);
    Run();
    (void)Published();
    const CSF::CRet refused = m_Csf.Engine().ExecuteTransaction(
        "t", {CSF::COp("testmodeencodeEnable", ".1", "1"), CSF::COp("unitHttpEnable", ".0", "0")});
    ASSERT_FALSE(refused.Ok());
    ASSERT_EQ(m_Csf.Get("testmodeencodeEnable", ".1"), "2");
    ASSERT_TRUE(m_Csf.Set("unitHttpEnable", ".0", "1").IsSuccess());
    Run(4000);
    EXPECT_TRUE(Published().empty());
    EXPECT_EQ(m_Schedule.PendingCount(), 0u);
}

TEST_F(TestModeControllerTest, InvalidUnitModesHaveNoGroupLogOnceAndPublishNothing)
{
    const struct {
        const char* unitMode;
        const char* link;
    } cases[] = {{"0", "tx"}, {"3", "rx"}, {"abc", "tx"}, {"2", "rx"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unitMode);
        m_Controller.reset();
        (void)m_Csf.Engine().UnregisterVarSink("testmode%Video%", &m_Recorder, ".%");
        m_Csf.Restart();
        SetUnit(c.unitMode, c.link);
        LogCapture log("sw.testmodeController");
        Start();
        (void)m_Csf.Set("testmodeencodeEnable", ".1", "1");
        (void)m_Csf.Set("testmodedecodeEnable", ".1", "1");
        Run(5000);
        EXPECT_EQ(log.Count("Unit mode(0) is not invalid"), 1u);
        EXPECT_TRUE(Published().empty());
        EXPECT_EQ(m_Csf.Engine().DescribeGroups().Serialize().find("TestMode"), std::string::npos);
        EXPECT_EQ(m_Schedule.PendingCount(), 0u);
    }
}

} // namespace

} // namespace TestModeControllerTestFile
