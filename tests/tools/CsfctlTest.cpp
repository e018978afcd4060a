/*
 * Runs the built csfctl binary against a parameter server from CsfFixture and checks its exit
 * statuses, its combined stdout and stderr, and the values the server ends up holding. SetUp
 * registers a Lamp handler for group "Lamp" at instance .1, so names such as lampLevel.1 exist and
 * lampLevel.7 does not. The handler refuses any level above 100, which gives the tests a
 * server-side refusal to provoke. Every test goes through Run, which points csfctl at the
 * fixture's root, and the whole fixture skips when the binary is not executable.
 */
#include "csf/COpS.h"
#include "csf/ICsfHandler.h"
#include "support/CsfFixture.h"
#include "support/SimRootTools.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace CsfctlTestFile {

namespace {

struct Lamp : CSF::ICsfHandler {
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        // ToInt32(0) treats a non-numeric value as 0, so it passes; "500" fails with the text the
        // refusal test searches for.
        return op.Value().ToInt32(0) > 100 ? CSF::CRet::Fail("level out of range") : CSF::CRet();
    }
};

class CsfctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tools are built beside the test binaries.
        m_Binary = SOLLWIND_BINARY_DIR "/csfctl";
        if (::access(m_Binary.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "csfctl not built (run through ctest)";
        }
        // Done only after the skip check, so a skipped test registers nothing.
        m_Csf.Engine().CreateGroup("Lamp", CSF::COid(".1"), &m_Lamp);
    }

    // Runs csfctl on the fixture's root: its exit status; stdout and stderr together in output.
    int Run(const std::vector<std::string>& arguments, std::string& output)
    {
        return TestSupport::RunCsfctl(m_Csf.Root().Path(), arguments, &output);
    }

    // Declared before m_Csf, so m_Csf is destroyed first and the engine never outlives the handler
    // it points to.
    Lamp m_Lamp;
    TestSupport::CsfFixture m_Csf{"", true};
    std::string m_Binary;
};

} // namespace

TEST_F(CsfctlTest, SetGetListAndJson)
{
    std::string out;
    EXPECT_EQ(Run({"set", "lampLevel.1=40", "lampColor.1=red"}, out), 0) << out;
    EXPECT_EQ(m_Csf.Get("lampColor", ".1"), "red");
    EXPECT_EQ(Run({"get", "lampLevel.1"}, out), 0);
    EXPECT_EQ(out, "lampLevel.1 = 40\n");
    // '%' matches any suffix, so both lampLevel.1 and lampColor.1 come back as a JSON object keyed
    // by name, then by instance.
    EXPECT_EQ(Run({"--json", "get", "lamp%.1"}, out), 0);
    CSF::CParam json;
    ASSERT_TRUE(json.Deserialize(out)) << out;
    EXPECT_EQ(json["lampColor"][".1"].ToString(), "red");
    EXPECT_EQ(Run({"list"}, out), 0);
    EXPECT_NE(out.find("Lamp.1 group"), std::string::npos) << out;
}

TEST_F(CsfctlTest, RefusalsAndUnreachableServerExitNonZero)
{
    std::string out;
    // One transaction: the refused write takes the good one with it.
    EXPECT_EQ(Run({"set", "lampLevel.1=5", "lampLevel.1=500"}, out), 1);
    EXPECT_NE(out.find("level out of range"), std::string::npos) << out;
    // Empty: the whole transaction was refused, so the valid write of 5 was never applied either.
    EXPECT_EQ(m_Csf.Get("lampLevel", ".1"), "");
    EXPECT_EQ(Run({"set", "lampLevel.7=5"}, out), 1);
    EXPECT_NE(out.find("No such instance lampLevel.7"), std::string::npos) << out;
    // 64 comes from BuildSet's syntax check (no ".INST"), before any server contact; an unknown
    // command is also 64.
    EXPECT_EQ(Run({"set", "lampLevel=5"}, out), 64);
    EXPECT_EQ(Run({"frobnicate"}, out), 64);
    m_Csf.Server().StopListening();
    // With the server no longer listening, the connection fails and csfctl exits 2.
    EXPECT_EQ(Run({"get", "lampLevel.1"}, out), 2);
    EXPECT_NE(out.find("cannot reach"), std::string::npos) << out;
}

// A name that does not exist is an error; a pattern that matches nothing is an empty answer.
TEST_F(CsfctlTest, GetOfAMissingNameFailsButAnEmptyPatternDoesNot)
{
    std::string out;
    ASSERT_EQ(Run({"set", "lampLevel.1=40"}, out), 0) << out;
    EXPECT_EQ(Run({"get", "lampLevel.1", "lampGlow.1"}, out), 1);
    // The value that exists is still printed before the missing one is reported.
    EXPECT_NE(out.find("lampLevel.1 = 40"), std::string::npos) << out;
    EXPECT_NE(out.find("no such parameter lampGlow.1"), std::string::npos) << out;
    EXPECT_EQ(Run({"get", "lampLevel.2"}, out), 1);
    EXPECT_NE(out.find("no such parameter lampLevel.2"), std::string::npos) << out;
    EXPECT_EQ(Run({"get", "nothing%"}, out), 0);
    EXPECT_EQ(out, "");
    // A bare name counts as present when it has any instance, and all of its instances are listed.
    EXPECT_EQ(Run({"get", "lampLevel"}, out), 0);
    EXPECT_EQ(out, "lampLevel.1 = 40\n");
}

} // namespace CsfctlTestFile
