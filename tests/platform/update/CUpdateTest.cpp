#include "update/CUpdate.h"
// The update library stand-in: the percentage a progress report keeps.

#include <gtest/gtest.h>

namespace CUpdateTestFile {

namespace {

TEST(CUpdateTest, ProgressKeepsWholePercentAndTotalZeroGivesZero)
{
    struct Case_t {
        uint32_t done;
        uint32_t total;
        uint32_t percent;
    };
    const Case_t cases[] = {{20, 100, 20}, {1, 3, 33}, {2, 3, 66}, {100, 100, 100}, {5, 0, 0}, {0, 0, 0}, {7, 7, 100}};
    for (const auto& c : cases) {
        CUpdate updater;
        updater.Progress(c.done, c.total);
        EXPECT_EQ(updater.GetPercentage(), c.percent) << c.done << " of " << c.total;
    }
}

} // namespace

} // namespace CUpdateTestFile
