/*
 * Drives DiscoverFeatures::DiscoverBaseFeatures against BASE_FEATURES_FILE written under a
 * TempRoot, then reads the table back through IsFeatureSupported. Entry and File assemble the
 * file's JSON: a BaseFeatures object whose members each carry a Feature_e number and a
 * SupportState string. Supported folds the answers into a bit mask, and LogCapture on
 * sw.discoverfeatures checks the messages each case logs. Loading merges into the existing table,
 * so tests that share the process-wide Instance must name every feature.
 */
#include "core/DiscoverFeatures.h"
#include "csf/CServerDataEngine.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace DiscoverFeaturesTestFile {

namespace {

using TestSupport::LogCapture;
using TestSupport::TempRoot;

std::string Entry(const std::string& label, const std::string& feature, const std::string& state)
{
    // Feature goes in unquoted, so it reads as a JSON number: Entry("a", "1", "Supported") gives
    // "a": {"Feature_e": 1, "SupportState": "Supported"}.
    return "\"" + label + "\": {\"Feature_e\": " + feature + ", \"SupportState\": \"" + state + "\"}";
}

std::string File(std::initializer_list<std::string> entries)
{
    std::string body;
    for (const auto& e : entries) {
        body += (body.empty() ? "" : ", ") + e;
    }
    return "{\"BaseFeatures\": {" + body + "}}";
}

// The supported features of a table, as a bit set over 0-7.
unsigned Supported(const DiscoverFeatures& features)
{
    unsigned bits = 0;
    for (uint32_t f = 0; f < DiscoverFeatures::FEATURE_COUNT; ++f) {
        // Features 1 and 2 supported give binary 110, that is 0x06.
        bits |= features.IsFeatureSupported(f) ? 1u << f : 0u;
    }
    return bits;
}

TEST(DiscoverFeaturesTest, FileCases)
{
    // The cases show that state matching is case-sensitive and a repeated number takes its later
    // entry. Numbers past 7 are dropped with a log, and a missing Feature_e counts as 0. A missing
    // BaseFeatures, truncated JSON or absent file all log the same error.
    const struct {
        std::string file;
        unsigned supported;
        const char* message; // logged at error level, or null
    } cases[] = {
        {File({Entry("JpegXs", "1", "Supported")}), 0x02, nullptr},
        {File({Entry("a", "1", "Supported"), Entry("b", "2", "Supported"), Entry("c", "5", "Unsupported")}), 0x06,
         nullptr},
        {File({Entry("a", "3", "supported")}), 0x00, "DiscoverBaseFeatures Unknown feature state"},
        {File({Entry("a", "3", "")}), 0x00, "DiscoverBaseFeatures Unknown feature state"},
        {File({Entry("first", "2", "Supported"), Entry("second", "2", "Unsupported")}), 0x00, nullptr},
        {File({Entry("first", "2", "Unsupported"), Entry("second", "2", "Supported")}), 0x04, nullptr},
        {File({Entry("far", "8", "Supported"), Entry("huge", "4294967295", "Supported")}), 0x00, "Ignoring feature 8"},
        {"{\"BaseFeatures\": {\"noNumber\": {\"SupportState\": \"Supported\"}}}", 0x01, nullptr}, // number 0
        {"{\"Other\": {}}", 0x00, "DiscoverBaseFeatures unable to find BASE_FEATURES"},
        {"{\"BaseFeatures\": ", 0x00, "DiscoverBaseFeatures unable to find BASE_FEATURES"},
        {"", 0x00, "DiscoverBaseFeatures unable to find BASE_FEATURES"},
    };
    for (const auto& c : cases) {
        TempRoot root;
        // An empty file string means no file is written, so the last case tests an absent file
        // rather than an empty one.
        if (!c.file.empty()) {
            root.WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, c.file);
        }
        DiscoverFeatures features;
        // Capture starts before loading so the load's own messages are counted.
        LogCapture log("sw.discoverfeatures");
        features.DiscoverBaseFeatures();
        EXPECT_EQ(Supported(features), c.supported) << c.file;
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << c.file;
        } else {
            // Cases with no expected message must log no ERROR line at all.
            EXPECT_EQ(log.Count("ERROR"), 0u) << c.file;
        }
    }
}

TEST(DiscoverFeaturesTest, NothingIsSupportedBeforeLoading)
{
    DiscoverFeatures features;
    EXPECT_EQ(Supported(features), 0u);
}

TEST(DiscoverFeaturesTest, UnknownFeatureNumber)
{
    TempRoot root;
    root.WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, File({Entry("a", "7", "Supported")}));
    DiscoverFeatures features;
    features.DiscoverBaseFeatures();
    // Capture starts after loading, so only what the two queries log is checked: a hit and an
    // out-of-range number each leave a message.
    LogCapture log("sw.discoverfeatures");
    EXPECT_TRUE(features.IsFeatureSupported(7u));
    EXPECT_TRUE(log.Contains("Feature 7 is supported"));
    EXPECT_FALSE(features.IsFeatureSupported(8u));
    EXPECT_TRUE(log.Contains("Searching for feature that does not exists: 8"));
}

TEST(DiscoverFeaturesTest, ReloadKeepsWhatTheNewFileLeavesOut)
{
    TempRoot root;
    root.WriteFile(DiscoverFeatures::BASE_FEATURES_FILE,
                   File({Entry("a", "1", "Supported"), Entry("b", "3", "Supported")}));
    DiscoverFeatures features;
    features.DiscoverBaseFeatures();
    root.WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, File({Entry("b", "3", "Unsupported")}));
    features.DiscoverBaseFeatures();
    // Feature 1 survives from the first file because the second does not mention it, while feature
    // 3 is overwritten to unsupported, leaving 0x02.
    EXPECT_EQ(Supported(features), 0x02u);

    // A file that cannot be read changes nothing.
    root.WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, "not json");
    features.DiscoverBaseFeatures();
    // Even after Terminate, the table still answers from what was loaded.
    features.Terminate();
    EXPECT_EQ(Supported(features), 0x02u);
}

TEST(DiscoverFeaturesTest, InstanceLoadsThroughInit)
{
    TempRoot root;
    // The process-wide table keeps what earlier tests in this process loaded for features a file
    // leaves out, so this file names every feature.
    root.WriteFile(DiscoverFeatures::BASE_FEATURES_FILE,
                   File({Entry("a", "0", "Unsupported"), Entry("b", "1", "Unsupported"), Entry("c", "2", "Unsupported"),
                         Entry("d", "3", "Unsupported"), Entry("e", "4", "Supported"), Entry("f", "5", "Unsupported"),
                         Entry("g", "6", "Supported"), Entry("h", "7", "Unsupported")}));
    CSF::CServerDataEngine::Options_t options;
    options.definitionsPath = "";
    options.persist = false;
    // An in-memory engine: no definitions path and persistence off.
    CSF::CServerDataEngine engine(options);
    DiscoverFeatures* features = DiscoverFeatures::Instance();
    ASSERT_EQ(features, DiscoverFeatures::Instance());
    features->Init(engine);
    // Init loads the file written above; features 4 and 6 supported give 16 + 64 = 0x50.
    EXPECT_EQ(Supported(*features), 0x50u);
}

} // namespace

} // namespace DiscoverFeaturesTestFile
