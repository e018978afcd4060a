/*
 * Tests of CParam, the dynamic value type. They cover lenient conversion of text to numbers and
 * booleans, defaults that apply only to null values, maps that keep insertion order and can be
 * indexed by position, arrays grown by AddParam, JSON file round trips that keep unknown members
 * and leave the target untouched on failure, and the refusal of nesting past a limit.
 */
#include "csf/CParam.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace CParamTestFile {

using CSF::CParam;

TEST(CParamTest, ReadsNumbersFromTextOneWay)
{
    // ToInt32 reads leading digits after spaces and an optional sign and stops at the first other
    // character, so "12abc" is 12 and "0x10" is 0; "true" and "false" in any case give 1 and 0,
    // and text with no number gives 0, not the default 99.
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"42", 42},    {"  7", 7},     {"-3", -3},  {"12abc", 12}, {"true", 1}, {"TRUE", 1},
        {"False", 0},  {"abc", 0},     {"", 0},     {"0x10", 0},   {"+5", 5},   {"1true", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CParam(c.text).ToInt32(99), c.expected) << c.text;
    }
    EXPECT_EQ(CParam("4294967295").ToUInt32(), 4294967295u);
    // "-1" wraps to the largest 32-bit unsigned value instead of failing.
    EXPECT_EQ(CParam("-1").ToUInt32(), 4294967295u);
    EXPECT_EQ(CParam::FromInt(5).ToString(), "5");
}

TEST(CParamTest, DefaultOnlyForAbsentValues)
{
    // A default-constructed CParam is null, and only a null value falls back to the default; an
    // empty string is a present value, so "" comes back rather than "none".
    const CParam null;
    EXPECT_EQ(null.ToUInt32(7), 7u);
    EXPECT_EQ(null.ToString("none"), "none");
    EXPECT_EQ(CParam("").ToString("none"), "");
    // An object holds no number, so ToInt32 returns the default.
    EXPECT_EQ(CParam(CParam::TYPE_OBJECT).ToInt32(-1), -1);
    EXPECT_TRUE(CParam(0).IsNull());
    EXPECT_EQ(CParam(5).Type(), CParam::TYPE_INTEGER);
}

TEST(CParamTest, MapsKeepInsertionOrderAndIndexByPosition)
{
    // Indexing a non-const map with a missing key creates it, nested levels included; keys keep
    // insertion order, so "b" stays at position 0 although "a" would sort first.
    CParam table;
    table["b"]["row"] = CParam("1");
    table["a"] = CParam("2");
    ASSERT_EQ(table.Length(), 2u);
    EXPECT_EQ(table.GetKey(0), "b");
    EXPECT_EQ(table[0]["row"].ToString(), "1");
    EXPECT_EQ(table[1].ToString(), "2");
    EXPECT_TRUE(table.KeyExists("a"));
    // Through a const reference, a missing key or a position out of range yields null without
    // adding anything, so KeyExists stays false afterwards.
    const CParam& c = table;
    EXPECT_TRUE(c["missing"].IsNull());
    EXPECT_TRUE(c[5].IsNull());
    EXPECT_FALSE(table.KeyExists("missing"));

    CParam list;
    // Assigning a string and then calling AddParam turns the value into an array whose first
    // element is that string.
    list.Assign("IpmxOutput");
    list.AddParam(CParam("VideoEncode"));
    ASSERT_TRUE(list.IsArray());
    EXPECT_EQ(list.Length(), 2u);
    EXPECT_EQ(list[0].ToString(), "IpmxOutput");
}

TEST(CParamTest, FilesRoundTripAndKeepUnknownMembers)
{
    TestSupport::TempRoot root;
    // The last number is the largest 64-bit unsigned value, which must survive the save and reload
    // without loss.
    root.WriteFile("/etc/x.json", R"({"keep": {"deep": [1, 2, 3]}, "edit": "old", "n": 18446744073709551615})");
    CParam p;
    ASSERT_TRUE(p.DeserializeFile("/etc/x.json"));
    p["edit"] = CParam("new");
    ASSERT_TRUE(p.SerializeToFile("/etc/x.json"));
    CParam q;
    ASSERT_TRUE(q.DeserializeFile("/etc/x.json"));
    EXPECT_EQ(q["edit"].ToString(), "new");
    EXPECT_EQ(q["keep"]["deep"].Length(), 3u);
    EXPECT_EQ(q["n"].ToUInt64(), 18446744073709551615ull);
    EXPECT_FALSE(root.Exists("/etc/x.json.tmp"));

    root.WriteFile("/etc/bad.json", "{not json");
    // A failed load, of bad text or of a missing file, returns false and leaves the value as it
    // was.
    CParam r("unchanged");
    EXPECT_FALSE(r.DeserializeFile("/etc/bad.json"));
    EXPECT_EQ(r.ToString(), "unchanged");
    EXPECT_FALSE(r.DeserializeFile("/etc/missing.json"));
}

// Parsing, converting and destroying a value recurse per level of nesting, so text nested
// deeper than the limit is refused before any of it is built.
TEST(CParamTest, TextNestedBeyondTheLimitIsRefused)
{
    // Builds depth opening characters followed by depth closing ones.
    auto nested = [](int depth, char open, char close) {
        return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
    };
    // Sixty-four levels pass and 65 fail; an object inside 63 arrays is level 64 and passes,
    // inside 64 it is level 65 and fails.
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested(64, '[', ']'), true},
        {nested(65, '[', ']'), false},
        {nested(28000, '[', ']'), false},
        {std::string(63, '[').append(R"({"a": 1})").append(63, ']'), true},
        {std::string(64, '[').append(R"({"a": 1})").append(64, ']'), false},
        // Brackets inside texts are not nesting.
        {R"({"v": ")" + nested(200, '[', ']') + R"("})", true},
        {R"({"v": "\"[[[[", "w": [1]})", true},
    };
    for (const auto& c : cases) {
        CParam value(CParam::TYPE_OBJECT);
        EXPECT_EQ(value.Deserialize(c.text), c.accepted) << c.text.substr(0, 80);
    }
    // A refused text leaves the earlier value in place.
    CParam kept("before");
    EXPECT_FALSE(kept.Deserialize(nested(100, '[', ']')));
    EXPECT_EQ(kept.ToString(), "before");
}

} // namespace CParamTestFile
