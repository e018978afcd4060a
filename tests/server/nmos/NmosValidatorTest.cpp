#include "nmos/NmosValidator.h"
// The check of the node's API port: a client transaction that sets nmosPort to a port of a
// well-known service is refused whole with the fixed message; other ports and transactions
// that leave nmosPort alone pass.
#include "csf/COp.h"
#include "support/CsfFixture.h"
#include "support/ProductDefinitions.h"

#include <gtest/gtest.h>

#include <string>

namespace NmosValidatorTestFile {

namespace {

constexpr const char* PORT_MESSAGE = "The public port like 21,22,80,139,445,5353 are not supported";

class NmosValidatorTest : public ::testing::Test {
protected:
    NmosValidatorTest()
    {
        (void)m_Csf.Engine().CreateGroup("Nmos", ".0", nullptr);
        (void)m_Csf.Engine().RegOpDependencyValidator(m_Validator);
    }
    ~NmosValidatorTest() override { m_Csf.Engine().ForgetHandler(&m_Validator); }

    TestSupport::CsfFixture m_Csf{TestSupport::ProductDefinitions()};
    NmosValidator m_Validator;
};

TEST_F(NmosValidatorTest, RefusesTheSixWellKnownPortsWithTheMessageAndPassesOthers)
{
    struct Case_t {
        const char* port;
        bool refused;
    };
    const Case_t cases[] = {{"21", true},    {"22", true},   {"80", true},    {"139", true},
                            {"445", true},   {"5353", true}, {"23", false},   {"443", false},
                            {"8181", false}, {"0", false},   {"5354", false}, {"22x", true}};
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.port);
        const std::string before = m_Csf.Get("nmosPort", ".0");
        const CSF::CRet ret = m_Csf.Set("nmosPort", ".0", c.port);
        EXPECT_EQ(ret.Ok(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(ret.Message(), PORT_MESSAGE);
            EXPECT_EQ(m_Csf.Get("nmosPort", ".0"), before);
        } else {
            EXPECT_EQ(m_Csf.Get("nmosPort", ".0"), c.port);
        }
    }
}

TEST_F(NmosValidatorTest, ARefusedPortRefusesTheWholeTransactionAndOthersPassUntouched)
{
    const CSF::CRet both = m_Csf.Engine().ExecuteTransaction(
        "test", {CSF::COp("nmosName", ".0", "studio"), CSF::COp("nmosPort", ".0", "5353")});
    EXPECT_FALSE(both.Ok());
    EXPECT_EQ(both.Message(), PORT_MESSAGE);
    EXPECT_EQ(m_Csf.Get("nmosName", ".0"), "");
    // Without nmosPort the stored port does not matter.
    ASSERT_TRUE(m_Csf.Engine().UpdateVar("nmosPort", ".0", "22").Ok());
    EXPECT_TRUE(m_Csf.Set("nmosName", ".0", "studio").Ok());
}

} // namespace

} // namespace NmosValidatorTestFile
