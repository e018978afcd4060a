/*
 * Checks that the alarm manager turns changes of a condition variable into an alarm row, keyed by
 * condition name and instance, which it writes back into the same engine. Two functors registered
 * by name when the file loads supply the message, transition and source for testfanStalledCond. A
 * condition with no functors still gets its state, and its source comes from the condition name. A
 * condition value of 2 publishes state 3, and a value of 1 publishes state 1.
 */
#include "csf/CAlarmManager.h"
#include "csf/CCsfFunctor.h"
#include "csf/CServerDataEngine.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

namespace CAlarmManagerTestFile {

namespace {

class RaisedText : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine&) override
    {
        CSF::CRet ret;
        // The new condition value arrives under the key newVal.
        const int v = args["newVal"].ToInt32();
        // This failure path is what the value 7 in the first test runs into.
        if (v != 1 && v != 2) {
            ret.SetSuccess(false);
            return ret;
        }
        ret.Val()["msg"] = CSF::CParam(v == 2 ? "Fan Stalled" : "Fan OK");
        ret.Val()["transition"] = CSF::CParam::FromInt(v == 2 ? 3 : 2);
        return ret;
    }
};

class FanName : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam&, CSF::CDataEngine&) override { return CSF::CRet(true, CSF::CParam("Fan")); }
};

// The functors are registered under names built from the condition testfanStalledCond and its
// group testfan, and the first test reads their results back from the row.
const CSF::CCsfFunctorCreator<RaisedText> s_Text("sollwind.logmsg.testfanStalledCond");
const CSF::CCsfFunctorCreator<FanName> s_Name("sollwind.testfan");

TEST(AlarmManagerTest, ConditionChangesRaiseAndClearTheAlarmRow)
{
    auto memory = TestSupport::CsfFixture::MemoryEngine();
    CSF::CServerDataEngine& engine = *memory;
    CSF::CAlarmManager alarms(engine);
    const CSF::COid row = CSF::CAlarmManager::AlarmInstance("testfanStalledCond", ".1");
    // Reads one field of the alarm row as the csf.server requester, giving an empty string when
    // the field reads as nothing.
    auto get = [&](const char* name) { return engine.GetVar("csf.server", name, row).Val().ToString(""); };

    engine.UpdateVar("testfanStalledCond", ".1", "2");
    EXPECT_EQ(get("alarmState"), "3");
    EXPECT_EQ(get("alarmMessage"), "Fan Stalled");
    EXPECT_EQ(get("alarmSource"), "Fan");
    EXPECT_EQ(get("alarmTransition"), "3");
    EXPECT_EQ(get("alarmInstance"), ".1");

    engine.UpdateVar("testfanStalledCond", ".1", "1");
    EXPECT_EQ(get("alarmState"), "1");
    EXPECT_EQ(get("alarmMessage"), "Fan OK");

    // Values other than the two states leave the alarm as it is.
    engine.UpdateVar("testfanStalledCond", ".1", "7");
    EXPECT_EQ(get("alarmState"), "1");
}

TEST(AlarmManagerTest, ConditionWithoutFunctorsStillPublishesItsState)
{
    auto memory = TestSupport::CsfFixture::MemoryEngine();
    CSF::CServerDataEngine& engine = *memory;
    CSF::CAlarmManager alarms(engine);
    engine.UpdateVar("otherthingBrokenCond", ".2.1", "2");
    const CSF::COid row = CSF::CAlarmManager::AlarmInstance("otherthingBrokenCond", ".2.1");
    EXPECT_EQ(engine.GetVar("csf.server", "alarmState", row).Val().ToString(""), "3");
    // Without a source functor, the source is the group part of the condition name.
    EXPECT_EQ(engine.GetVar("csf.server", "alarmSource", row).Val().ToString(""), "otherthing");
    // With "x" as the default, this check passes only when the message reads back as an empty
    // string.
    EXPECT_EQ(engine.GetVar("csf.server", "alarmMessage", row).Val().ToString("x"), "");
    // In both examples the group is the lowercase run before the first capital letter.
    EXPECT_EQ(CSF::CAlarmManager::GroupOf("hdmiinputConnectionErrCond"), "hdmiinput");
}

} // namespace

} // namespace CAlarmManagerTestFile
