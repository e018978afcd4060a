/*
 * Tests of CServerDataEngine through a fixture that loads the definitions below. They cover reads
 * and defaults, value sinks and their instance patterns, transactions that check all operations,
 * run each owning handler, store and then raise an event, row creation and removal through row
 * handlers, dependency validators, table and value searches, persistence across restarts, and use
 * from several threads. Handler logs each callback it receives into m_Calls as text, so tests
 * compare whole call sequences; Sink logs every event as name, instance, old and new value.
 */
#include "csf/CDBImage.h"
#include "csf/COpS.h"
#include "csf/CRowS.h"
#include "csf/CServerDataEngine.h"
#include "csf/CTxnS.h"
#include "csf/CValidator.h"
#include "csf/IManagedEventSink.h"
#include "support/CsfFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>

namespace CServerDataEngineTestFile {

using namespace CSF;

namespace {

// Each parameter picks a persistence class (saved, protected, volatile or status) and may be
// read-only or tied to a validator; widgetTemp has no stored value and is answered by the owner's
// GetVolatileVal, and the "widgetrow" names are fields of the list WidgetRow.
const char* const DEFINITIONS = R"({
  "version": 3,
  "parameters": {
    "widgetMode": {"default": "1", "persistence": "saved", "validator": "test.small"},
    "widgetSecret": {"default": "", "persistence": "protected"},
    "widgetTemp": {"default": "0", "persistence": "volatile", "access": "readonly"},
    "widgetStatus": {"default": "", "persistence": "status", "access": "readonly"},
    "widgetRowLimit": {"default": "0"},
    "widgetrowName": {"default": "none"},
    "widgetrowRowStatus": {"default": ""}
  }
})";

// Values above 9 are refused.
class SmallValidator : public CValidator {
public:
    // Refuses any value whose integer reading is above 9; text with no number reads as 0 and
    // passes.
    CRet ValidateOp(COpS&, CTxnS&, const CParam& value, const CDataEngine&) const override
    {
        return value.ToInt32(0) > 9 ? CRet::Fail("too big") : CRet();
    }
};
// Registers SmallValidator under "test.small", the name widgetMode's definition names; as a
// namespace-scope object it is constructed before the tests run.
CConcreteValidatorCreator<SmallValidator> g_SmallCreator("test.small");

struct Sink : IManagedEventSink {
    // The event is logged under m_Lock because the concurrency test delivers events from several
    // threads; m_OnEvent runs after the lock is released, so a callback may call back into the
    // engine or into Events without blocking on the non-recursive mutex.
    void HandleEvent(const std::string& name, const COid& inst, const std::string& oldVal, const std::string& newVal,
                     const CParam&) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Events.push_back(name + inst.OidStr() + ":" + oldVal + ">" + newVal);
        }
        if (m_OnEvent) {
            m_OnEvent(name, inst, newVal);
        }
    }
    // Returns a copy taken under the lock, so callers never read the vector while another thread
    // appends.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Events;
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Events;
    std::function<void(const std::string&, const COid&, const std::string&)> m_OnEvent;
};

struct Handler : ICsfHandler {
    CRet ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine) override
    {
        m_Calls.push_back("op:" + op.Label() + op.Inst().OidStr() + "=" + op.Value().ToString());
        // The value is not stored yet while the owner runs.
        m_SeenBefore = engine.GetVar("csf.server", op.Label(), op.Inst(), true).Val().ToString();
        // Kept so a test can check that the requester name is passed through the transaction to
        // the owner.
        m_Requester = txn.Requester();
        // Any non-empty m_Refuse makes the owner fail its operation with that text as the message.
        return m_Refuse.empty() ? CRet() : CRet::Fail(m_Refuse);
    }
    // The event is logged as its number; the tests expect 7 after each committed transaction that
    // reached this handler.
    void HandleCsfEvent(CsfEvent_e event) override { m_Calls.push_back("event:" + std::to_string(event)); }
    CRet RecordRowCreate(CRowS& row, CTxnS&, CServerDataEngine& engine) override
    {
        m_Calls.push_back("record:" + row.Inst().OidStr() + ":" + row.RowData()["widgetrowName"].ToString());
        // Only a creation requested with value 4 is inserted and marked recorded; for any other
        // value the row stays unrecorded, which the engine treats as a refusal.
        if (row.Value().ToInt32(0) == 4) {
            engine.InsertRow(row.ListName(), row.ListInst(), row.Inst(), row.RowData());
            row.MarkRecorded();
        }
        return CRet();
    }
    // Every row reaching this step is marked executed so the creation can complete.
    CRet ExecuteRowCreate(CRowS& row, CTxnS&, CServerDataEngine&) override
    {
        m_Calls.push_back("create:" + row.Inst().OidStr());
        row.MarkExecuted();
        return CRet();
    }
    // Removes the row from the list WidgetRow at list instance .0 and marks the destroy recorded.
    CRet RecordRowDestroy(COpS& op, CTxnS&, CServerDataEngine& engine) override
    {
        m_Calls.push_back("unrecord:" + op.Inst().OidStr());
        engine.RemoveRow("WidgetRow", COid(".0"), op.Inst());
        op.MarkRecorded();
        return CRet();
    }
    CParam GetVolatileVal(const std::string& name, const COid&, const CServerDataEngine&) const override
    {
        // Only widgetTemp has a volatile value; every other name gets null.
        return name == "widgetTemp" ? CParam("37") : CParam();
    }
    CRet ValidateOpDependency(CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) override
    {
        // Off by default, so only the handler registered as a dependency validator checks
        // anything.
        if (!m_CheckDependency) {
            return CRet();
        }
        CParam touched;
        // Queries every instance of widgetMode in the image; touched stays null when the
        // transaction changes none of them, and otherwise is kept so the test can see which
        // instances changed.
        CRet reply = image.QueryVars("csf.server", CParam("widgetMode.%"), touched);
        if (touched.IsNull()) {
            return CRet();
        }
        m_Touched = touched;
        // The image already holds the values the transaction would leave, so a write of 7 to
        // widgetMode.1 is refused before anything is stored.
        return reply.Val()["widgetMode"][".1"].ToString() == "7" ? CRet::Fail("seven is taken") : CRet();
    }
    std::vector<std::string> m_Calls;
    std::string m_SeenBefore;
    std::string m_Requester;
    std::string m_Refuse;
    bool m_CheckDependency = false;
    CParam m_Touched;
};

class EngineTest : public ::testing::Test {
protected:
    // Widget .1 and .2 get different handlers so tests can tell which owner ran; m_Handler also
    // owns the list WidgetRow at .0, handles its row creations and receives engine events.
    EngineTest() : m_Csf(DEFINITIONS)
    {
        Engine().CreateGroup("Widget", COid(".1"), &m_Handler);
        Engine().CreateGroup("Widget", COid(".2"), &m_Other);
        Engine().CreateList("WidgetRow", COid(".0"), &m_Handler, &m_Handler);
        Engine().RegRowCreateHandler("WidgetRow", COid(".0"), &m_Handler);
        Engine().RegCsfEventHandler(&m_Handler);
    }
    CServerDataEngine& Engine() { return m_Csf.Engine(); }

    // Members are destroyed in reverse order, so both handlers are destroyed while the fixture's
    // engine still exists.
    TestSupport::CsfFixture m_Csf;
    Handler m_Handler;
    Handler m_Other;
};

} // namespace

TEST_F(EngineTest, ReadsGiveDefinitionDefaultsAndNullForUnknown)
{
    EXPECT_EQ(m_Csf.Get("widgetMode", ".1"), "1");
    // An unknown name fails and carries a null value, so ToUInt32 falls back to its default.
    CRet unknown = Engine().GetVar("csf.server", "nothingHere", COid(".0"), true);
    EXPECT_FALSE(unknown.IsSuccess());
    EXPECT_TRUE(unknown.Val().IsNull());
    EXPECT_EQ(unknown.Val().ToUInt32(42), 42u);
    EXPECT_EQ(m_Csf.Get("widgetTemp", ".1"), "37");
    // Unlike a transaction, which refuses an undefined name, UpdateVar stores it and it reads
    // back.
    Engine().UpdateVar("nothingHere", COid(".0"), "x");
    EXPECT_EQ(m_Csf.Get("nothingHere", ".0"), "x");
}

TEST_F(EngineTest, SinksHearOnlyChangesInRegistrationOrder)
{
    // first listens to every instance, second only to .1, other only to .2; registering first a
    // second time still gives one call per change.
    Sink first, second, other;
    std::vector<std::string> order;
    first.m_OnEvent = [&](auto&, auto&, auto&) { order.push_back("first"); };
    second.m_OnEvent = [&](auto&, auto&, auto&) { order.push_back("second"); };
    Engine().RegisterVarSink("widgetStatus", &first, ".%");
    Engine().RegisterVarSink("widgetStatus", &second, ".1");
    Engine().RegisterVarSink("widgetStatus", &other, ".2");
    Engine().RegisterVarSink("widgetStatus", &first, ".%"); // twice: still one call

    Engine().UpdateVar("widgetStatus", COid(".1"), "up");
    // Sinks hear only changes, so repeating the current value delivers nothing; the fourth update
    // also repeats "down".
    Engine().UpdateVar("widgetStatus", COid(".1"), "up"); // unchanged: nobody wakes
    Engine().UpdateVar("widgetStatus", COid(".1"), "down");
    Engine().UpdateVar("widgetStatus", COid(".1"), "down", false, CParam(), false); // quiet
    // The first change shows an empty old value, widgetStatus's default.
    EXPECT_EQ(first.Events(), (std::vector<std::string>{"widgetStatus.1:>up", "widgetStatus.1:up>down"}));
    EXPECT_EQ(second.Events().size(), 2u);
    EXPECT_TRUE(other.Events().empty());
    // For each change the sinks are called in the order they were registered.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second"}));

    Engine().UnregisterVarSink("widgetStatus", &second, ".1");
    Engine().UpdateVar("widgetStatus", COid(".1"), "again");
    EXPECT_EQ(second.Events().size(), 2u);
    EXPECT_EQ(first.Events().size(), 3u);
}

TEST_F(EngineTest, SinkPatternsSelectInstances)
{
    // "%" and ".%" match every instance, ".1.%" only instances strictly below .1, and a pattern
    // without % must equal the instance exactly, with the leading dot optional.
    struct Case {
        const char* pattern;
        const char* inst;
        bool hears;
    } cases[] = {
        {".%", ".1.2", true},   {"%", ".5", true},      {".1.%", ".1.2", true}, {".1.%", ".1", false},
        {".1.%", ".2.1", false}, {".1", ".1", true},    {"1.2", ".1.2", true},  {".1", ".1.0", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        Sink sink;
        Engine().RegisterVarSink("widgetStatus", &sink, c.pattern);
        // Each case writes a new value so it counts as a change and would reach a matching sink.
        Engine().UpdateVar("widgetStatus", COid(c.inst), "v" + std::to_string(++n));
        EXPECT_EQ(sink.Events().size(), c.hears ? 1u : 0u) << c.pattern << " " << c.inst;
        Engine().UnregisterVarSink("widgetStatus", &sink, c.pattern);
    }
}

TEST_F(EngineTest, SinksMayReadWriteAndUnregisterFromTheirCallback)
{
    Sink sink;
    // Inside the widgetStatus event GetVar already returns the new value, so the mirror of "a"
    // becomes "aa"; the sink drops its widgetStatus registration on that first call, so "b"
    // reaches no one, while its widgetMirror registration still hears the mirror write.
    sink.m_OnEvent = [&](const std::string& name, const COid& inst, const std::string& value) {
        if (name == "widgetStatus") {
            // Reads and writes of the engine from inside a sink must not deadlock.
            Engine().UpdateVar("widgetMirror", inst, Engine().GetVar("x", name, inst, true).Val().ToString() + value);
            Engine().UnregisterVarSink("widgetStatus", &sink, ".%");
        }
    };
    Engine().RegisterVarSink("widgetStatus", &sink, ".%");
    Engine().RegisterVarSink("widgetMirror", &sink, ".%");
    Engine().UpdateVar("widgetStatus", COid(".1"), "a");
    Engine().UpdateVar("widgetStatus", COid(".1"), "b");
    EXPECT_EQ(m_Csf.Get("widgetMirror", ".1"), "aa");
    EXPECT_EQ(sink.Events(), (std::vector<std::string>{"widgetStatus.1:>a", "widgetMirror.1:>aa"}));
}

TEST_F(EngineTest, ATransactionRunsTheOwnerThenStoresThenCommits)
{
    Sink sink;
    Engine().RegisterVarSink("widgetMode", &sink, ".%");
    CRet ret = Engine().ExecuteTransaction("csf.webservice",
                                           {COp("widgetMode", COid(".1"), "5"), COp("widgetMode", COid(".2"), "6")});
    ASSERT_TRUE(ret.IsSuccess()) << ret.Message();
    // Each operation goes only to the owner of its instance; m_Handler logs event 7 after its
    // operation, and m_Other, never registered for events, logs none.
    EXPECT_EQ(m_Handler.m_Calls, (std::vector<std::string>{"op:widgetMode.1=5", "event:7"}));
    EXPECT_EQ(m_Other.m_Calls, (std::vector<std::string>{"op:widgetMode.2=6"}));
    // While the owner ran, widgetMode.1 still read its default "1".
    EXPECT_EQ(m_Handler.m_SeenBefore, "1");
    EXPECT_EQ(m_Handler.m_Requester, "csf.webservice");
    EXPECT_EQ(m_Csf.Get("widgetMode", ".1"), "5");
    // After commit the sink hears both changed instances.
    EXPECT_EQ(sink.Events().size(), 2u);
}

TEST_F(EngineTest, LongestGroupNamePrefixOwnsTheParameter)
{
    Handler rowOwner;
    // "WidgetRowExtra" matches more of "widgetrowextraLevel" than "WidgetRow" or "Widget" do,
    // ignoring case, so rowOwner gets the operation and m_Handler none.
    Engine().CreateGroup("WidgetRowExtra", COid(".0"), &rowOwner);
    ASSERT_TRUE(m_Csf.Set("widgetrowextraLevel", ".0", "3").IsSuccess());
    EXPECT_EQ(rowOwner.m_Calls, (std::vector<std::string>{"op:widgetrowextraLevel.0=3"}));
    EXPECT_TRUE(std::none_of(m_Handler.m_Calls.begin(), m_Handler.m_Calls.end(),
                             [](const std::string& c) { return c.rfind("op:", 0) == 0; }));
}

// "widgetRowLimit" is the group Widget's field RowLimit, not a field of the list WidgetRow
// (whose fields are written "widgetrow..."): the name as written decides before any case.
TEST_F(EngineTest, TheNameAsWrittenChoosesBetweenOwnersThatDifferOnlyInCase)
{
    // m_Handler owns both Widget.1 and the list WidgetRow, so the "op:" entry, not "record:",
    // shows the name was handled as a field of the group.
    ASSERT_TRUE(m_Csf.Set("widgetRowLimit", ".1", "4").IsSuccess());
    EXPECT_EQ(m_Handler.m_Calls, (std::vector<std::string>{"op:widgetRowLimit.1=4", "event:7"}));
    EXPECT_EQ(m_Csf.Get("widgetRowLimit", ".1"), "4");
}

TEST_F(EngineTest, ARefusalRefusesTheWholeTransactionAndStoresNothing)
{
    // Each case pairs a valid write of widgetMode.1 with a failing one: a validator refusal, a
    // read-only name, an undefined name, an instance text that does not parse, an instance with no
    // group, and a field of a row that does not exist.
    struct Case {
        std::vector<COp> ops;
        std::string message;
    } cases[] = {
        {{COp("widgetMode", COid(".1"), "3"), COp("widgetMode", COid(".2"), "12")}, "too big"},
        {{COp("widgetMode", COid(".1"), "3"), COp("widgetStatus", COid(".1"), "x")}, "widgetStatus is read-only"},
        {{COp("widgetMode", COid(".1"), "3"), COp("nobodyOwnsThis", COid(".1"), "x")}, "Unknown parameter nobodyOwnsThis"},
        {{COp("widgetMode", COid(".1"), "3"), COp("widgetMode", COid("1.x"), "4")}, "Invalid operation widgetMode"},
        {{COp("widgetMode", COid(".1"), "3"), COp("widgetMode", COid(".9"), "4")}, "No such instance widgetMode.9"},
        {{COp("widgetrowName", COid(".4"), "x")}, "No such instance widgetrowName.4"},
    };
    for (const auto& c : cases) {
        m_Handler.m_Calls.clear();
        CRet ret = Engine().ExecuteTransaction("t", c.ops);
        EXPECT_FALSE(ret.IsSuccess());
        EXPECT_EQ(ret.Message(), c.message);
        // widgetMode.1 keeps its default and m_Handler is never called, so every operation is
        // checked before any owner runs.
        EXPECT_EQ(m_Csf.Get("widgetMode", ".1"), "1");
        EXPECT_TRUE(m_Handler.m_Calls.empty()) << c.message;
    }
    // An owner refusing its operation stops the transaction before anything is stored.
    m_Other.m_Refuse = "busy";
    // m_Handler may run its operation for .1 before m_Other refuses .2, but no commit event
    // follows and nothing is stored.
    CRet ret = Engine().ExecuteTransaction("t", {COp("widgetMode", COid(".1"), "3"), COp("widgetMode", COid(".2"), "4")});
    EXPECT_EQ(ret.Message(), "busy");
    EXPECT_EQ(m_Csf.Get("widgetMode", ".1"), "1");
    EXPECT_EQ(std::count(m_Handler.m_Calls.begin(), m_Handler.m_Calls.end(), "event:7"), 0);
}

TEST_F(EngineTest, DependencyValidatorsSeeTheImageTheTransactionWouldLeave)
{
    Handler validator;
    validator.m_CheckDependency = true;
    Engine().RegOpDependencyValidator(validator);
    CRet refused = m_Csf.Set("widgetMode", ".1", "7");
    EXPECT_FALSE(refused.IsSuccess());
    EXPECT_EQ(refused.Message(), "seven is taken");
    // touched lists the changed instance .1 under widgetMode.
    EXPECT_EQ(validator.m_Touched["widgetMode"][0].ToString(), ".1");
    EXPECT_EQ(m_Csf.Get("widgetMode", ".1"), "1");
    // A value of 8 passes both SmallValidator and the dependency check.
    EXPECT_TRUE(m_Csf.Set("widgetMode", ".1", "8").IsSuccess());
    validator.m_Touched = CParam();
    // InsertRow creates row .3 directly so one of its fields can be set; that transaction touches
    // no widgetMode instance, so the validator returns early and m_Touched stays null.
    Engine().InsertRow("WidgetRow", COid(".0"), COid(".3"));
    EXPECT_TRUE(m_Csf.Set("widgetrowName", ".3", "x").IsSuccess());
    EXPECT_TRUE(validator.m_Touched.IsNull());
}

TEST_F(EngineTest, RowsAreCreatedAndDestroyedThroughTheRowHandlers)
{
    // A RowStatus of 4 on a row that does not exist asks for its creation, and the other operation
    // of the same transaction fills its data, so the record handler already sees the name "seven";
    // the log then shows record, create, event.
    CRet made = Engine().ExecuteTransaction(
        "t", {COp("widgetrowRowStatus", COid(".7"), "4"), COp("widgetrowName", COid(".7"), "seven")});
    ASSERT_TRUE(made.IsSuccess()) << made.Message();
    EXPECT_EQ(m_Handler.m_Calls, (std::vector<std::string>{"record:.7:seven", "create:.7", "event:7"}));
    // GetGroups answers with rows keyed by instance under the list name; position 0 is that same
    // list.
    CRet rows = Engine().GetGroups("csf.server", {"WidgetRow"}, COid(".0"));
    ASSERT_TRUE(rows.Val()["WidgetRow"].KeyExists(".7"));
    EXPECT_EQ(rows.Val()["WidgetRow"][".7"]["widgetrowName"].ToString(), "seven");
    EXPECT_EQ(rows.Val()[0].GetKey(0), ".7");

    // A creation the record handler does not record is refused.
    CRet refused = m_Csf.Set("widgetrowRowStatus", ".8", "5");
    EXPECT_FALSE(refused.IsSuccess());
    EXPECT_FALSE(Engine().GetGroups("csf.server", {"WidgetRow"}).Val()["WidgetRow"].KeyExists(".8"));

    m_Handler.m_Calls.clear();
    // A RowStatus of 6 on an existing row destroys it through RecordRowDestroy; repeating it fails
    // because the row is gone.
    ASSERT_TRUE(m_Csf.Set("widgetrowRowStatus", ".7", "6").IsSuccess());
    EXPECT_EQ(m_Handler.m_Calls.front(), "unrecord:.7");
    EXPECT_EQ(Engine().GetGroups("csf.server", {"WidgetRow"}).Val()["WidgetRow"].Length(), 0u);
    EXPECT_FALSE(m_Csf.Set("widgetrowRowStatus", ".7", "6").IsSuccess());
}

TEST_F(EngineTest, TablesAndSearchesByPattern)
{
    // Rows inserted with null data read the definition default "none" for their fields.
    Engine().InsertRow("WidgetRow", COid(".0"), COid(".2"), CParam());
    Engine().InsertRow("WidgetRow", COid(".0"), COid(".10"), CParam());
    Engine().UpdateVar("widgetrowName", COid(".10"), "ten");
    // A bare name returns all its instances, while "widgetMode.1" limits the answer to one
    // instance.
    CRet table = Engine().GetVarTable("csf.server", {"widgetrowName", "widgetMode.1"});
    const CParam& t = table.Val();
    ASSERT_EQ(t["widgetrowName"].Length(), 2u);
    EXPECT_EQ(t["widgetrowName"].GetKey(0), ".2");
    EXPECT_EQ(t["widgetrowName"][".2"].ToString(), "none");
    EXPECT_EQ(t["widgetrowName"][".10"].ToString(), "ten");
    EXPECT_EQ(t["widgetMode"].Length(), 1u);
    // The pattern takes names starting "widgetrow" and instances whose text starts ".1", so of
    // rows .2 and .10 only .10 is returned.
    EXPECT_EQ(Engine().GetVarTable("csf.server", {"widgetrow%.1%"}).Val()["widgetrowName"].Length(), 1u);

    CRet none = Engine().FindVarsByValue("csf.server", {"widgetrowName.%"}, "eleven");
    // No match yields null rather than an empty map.
    EXPECT_TRUE(none.Val().IsNull());
    CRet found = Engine().FindVarsByValue("csf.server", {"widgetrowName.%"}, "ten");
    EXPECT_TRUE(found.Val()["widgetrowName"].KeyExists(".10"));
}

TEST(EngineDestructionTest, ADestroyedSinkOrHandlerIsNeverCalled)
{
    TestSupport::CsfFixture csf;
    {
        // The sink and handler go out of scope while still registered; the later update and
        // transaction must succeed without calling them.
        Sink sink;
        csf.Engine().RegisterVarSink("widgetStatus", &sink, ".%");
        Handler handler;
        csf.Engine().CreateGroup("Widget", COid(".1"), &handler);
        csf.Engine().RegCsfEventHandler(&handler);
    }
    csf.Engine().UpdateVar("widgetStatus", COid(".1"), "x");
    EXPECT_TRUE(csf.Set("widgetMode", ".1", "2").IsSuccess());
}

TEST(EnginePersistenceTest, ClientValuesAndRowsSurviveARestartStatusDoesNot)
{
    TestSupport::CsfFixture csf(DEFINITIONS);
    Handler handler;
    csf.Engine().CreateGroup("Widget", COid(".1"), &handler);
    csf.Engine().CreateList("WidgetRow", COid(".0"), &handler);
    ASSERT_TRUE(csf.Set("widgetMode", ".1", "4").IsSuccess());
    ASSERT_TRUE(csf.Set("widgetSecret", ".1", "s3").IsSuccess());
    ASSERT_TRUE(csf.Engine()
                    .ExecuteTransaction("t", {COp("widgetrowRowStatus", COid(".5"), "4"),
                                              COp("widgetrowName", COid(".5"), "five")})
                    .IsSuccess());
    csf.Engine().UpdateVar("widgetStatus", COid(".1"), "running");
    // Each group instance is stored in its own file, under save for saved values and under
    // protected for protected ones, and no temporary file remains.
    EXPECT_TRUE(csf.Root().Exists("/var/config/save/Widget.1"));
    EXPECT_TRUE(csf.Root().Exists("/var/config/protected/Widget.1"));
    EXPECT_FALSE(csf.Root().Exists("/var/config/save/Widget.1.tmp"));

    csf.Restart();
    EXPECT_EQ(csf.Get("widgetMode", ".1"), "4");
    EXPECT_EQ(csf.Get("widgetSecret", ".1"), "s3");
    // Status values are not kept, so widgetStatus reads its default "" after the restart.
    EXPECT_EQ(csf.Get("widgetStatus", ".1"), "");
    EXPECT_EQ(csf.Get("widgetrowName", ".5"), "five");
    EXPECT_TRUE(csf.Engine().GetGroups("x", {"WidgetRow"}).Val()["WidgetRow"].KeyExists(".5"));

    // The saved values are handed to the owner when it creates its group again.
    struct Saved : ICsfHandler {
        CRet ProcessSavedVars(const std::string& group, const COid& inst, CParam& saved, CServerDataEngine&) override
        {
            m_Seen = group + inst.OidStr() + ":" + saved["widgetMode"][".1"].ToString();
            return CRet();
        }
        std::string m_Seen;
    } owner;
    // Saved values reach ProcessSavedVars keyed by name and then instance.
    csf.Engine().CreateGroup("Widget", COid(".1"), &owner);
    EXPECT_EQ(owner.m_Seen, "Widget.1:4");

    // A settings reset keeps the protected values only.
    EXPECT_TRUE(csf.Engine().ClearSavedSettings());
    csf.Restart();
    // widgetMode returns to its default "1" while the protected widgetSecret remains.
    EXPECT_EQ(csf.Get("widgetMode", ".1"), "1");
    EXPECT_EQ(csf.Get("widgetSecret", ".1"), "s3");
}

TEST(EnginePersistenceTest, ACorruptSavedFileIsSetAsideAndOthersStay)
{
    TestSupport::CsfFixture csf(DEFINITIONS);
    Handler handler;
    csf.Engine().CreateGroup("Widget", COid(".1"), &handler);
    csf.Engine().CreateGroup("Gadget", COid(".0"), &handler);
    ASSERT_TRUE(csf.Set("widgetMode", ".1", "4").IsSuccess());
    ASSERT_TRUE(csf.Set("gadgetLevel", ".0", "9").IsSuccess());
    // A torn write of one file.
    const std::string text = csf.Root().ReadFile("/var/config/save/Widget.1");
    // Cuts the saved file of Widget.1 in half so it no longer parses.
    csf.Root().WriteFile("/var/config/save/Widget.1", text.substr(0, text.size() / 2));
    // A crash in the middle of a save leaves its temporary file; it is never read.
    csf.Root().WriteFile("/var/config/save/Gadget.0.tmp", "{torn");
    TestSupport::LogCapture log("csf.configstore");
    // On restart the cut file is renamed with ".corrupt" and logged once, widgetMode falls back to
    // its default, Gadget.0 keeps its value, and the leftover ".tmp" file is neither read nor
    // renamed.
    csf.Restart();
    EXPECT_TRUE(log.Contains("corrupt"));
    EXPECT_EQ(csf.Get("widgetMode", ".1"), "1");
    EXPECT_EQ(csf.Get("gadgetLevel", ".0"), "9");
    EXPECT_TRUE(csf.Root().Exists("/var/config/save/Widget.1.corrupt"));
    EXPECT_FALSE(csf.Root().Exists("/var/config/save/Widget.1"));
    EXPECT_FALSE(csf.Root().Exists("/var/config/save/Gadget.0.tmp.corrupt"));
    EXPECT_EQ(log.Count("corrupt"), 1u);
}

TEST_F(EngineTest, ConditionChangesReachTheHook)
{
    std::vector<std::string> heard;
    Engine().SetConditionHook([&](const std::string& name, const COid& inst, const std::string& oldVal,
                                  const std::string& newVal) { heard.push_back(name + inst.OidStr() + oldVal + newVal); });
    // Only changes of the Cond name reach the hook, with old and new value: the repeat and the
    // name without "Cond" are not heard, and the first change has an empty old value.
    Engine().UpdateVar("widgetOverheatCond", COid(".1"), "2");
    Engine().UpdateVar("widgetOverheatCond", COid(".1"), "2");
    Engine().UpdateVar("widgetOverheat", COid(".1"), "2");
    Engine().UpdateVar("widgetOverheatCond", COid(".1"), "1");
    EXPECT_EQ(heard, (std::vector<std::string>{"widgetOverheatCond.12", "widgetOverheatCond.121"}));
}

TEST(EngineConcurrencyTest, WritersTransactionsAndSinksAtOnce)
{
    TestSupport::CsfFixture csf(DEFINITIONS);
    Handler handler;
    csf.Engine().CreateGroup("Widget", COid(".1"), &handler);
    std::atomic<int> heard{0};
    Sink sink;
    sink.m_OnEvent = [&](const std::string&, const COid& inst, const std::string&) {
        ++heard;
        csf.Engine().GetVar("x", "widgetMode", inst, true);
    };
    // "widget%" with ".%" listens to every name starting "widget" on every instance.
    csf.Engine().RegisterVarSink("widget%", &sink, ".%");
    std::vector<std::thread> threads;
    constexpr int ROUNDS = 200;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each writer thread calls AttachThread before using the engine and DetachThread once
            // it is done.
            csf.Engine().AttachThread();
            for (int i = 0; i < ROUNDS; ++i) {
                // Each writer uses its own instance, .10 to .13, and writes 0 to 199 in order, so
                // every update is a change; that alone gives 4 × 200 = 800 events, and widgetMode
                // writes can only add more.
                csf.Engine().UpdateVar("widgetStatus", COid(static_cast<uint32_t>(t + 10)), std::to_string(i));
                csf.Engine().GetVarTable("x", {"widget%"});
            }
            csf.Engine().DetachThread();
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS / 4; ++i) {
                // Each Set is one transaction, so 2 threads × 50 rounds give the expected count of
                // 100.
                csf.Set("widgetMode", ".1", std::to_string(i % 10));
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS / 4; ++i) {
                Sink transient;
                csf.Engine().RegisterVarSink("widgetStatus", &transient, ".%");
                // Registering and unregistering at once with the writers checks that changing the
                // sink list while events are delivered is handled.
                csf.Engine().UnregisterVarSink("widgetStatus", &transient, ".%");
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_GE(heard.load(), 4 * ROUNDS);
    EXPECT_EQ(csf.Engine().GetTxnCount(), 2u * (ROUNDS / 4));
}

TEST(EnginePersistenceTest, ConcurrentSavesOfOneGroupLeaveTheLatestValuesOnDisk)
{
    TestSupport::CsfFixture csf(DEFINITIONS);
    Handler handler;
    csf.Engine().CreateGroup("Gadget", COid(".0"), &handler);
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 40;
    // Values of different lengths, so an interleaved write shows as a broken file.
    auto valueOf = [](int t, int round) {
        // Thread 0 writes 50 "a" characters plus the round number, thread 3 writes 200, so values
        // of different lengths overlap if two saves interleave.
        return std::string(static_cast<size_t>(50 * (t + 1)), 'a') + std::to_string(round);
    };
    // Every round all threads save the same group at once; afterwards the file must hold
    // every thread's value of that round.
    int failures = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // The barrier releases all four threads together, so the four saves of one group race each
        // round.
        std::barrier start(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                csf.Engine().UpdateVar("gadgetLevel" + std::to_string(t), COid(".0"), valueOf(t, round), true);
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        CParam saved;
        if (!saved.DeserializeFile(csf.Root()("/var/config/save/Gadget.0"))) {
            ++failures;
            continue;
        }
        for (int t = 0; t < THREADS; ++t) {
            // The file keeps values under "vars", then name, then instance; a lost or torn update
            // counts as one failure for that round.
            if (saved["vars"]["gadgetLevel" + std::to_string(t)][".0"].ToString() != valueOf(t, round)) {
                ++failures;
                break;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(csf.Root().Exists("/var/config/save/Gadget.0.tmp"));
}

} // namespace CServerDataEngineTestFile
