#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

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
