#include "nmos/NmosValidator.h"
// The check of the node's API port: a client transaction that sets nmosPort to a port of a
// well-known service is refused whole with the fixed message, one that sets it to a text that is
// no port with a message that says so; other ports and transactions that leave nmosPort alone
// pass.
#include "csf/COp.h"
#include "support/CsfFixture.h"
#include "support/ProductDefinitions.h"

#include <gtest/gtest.h>

#include <string>

namespace NmosValidatorTestFile {

namespace {

constexpr const char* PORT_MESSAGE = "The public port like 21,22,80,139,445,5353 are not supported";
constexpr const char* RANGE_MESSAGE = "The NMOS port must be a number from 1 to 65535 in digits";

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

TEST_F(NmosValidatorTest, RefusesWellKnownPortsWithTheirMessageAndTextsThatAreNoPortWithTheirOwn)
{
    struct Case_t {
        const char* port;
        const char* message; // nullptr: taken
    };
    const Case_t cases[] = {{"21", PORT_MESSAGE},   {"22", PORT_MESSAGE},   {"80", PORT_MESSAGE},
                            {"139", PORT_MESSAGE},  {"445", PORT_MESSAGE},  {"5353", PORT_MESSAGE},
                            {"23", nullptr},        {"443", nullptr},       {"8181", nullptr},
                            {"0", RANGE_MESSAGE},   {"5354", nullptr},      {"22x", RANGE_MESSAGE},
                            {"abc", RANGE_MESSAGE}, {"", RANGE_MESSAGE},    {"65536", RANGE_MESSAGE},
                            {"-1", RANGE_MESSAGE},  {" 80", RANGE_MESSAGE}, {"8080", nullptr}};
    for (const Case_t& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.port + "\"");
        const std::string before = m_Csf.Get("nmosPort", ".0");
        const CSF::CRet ret = m_Csf.Set("nmosPort", ".0", c.port);
        if (c.message != nullptr) {
            EXPECT_FALSE(ret.Ok());
            EXPECT_EQ(ret.Message(), c.message);
            EXPECT_EQ(m_Csf.Get("nmosPort", ".0"), before);
        } else {
            EXPECT_TRUE(ret.Ok()) << ret.Message();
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

// The port is 16 bits and the log level one of four: no other text may be stored, and a refused
// value leaves the stored one.
TEST_F(NmosValidatorTest, PortsOutsideOneTo65535InDigitsAndUndefinedLogLevelsAreRefused)
{
    struct Case_t {
        const char* name;
        const char* value;
        const char* message; // nullptr: taken
    };
    const char* const LEVEL_MESSAGE = NmosValidator::LOG_LEVEL_MESSAGE;
    const Case_t cases[] = {
        {"nmosPort", "65558", RANGE_MESSAGE}, // would wrap to 22
        {"nmosPort", "65616", RANGE_MESSAGE}, // would wrap to 80
        {"nmosPort", "65536", RANGE_MESSAGE},
        {"nmosPort", "abc", RANGE_MESSAGE},
        {"nmosPort", "", RANGE_MESSAGE},
        {"nmosPort", "-1", RANGE_MESSAGE},
        {"nmosPort", " 8181", RANGE_MESSAGE},
        {"nmosPort", "8181 ", RANGE_MESSAGE},
        {"nmosPort", "+8181", RANGE_MESSAGE},
        {"nmosPort", "0x50", RANGE_MESSAGE},
        {"nmosPort", "000022", RANGE_MESSAGE},
        {"nmosPort", "00022", PORT_MESSAGE},
        {"nmosPort", "1", nullptr},
        {"nmosPort", "65535", nullptr},
        {"nmosPort", "08182", nullptr},
        {"nmosLogLevel", "4", LEVEL_MESSAGE},
        {"nmosLogLevel", "-1", LEVEL_MESSAGE},
        {"nmosLogLevel", "1x", LEVEL_MESSAGE},
        {"nmosLogLevel", "", LEVEL_MESSAGE},
        {"nmosLogLevel", "true", LEVEL_MESSAGE},
        {"nmosLogLevel", "0", nullptr},
        {"nmosLogLevel", "3", nullptr},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=\"" + c.value + "\"");
        const std::string before = m_Csf.Get(c.name, ".0");
        const CSF::CRet ret = m_Csf.Set(c.name, ".0", c.value);
        if (c.message != nullptr) {
            EXPECT_FALSE(ret.Ok());
            EXPECT_EQ(ret.Message(), c.message);
            EXPECT_EQ(m_Csf.Get(c.name, ".0"), before);
        } else {
            EXPECT_TRUE(ret.Ok()) << ret.Message();
            EXPECT_EQ(m_Csf.Get(c.name, ".0"), c.value);
        }
    }
}

} // namespace

} // namespace NmosValidatorTestFile
