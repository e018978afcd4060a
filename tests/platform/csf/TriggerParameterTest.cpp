#include "csf/CServerDataEngine.h"
#include "csf/IManagedEventSink.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Trigger parameters: requests whose every client write reaches the watchers, also when the
// text is the same as before, and which are never saved; settings beside them keep hearing
// changes only and keep being saved.

namespace TriggerParameterTestFile {

namespace {

const char* const DEFINITIONS = R"({
  "version": 1,
  "parameters": {
    "gadgetApply": {"default": "0", "persistence": "saved", "trigger": true},
    "gadgetMode": {"default": "0", "persistence": "saved"}
  }
})";

struct Sink : CSF::IManagedEventSink {
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam&) override
    {
        events.push_back(name + inst.OidStr() + ":" + oldVal + ">" + newVal);
    }
    std::vector<std::string> events;
};

class TriggerParameterTest : public ::testing::Test {
protected:
    TriggerParameterTest()
    {
        (void)m_Csf.Engine().CreateGroup("Gadget", CSF::COid(".0"), nullptr);
        (void)m_Csf.Engine().RegisterVarSink("gadget%", &m_Sink, ".%");
    }
    ~TriggerParameterTest() override { (void)m_Csf.Engine().UnregisterVarSink("gadget%", &m_Sink, ".%"); }

    TestSupport::CsfFixture m_Csf{DEFINITIONS};
    Sink m_Sink;
};

TEST_F(TriggerParameterTest, EveryClientWriteOfATriggerReachesTheSinksAndSettingsOnlyTheirChanges)
{
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_Csf.Set("gadgetApply", ".0", "1").IsSuccess());
        ASSERT_TRUE(m_Csf.Set("gadgetMode", ".0", "1").IsSuccess());
    }
    const std::vector<std::string> expected = {"gadgetApply.0:0>1", "gadgetMode.0:0>1", "gadgetApply.0:1>1",
                                               "gadgetApply.0:1>1"};
    EXPECT_EQ(m_Sink.events, expected);

    EXPECT_TRUE(m_Csf.Engine().GetDefinition("gadgetApply")["trigger"].ToBool(false));
}

TEST_F(TriggerParameterTest, EveryStatusWriteOfATriggerReachesTheSinksAndAPlainOneOnlyItsChange)
{
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_Csf.Engine().UpdateVar("gadgetApply", ".0", "1").IsSuccess());
        ASSERT_TRUE(m_Csf.Engine().UpdateVar("gadgetMode", ".0", "1").IsSuccess());
    }
    const std::vector<std::string> expected = {"gadgetApply.0:0>1", "gadgetMode.0:0>1", "gadgetApply.0:1>1",
                                               "gadgetApply.0:1>1"};
    EXPECT_EQ(m_Sink.events, expected);

    // notify false still keeps every sink quiet, a trigger's too.
    m_Sink.events.clear();
    (void)m_Csf.Engine().UpdateVar("gadgetApply", ".0", "1", false, CSF::CParam(), false);
    EXPECT_TRUE(m_Sink.events.empty());
}

TEST_F(TriggerParameterTest, ATriggerIsNotSavedWhileTheSettingBesideItIs)
{
    ASSERT_TRUE(m_Csf.Set("gadgetApply", ".0", "1").IsSuccess());
    ASSERT_TRUE(m_Csf.Set("gadgetMode", ".0", "1").IsSuccess());
    const std::string saved = m_Csf.Root().ReadFile("/var/config/save/Gadget.0");
    EXPECT_NE(saved.find("gadgetMode"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("gadgetApply"), std::string::npos) << saved;

    (void)m_Csf.Engine().UnregisterVarSink("gadget%", &m_Sink, ".%");
    m_Csf.Restart();
    (void)m_Csf.Engine().RegisterVarSink("gadget%", &m_Sink, ".%");
    EXPECT_EQ(m_Csf.Get("gadgetApply", ".0"), "0");
    EXPECT_EQ(m_Csf.Get("gadgetMode", ".0"), "1");
}

} // namespace

} // namespace TriggerParameterTestFile
