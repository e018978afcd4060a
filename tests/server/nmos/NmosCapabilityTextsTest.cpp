// The IS-11 sender capability texts: each parses, in our parser and in python3's json module,
// to the constraint set written out here from the published description, members in order;
// the two video texts differ only in the media types, the codec path's naming both of its
// codecs; only the ancillary set prefers 100.
#include "nmos/SenderCapabilities.h"

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace NmosCapabilityTextsTestFile {

namespace {

using Json = nlohmann::ordered_json;

// ordered_json keeps insertion order, so numerator comes before denominator in every dump compared
// below.
Json Rational(int numerator, int denominator)
{
    Json value;
    value["numerator"] = numerator;
    value["denominator"] = denominator;
    return value;
}

Json Enum(Json values)
{
    Json value;
    value["enum"] = std::move(values);
    return value;
}

// The three meta members come first, in this order; callers add the format members after them.
Json Set(const char* label, int preference)
{
    Json set;
    set["urn:x-nmos:cap:meta:label"] = label;
    set["urn:x-nmos:cap:meta:preference"] = preference;
    set["urn:x-nmos:cap:meta:enabled"] = true;
    return set;
}

Json Document(Json set)
{
    Json document;
    // Each text holds exactly one constraint set.
    document["constraint_sets"] = Json::array({std::move(set)});
    return document;
}

// Both video texts share this set; only the media types passed in differ.
Json Video(Json mediaTypes)
{
    Json set = Set("1080p Format Group as per VSF TR-05:2018", 0);
    set["urn:x-nmos:cap:format:media_type"] = Enum(std::move(mediaTypes));
    set["urn:x-nmos:cap:format:frame_width"] = Enum({1280, 1920, 3840, 4096});
    set["urn:x-nmos:cap:format:frame_height"] = Enum({720, 1080, 2160, 2304});
    set["urn:x-nmos:cap:format:grain_rate"] =
        Enum({Rational(24000, 1001), Rational(24, 1), Rational(25, 1), Rational(30000, 1001), Rational(30, 1),
              Rational(50, 1), Rational(60000, 1001), Rational(60, 1)});
    set["urn:x-nmos:cap:format:interlace_mode"] = Enum({"progressive"});
    set["urn:x-nmos:cap:format:color_sampling"] = Enum({"YCbCr-4:2:0", "YCbCr-4:2:2", "YCbCr-4:4:4", "RGB"});
    set["urn:x-nmos:cap:format:component_depth"] = Enum({8, 10});
    return Document(set);
}

Json Audio()
{
    Json set = Set("Audio Format Group", 0);
    set["urn:x-nmos:cap:format:media_type"] = Enum({"audio/L24", "audio/L20", "audio/L16"});
    set["urn:x-nmos:cap:format:channel_count"] = Enum({2});
    set["urn:x-nmos:cap:format:sample_rate"] = Enum({Rational(44100, 1), Rational(48000, 1)});
    set["urn:x-nmos:cap:format:sample_depth"] = Enum({16, 20, 24});
    return Document(set);
}

Json Anc()
{
    // Only this set uses preference 100, and it constrains the media type alone.
    Json set = Set("Default ANC sender capabilities", 100);
    set["urn:x-nmos:cap:format:media_type"] = Enum({"video/smpte291"});
    return Document(set);
}

struct Text_t {
    const char* name;
    const char* text;
    Json expected;
};

std::vector<Text_t> Texts()
{
    // The names label failures, become the Python input file names, and "anc" selects the expected
    // preference.
    return {{"jpegxs", GetVideoSenderConstraintJpegxs(), Video({"video/jxsv"})},
            {"h264", GetVideoSenderConstraintH264(), Video({"video/H264", "video/H265"})},
            {"audio", GetAudioSenderConstraintDefault(), Audio()},
            {"anc", GetAncSenderConstraintDefault(), Anc()}};
}

TEST(NmosCapabilityTextsTest, EachTextIsItsOneConstraintSetWithMembersInOrder)
{
    for (const Text_t& t : Texts()) {
        // Parsing without exceptions returns a discarded value on bad text, so a malformed text
        // fails here instead of throwing.
        const Json parsed = Json::parse(t.text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << t.name;
        // Ordered comparison: the same members in the same order.
        EXPECT_EQ(parsed.dump(), t.expected.dump()) << t.name;
        EXPECT_EQ(parsed["constraint_sets"].size(), 1u) << t.name;
    }
}

TEST(NmosCapabilityTextsTest, VideoTextsDifferOnlyInMediaTypesAndOnlyAncPrefers100)
{
    // These parses throw on bad text; the first test already checks that each text is valid.
    Json jpegxs = Json::parse(GetVideoSenderConstraintJpegxs());
    Json h264 = Json::parse(GetVideoSenderConstraintH264());
    EXPECT_NE(jpegxs, h264);
    // After h264's media types are replaced with jpegxs's, equality shows nothing else differs;
    // the NE check above shows they did differ.
    h264["constraint_sets"][0]["urn:x-nmos:cap:format:media_type"] = Enum({"video/jxsv"});
    EXPECT_EQ(jpegxs, h264);
    for (const Text_t& t : Texts()) {
        const int preference = Json::parse(t.text)["constraint_sets"][0]["urn:x-nmos:cap:meta:preference"];
        EXPECT_EQ(preference, std::string(t.name) == "anc" ? 100 : 0) << t.name;
    }
}

TEST(NmosCapabilityTextsTest, PythonsJsonParserReadsTheSameValuesInTheSameOrder)
{
    // Without python3 the test is skipped, not failed.
    if (TestSupport::ChildProcess::FindProgram("python3").empty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // One run for the four texts: the interpreter's start is the slow part.
    TestSupport::TempRoot root;
    // Compact separators and ensure_ascii=False make Python print the same text as dump(); Python
    // dicts keep key order, so member order is compared too.
    std::vector<std::string> argv = {
        "python3", "-c",
        "import json, sys\n"
        "for path in sys.argv[1:]:\n"
        "    print(json.dumps(json.load(open(path)), separators=(',', ':'), ensure_ascii=False))"};
    std::string expected;
    for (const Text_t& t : Texts()) {
        // WriteFile returns the full path, which becomes one argument of the script.
        argv.push_back(root.WriteFile(std::string("/") + t.name + ".json", t.text));
        expected += t.expected.dump() + "\n";
    }
    std::string output;
    // A nonzero exit status fails the test and shows what the script printed.
    ASSERT_EQ(TestSupport::ChildProcess::Run(argv, &output), 0) << output;
    EXPECT_EQ(output, expected);
}

} // namespace

} // namespace NmosCapabilityTextsTestFile
