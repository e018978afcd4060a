#include "core/UnitModeValidator.h"

// unitMode takes only a unit mode: a client's write of anything but 1 or 2 is refused with a
// message and leaves the mode.
#include "support/CsfFixture.h"
#include "support/ProductDefinitions.h"

#include <gtest/gtest.h>

#include <string>

namespace UnitModeValidatorTestFile {

namespace {

TEST(UnitModeValidatorTest, OnlyAUnitModeIsTakenFromAClient)
{
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
    (void)csf.Engine().UpdateVar("unitMode", ".0", "2");
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"2", true},    {"0", false},  {"3", false},  {"99", false},         {"-1", false},
        {"", false}, {"abc", false}, {"2 ", false}, {"02", false}, {"4294967297", false},
    };
    for (const auto& [value, taken] : cases) {
        SCOPED_TRACE(std::string("\"") + value + "\"");
        (void)csf.Engine().UpdateVar("unitMode", ".0", "2");
        const CSF::CRet ret = csf.Set("unitMode", ".0", value);
        EXPECT_EQ(ret.IsSuccess(), taken) << ret.Message();
        EXPECT_EQ(csf.Get("unitMode", ".0"), taken ? value : "2");
        if (!taken) {
            EXPECT_NE(ret.Message().find("1 (receiver) or 2 (transmitter)"), std::string::npos) << ret.Message();
        }
    }
}

} // namespace

} // namespace UnitModeValidatorTestFile
