#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "csf/IManagedEventSink.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

namespace TransactionRollbackTestFile {

namespace {

class Refuser : public CSF::ICsfHandler {
public:
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        return CSF::CRet::Fail("gate " + op.Label() + " is locked");
    }
};

class TransactionRollbackTest : public ::testing::Test {
protected:
    TransactionRollbackTest() : m_Engine(TestSupport::CsfFixture::MemoryOptions())
    {
        m_Engine.CreateList("LampRow", ".0", nullptr);
        m_Engine.CreateGroup("Gate", ".1", &m_Refuser);
        CSF::CParam row = CSF::CParam::MakeObject();
        row["lamprowName"] = CSF::CParam("hall");
        m_Engine.InsertRow("LampRow", ".0", ".2", row);
    }
    bool HasRow(const char* row)
    {
        return m_Engine.GetGroups("csf.server", {"LampRow"}).Val()["LampRow"].KeyExists(row);
    }

    Refuser m_Refuser;
    CSF::CServerDataEngine m_Engine;
};

// A transaction that creates or removes rows and is then refused by a later operation's owner
// leaves the rows as they were.
TEST_F(TransactionRollbackTest, RefusedTransactionTakesBackItsRowChanges)
{
    CSF::CRet ret = m_Engine.ExecuteTransaction(
        "t", {CSF::COp("lamprowRowStatus", ".3", "4"), CSF::COp("lamprowName", ".3", "porch"),
              CSF::COp("gateOpen", ".1", "1")});
    EXPECT_FALSE(ret.Ok());
    EXPECT_EQ(ret.Message(), "gate gateOpen is locked");
    EXPECT_FALSE(HasRow(".3"));

    ret = m_Engine.ExecuteTransaction("t", {CSF::COp("lamprowRowStatus", ".2", "6"), CSF::COp("gateOpen", ".1", "1")});
    EXPECT_FALSE(ret.Ok());
    ASSERT_TRUE(HasRow(".2"));
    EXPECT_EQ(m_Engine.GetVar("csf.server", "lamprowName", ".2").Val().ToString(), "hall");
}

TEST_F(TransactionRollbackTest, AcceptedRowChangesStay)
{
    ASSERT_TRUE(m_Engine.ExecuteTransaction("t", {CSF::COp("lamprowRowStatus", ".3", "4"),
                                                  CSF::COp("lamprowName", ".3", "porch")})
                    .Ok());
    EXPECT_TRUE(HasRow(".3"));
    ASSERT_TRUE(m_Engine.ExecuteTransaction("t", {CSF::COp("lamprowRowStatus", ".2", "6")}).Ok());
    EXPECT_FALSE(HasRow(".2"));
}

} // namespace

namespace {

// An owner that keeps what ExecuteOp gives it pending, as components do, and records the
// events that settle it.
class Keeper : public CSF::ICsfHandler {
public:
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        m_Pending = op.Value().ToString();
        return CSF::CRet();
    }
    void HandleCsfEvent(CsfEvent_e event) override
    {
        if (event == CSF_EVENT_TXN_REFUSED) {
            m_Pending.clear();
            ++m_Refused;
        } else if (event == CSF_EVENT_COMMIT && !m_Pending.empty()) {
            m_Applied = m_Pending;
            m_Pending.clear();
        }
    }
    std::string m_Pending;
    std::string m_Applied;
    int m_Refused = 0;
};

// Hears the row's name and notes what the rest of the transaction looked like by then.
class RowWatcher : public CSF::IManagedEventSink {
public:
    explicit RowWatcher(CSF::CServerDataEngine& engine) : m_Engine(engine) {}
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string&, const std::string& newVal,
                     const CSF::CParam&) override
    {
        const std::string status = m_Engine.GetVar("t", "lamprowRowStatus", inst, false).Val().ToString("-");
        m_Heard.push_back(name + inst.OidStr() + "=" + newVal + " status=" + status);
    }
    CSF::CServerDataEngine& m_Engine;
    std::vector<std::string> m_Heard;
};

class RefusalTest : public ::testing::Test {
protected:
    RefusalTest() { Declare(); }
    void Declare()
    {
        m_Csf.Engine().CreateList("LampRow", ".0", nullptr);
        m_Csf.Engine().CreateGroup("Gate", ".1", &m_Refuser);
        m_Csf.Engine().CreateGroup("Lamp", ".1", &m_Keeper);
        m_Csf.Server().RegCsfEventHandler(m_Keeper);
    }
    bool HasRow(const char* row)
    {
        return m_Csf.Engine().GetGroups("csf.server", {"LampRow"}).Val()["LampRow"].KeyExists(row);
    }

    Refuser m_Refuser;
    Keeper m_Keeper;
    TestSupport::CsfFixture m_Csf;
};

} // namespace

// The row's file stays as it was until the transaction commits, so a refusal leaves the saved
// row for the next start.
TEST_F(RefusalTest, RefusedRowRemovalKeepsTheSavedRowAcrossARestart)
{
    ASSERT_TRUE(m_Csf.Engine().ExecuteTransaction("t", {CSF::COp("lamprowRowStatus", ".2", "4"),
                                                        CSF::COp("lamprowName", ".2", "hall")}).Ok());
    ASSERT_TRUE(m_Csf.Root().Exists("/var/config/save/LampRow.0"));
    CSF::CRet ret = m_Csf.Engine().ExecuteTransaction(
        "t", {CSF::COp("lamprowRowStatus", ".2", "6"), CSF::COp("gateOpen", ".1", "1")});
    EXPECT_FALSE(ret.Ok());
    EXPECT_TRUE(m_Csf.Root().Exists("/var/config/save/LampRow.0"));
    m_Csf.Restart();
    Declare();
    EXPECT_TRUE(HasRow(".2"));
    EXPECT_EQ(m_Csf.Get("lamprowName", ".2"), "hall");
}

TEST_F(RefusalTest, OwnersThatActedHearTheRefusalAndApplyNothingAtTheNextCommit)
{
    CSF::CRet ret = m_Csf.Engine().ExecuteTransaction(
        "t", {CSF::COp("lampLevel", ".1", "5"), CSF::COp("gateOpen", ".1", "1")});
    EXPECT_FALSE(ret.Ok());
    EXPECT_EQ(m_Keeper.m_Refused, 1);
    ASSERT_TRUE(m_Csf.Engine().ExecuteTransaction("t", {CSF::COp("lamprowRowStatus", ".4", "4")}).Ok());
    EXPECT_EQ(m_Keeper.m_Applied, "") << "a refused value reached the hardware at an unrelated commit";
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "");
    ASSERT_TRUE(m_Csf.Engine().ExecuteTransaction("t", {CSF::COp("lampLevel", ".1", "6")}).Ok());
    EXPECT_EQ(m_Keeper.m_Applied, "6");
    EXPECT_EQ(m_Keeper.m_Refused, 1);
}

TEST_F(RefusalTest, WatchersHearRowCreationOnlyOnceTheTransactionIsStored)
{
    RowWatcher watcher(m_Csf.Engine());
    m_Csf.Engine().RegisterVarSink("lamprowName", &watcher, ".%");
    EXPECT_FALSE(m_Csf.Engine().ExecuteTransaction("t", {CSF::COp("lamprowRowStatus", ".3", "4"),
                                                         CSF::COp("lamprowName", ".3", "porch"),
                                                         CSF::COp("gateOpen", ".1", "1")}).Ok());
    EXPECT_TRUE(watcher.m_Heard.empty()) << watcher.m_Heard.front();
    ASSERT_TRUE(m_Csf.Engine().ExecuteTransaction("t", {CSF::COp("lamprowRowStatus", ".3", "4"),
                                                        CSF::COp("lamprowName", ".3", "porch")}).Ok());
    EXPECT_EQ(watcher.m_Heard, std::vector<std::string>{"lamprowName.3=porch status=4"});
    m_Csf.Engine().UnregisterVarSink("lamprowName", &watcher, ".%");
}

} // namespace TransactionRollbackTestFile
