/*
 * Tests of COid, checked through its text form, digit count and validity. They cover parsing
 * dotted text with or without a leading dot, reading digits from either end, building from
 * numbers, concatenation, ordering, prefix tests, and text keys stored as one digit per character
 * with an optional length digit in front.
 */
#include "csf/COid.h"

#include <gtest/gtest.h>

namespace COidTestFile {

using CSF::COid;

TEST(COidTest, ParsesTextsWithAndWithoutLeadingDot)
{
    // An invalid text gives an empty string and zero digits, while the empty text and a lone dot
    // are valid and empty; ".4294967296" is one more than the largest 32-bit value and is refused.
    struct Case {
        const char* text;
        const char* str;
        size_t digits;
        bool valid;
    } cases[] = {
        {".0", ".0", 1, true},          {"1.2", ".1.2", 2, true},   {".1.1.2.1", ".1.1.2.1", 4, true},
        {"", "", 0, true},              {".", "", 0, true},         {".1..2", "", 0, false},
        {".1.x", "", 0, false},         {".%", "", 0, false},       {".4294967296", "", 0, false},
        {".1.", "", 0, false},
    };
    for (const auto& c : cases) {
        COid oid(c.text);
        EXPECT_EQ(oid.OidStr(), c.str) << c.text;
        EXPECT_EQ(oid.DigitCount(), c.digits) << c.text;
        EXPECT_EQ(oid.IsValid(), c.valid) << c.text;
    }
}

TEST(COidTest, DigitsNumbersConcatenationAndOrder)
{
    const COid row(".1.2.3.1");
    EXPECT_EQ(row.GetDigitL(0), 1u);
    EXPECT_EQ(row.GetDigitL(2), 3u);
    // An index past the last digit gives 0 rather than failing.
    EXPECT_EQ(row.GetDigitL(9), 0u);
    // GetDigitR counts from the right, so index 0 is the last digit, here 1.
    EXPECT_EQ(row.GetDigitR(0), 1u);
    EXPECT_EQ(COid(7u).OidStr(), ".7");
    EXPECT_EQ(COid(1u, 2u).OidStr(), ".1.2");
    EXPECT_EQ((COid(".1") + COid(2u) + COid("3.4")).OidStr(), ".1.2.3.4");
    EXPECT_TRUE(COid(".1.2") == COid("1.2"));
    // Digits compare as numbers, not as text, so 2 sorts before 10, and an OID sorts before any
    // longer OID it starts.
    EXPECT_TRUE(COid(".2") < COid(".10"));
    EXPECT_TRUE(COid(".1") < COid(".1.0"));
    EXPECT_TRUE(COid(".1").IsPrefixOf(COid(".1.5")));
    EXPECT_FALSE(COid(".1.5").IsPrefixOf(COid(".1")));
}

TEST(COidTest, TextKeysRoundTrip)
{
    const COid plain = COid::Str2Oid("Edid", false);
    EXPECT_EQ(plain.OidStr(), ".69.100.105.100");
    const COid sized = COid::Str2Oid("Edid", true);
    EXPECT_EQ(sized.OidStr(), ".4.69.100.105.100");
    EXPECT_EQ(COid::Oid2Str(plain, false), "Edid");
    EXPECT_EQ(COid::Oid2Str(sized, true), "Edid");
    bool ok = true;
    // With the length flag, ".3.65" claims three characters but carries one, so decoding returns
    // empty and clears ok.
    EXPECT_EQ(COid::Oid2Str(COid(".3.65"), true, &ok), "");
    EXPECT_FALSE(ok);
    // The expected result is the length-prefixed encoding of the second argument; the first
    // argument does not appear in it.
    EXPECT_EQ(COid::Format("v", "ab"), COid(".2.97.98"));
    // Keys of different length never share a prefix with the length in front.
    EXPECT_FALSE(COid::Str2Oid("ab", true).IsPrefixOf(COid::Str2Oid("abc", true)));
}

} // namespace COidTestFile
