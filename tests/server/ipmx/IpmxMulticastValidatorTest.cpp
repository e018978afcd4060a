#include "ipmx/IpmxMulticastValidator.h"

// Covers the destination validator: the reserved block 224.0.0.0-224.0.1.255 refused with its
// message, everything else (the block's neighbours, other multicast, unicast, the empty text,
// "0.0.0.0" and text that is no address) let through, and its creator under its key.
#include "csf/COpS.h"
#include "csf/CTxnS.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace IpmxMulticastValidatorTestFile {

namespace {

TEST(IpmxMulticastValidatorTest, RefusesOnlyTheReservedBlock)
{
    struct Case {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        {"224.0.0.1", false},      {"224.0.1.255", false}, {"224.0.0.0", false},     {"224.0.2.0", true},
        {"223.255.255.255", true}, {"239.192.1.1", true},  {"192.168.1.5", true},    {"", true},
        {"0.0.0.0", true},         {"224.1.0.1", true},    {"not an address", true},
    };
    auto engine = TestSupport::CsfFixture::MemoryEngine();
    LinkIpmxMulticastValidator();
    auto it = CSF::GetValidatorMap().find("sollwind.ipmxMulticast");
    ASSERT_NE(it, CSF::GetValidatorMap().end());
    std::unique_ptr<CSF::CValidator> validator(it->second->Create());
    ASSERT_NE(dynamic_cast<IpmxMulticastValidator*>(validator.get()), nullptr);
    for (const Case& c : cases) {
        CSF::COpS op("ipmxoutputDestinationIpAddress", CSF::COid(".1.1.1.1"), CSF::CParam(c.value));
        CSF::CTxnS txn;
        const CSF::CRet ret = validator->ValidateOp(op, txn, CSF::CParam(c.value), *engine);
        EXPECT_EQ(ret.IsSuccess(), c.accepted) << c.value;
        if (!c.accepted) {
            EXPECT_EQ(ret.Message(),
                      "Invalid IPMX multicast address. Addresses in range 224.0.0.0 - 224.0.1.255 are forbidden.");
            EXPECT_EQ(ret.Code(), 0);
            EXPECT_TRUE(ret.Val().IsNull());
        }
    }
}

} // namespace

} // namespace IpmxMulticastValidatorTestFile
