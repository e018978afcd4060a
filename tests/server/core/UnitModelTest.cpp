/*
 * Checks UnitModel::Choose, which gives the model name for a board's product ID. For some IDs the
 * name depends on whether features 5 and 6 are supported in a DiscoverFeatures table. Each case
 * loads its own table from a base features file written under a temporary root. The cases show
 * that feature 5 takes precedence over feature 6, that some IDs are never renamed, and that
 * features are only asked about for renamable IDs.
 */
#include "core/DiscoverFeatures.h"
#include "core/UnitModel.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace UnitModelTestFile {

namespace {

using TestSupport::LogCapture;
using TestSupport::TempRoot;

// A feature table with features 5 and 6 as given.
void LoadFeatures(DiscoverFeatures& features, bool newProductId, bool altModelName)
{
    // The root lives only inside this function. DiscoverBaseFeatures reads the file before the
    // root goes away, so the table stays loaded in the object.
    TempRoot root;
    auto state = [](bool on) { return on ? "\"Supported\"" : "\"Unsupported\""; };
    root.WriteFile(DiscoverFeatures::BASE_FEATURES_FILE,
                   std::string("{\"BaseFeatures\": {\"n\": {\"Feature_e\": 5, \"SupportState\": ") +
                       state(newProductId) + "}, \"a\": {\"Feature_e\": 6, \"SupportState\": " + state(altModelName) +
                       "}}}");
    features.DiscoverBaseFeatures();
}

TEST(UnitModelTest, RenamingByFeatures)
{
    const struct {
        const char* board;
        bool feature5;
        bool feature6;
        const char* model;
    } cases[] = {
        {"R-KTX-4", true, false, "R-QD-4K"},
        {"R-KTX-4", true, true, "R-QD-4K"},
        {"R-KTX-4", false, true, "TQX400-R"},
        {"R-KTX-2E", false, true, "TQE200-T"},
        {"R-KTX-2D", false, false, "R-KTX-2D"},
        {"R-KTX-3-HDBT", true, false, "R-QD-4K-HDBT"},
        {"R-KTX-3-HDBT", false, true, "TQX300-QL"},
        {"R-KTX-4D", false, true, "TQD200-R"},
        {"R-KTX-2", true, true, "R-KTX-2"},
        {"R-QD-4K", true, true, "R-QD-4K"},
    };
    for (const auto& c : cases) {
        // A fresh table per case keeps one case's features from leaking into the next.
        DiscoverFeatures features;
        LoadFeatures(features, c.feature5, c.feature6);
        EXPECT_EQ(UnitModel::Choose(c.board, features), c.model) << c.board << " " << c.feature5 << c.feature6;
    }
}

TEST(UnitModelTest, FeaturesAskedOnlyForRenamableModels)
{
    DiscoverFeatures features;
    LoadFeatures(features, true, true);
    LogCapture log("sw.discoverfeatures");
    EXPECT_EQ(UnitModel::Choose("R-KTX-2", features), "R-KTX-2");
    EXPECT_EQ(UnitModel::Choose("R-QD-4K", features), "R-QD-4K");
    EXPECT_EQ(UnitModel::Choose("", features), "");
    // No feature lookup is logged for IDs that are never renamed or for an empty ID.
    EXPECT_EQ(log.Count("Feature"), 0u);

    EXPECT_EQ(UnitModel::Choose("R-KTX-4E", features), "R-QD-4KE");
    EXPECT_EQ(log.Count("Feature 5 is supported"), 1u);
    // Once feature 5 is supported, feature 6 is not asked about.
    EXPECT_EQ(log.Count("Feature 6"), 0u); // feature 5 decided it
}

TEST(UnitModelTest, ProcessTableBeforeLoadingRenamesNothing)
{
    // The process-wide table of this test binary is never loaded.
    EXPECT_EQ(UnitModel::Choose("R-KTX-4"), "R-KTX-4");
}

} // namespace

} // namespace UnitModelTestFile
