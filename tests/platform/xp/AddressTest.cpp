/*
 * Table-driven checks of XP::CIpAddress and XP::CMacAddress built from text. The IP table covers
 * validity, numeric value, unicast and multicast class and printing back, followed by octet access
 * and subnet comparison. The MAC table covers separator styles and rejected forms, followed by
 * both text formats, equality, ordering and octet access.
 */
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"

#include <gtest/gtest.h>

namespace AddressTestFile {

namespace {

// Expected results for one text. Invalid rows expect value 0 and neither class.
struct IpCase {
    const char* text;
    bool valid;
    uint32_t value;
    bool unicast;
    bool multicast;
};

TEST(IpAddressTest, ParsingTable)
{
    const IpCase cases[] = {
        {"10.0.0.61", true, 0x0A00003D, true, false},
        {"239.1.2.3", true, 0xEF010203, false, true},
        {"224.0.1.129", true, 0xE0000181, false, true},
        {"0.0.0.0", true, 0, false, false},
        {"255.255.255.255", true, 0xFFFFFFFF, false, false},
        {"256.1.1.1", false, 0, false, false},
        {"10.0.0", false, 0, false, false},
        {"10.0.0.1 ", false, 0, false, false},
        {"a.b.c.d", false, 0, false, false},
        {"", false, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XP::CIpAddress ip(c.text);
        EXPECT_EQ(ip.IsValid(), c.valid);
        EXPECT_EQ(ip.ToUInt32(), c.value);
        EXPECT_EQ(ip.IsUnicast(), c.unicast);
        EXPECT_EQ(ip.IsMulticast(), c.multicast);
        // Only valid rows must print back exactly as written.
        if (c.valid) {
            EXPECT_EQ(ip.ToString(), c.text);
        }
    }
    XP::CIpAddress ip("192.168.1.20");
    EXPECT_EQ(ip.GetOctet(0), 192);
    EXPECT_EQ(ip.GetOctet(3), 20);
    // An octet index past the fourth gives 0 rather than failing.
    EXPECT_EQ(ip.GetOctet(4), 0);
    EXPECT_TRUE(ip.IsSameSubnet(XP::CIpAddress("192.168.1.200"), XP::CIpAddress("255.255.255.0")));
    EXPECT_FALSE(ip.IsSameSubnet(XP::CIpAddress("192.168.2.20"), XP::CIpAddress("255.255.255.0")));
    // An invalid address is never in the same subnet, even with a mask that would otherwise match.
    EXPECT_FALSE(ip.IsSameSubnet(XP::CIpAddress("bad"), XP::CIpAddress("255.255.255.0")));
}

TEST(MacAddressTest, ParsingTable)
{
    // Colons, hyphens or no separator are accepted. Mixed separators, five octets, a non-hex digit
    // and eleven digits are refused, with value 0.
    const struct {
        const char* text;
        bool valid;
        uint64_t value;
    } cases[] = {
        {"aa:bb:cc:dd:ee:ff", true, 0xAABBCCDDEEFFull},
        {"AA-BB-CC-00-11-22", true, 0xAABBCC001122ull},
        {"0012345678ab", true, 0x0012345678ABull},
        {"aa:bb-cc:dd:ee:ff", false, 0},
        {"aa:bb:cc:dd:ee", false, 0},
        {"gg:bb:cc:dd:ee:ff", false, 0},
        {"0012345678a", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XP::CMacAddress mac(c.text);
        EXPECT_EQ(mac.IsValid(), c.valid);
        EXPECT_EQ(mac.ToUInt64(), c.value);
    }
    XP::CMacAddress mac("aa:bb:cc:0d:0e:0f");
    EXPECT_EQ(mac.ToString(), "aa:bb:cc:0d:0e:0f");
    // Passing true gives upper-case hex with hyphens.
    EXPECT_EQ(mac.ToString(true), "AA-BB-CC-0D-0E-0F");
    EXPECT_EQ(mac, XP::CMacAddress("AABBCC0D0E0F"));
    EXPECT_LT(XP::CMacAddress("00:00:00:00:00:01"), mac);
    EXPECT_EQ(mac.GetOctet(5), 0x0F);
}

} // namespace

} // namespace AddressTestFile
