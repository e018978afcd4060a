/*
 * Checks CoreDumpPruner in two ways: DumpNumber, which turns a dump file's name into a number, and
 * Prune, which deletes every file in a dump directory except the one with the greatest number.
 * Each Prune test builds its files under a TempRoot. It then compares the directory's listing
 * afterwards, in the order XP::CDirectory returns names.
 */
#include "core/CoreDumpPruner.h"
#include "support/TempRoot.h"
#include "xp/CDirectory.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace CoreDumpPrunerTestFile {

namespace {

std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    XP::CDirectory d(dir);
    // GetNextFile returns an empty name once the directory is exhausted, which ends the loop.
    for (auto n = d.GetNextFile(); !n.empty(); n = d.GetNextFile()) {
        names.push_back(n);
    }
    return names;
}

TEST(CoreDumpPrunerTest, NumberOfNames)
{
    // The table pins the parse: core-1.2.gz gives 1 and core-007 gives 7, plain core and core-x7
    // give 0, and a digit run too large for 64 bits gives UINT64_MAX rather than wrapping.
    const struct {
        const char* name;
        uint64_t number;
    } cases[] = {
        {"core-3", 3},         {"core-10", 10},        {"core-2.gz", 2}, {"core-1.2.gz", 1},
        {"core", 0},           {"core-x7", 0},         {"core-TRUE", 1}, {"core-false.gz", 0},
        {"12", 12},            {"core-007", 7},        {"a-b-42.core", 42},
        {"core-99999999999999999999999", UINT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoreDumpPruner::DumpNumber(c.name), c.number) << c.name;
    }
}

TEST(CoreDumpPrunerTest, KeepsTheGreatestNumber)
{
    TestSupport::TempRoot root;
    for (const char* n : {"core-3", "core-10", "core-2.gz"}) {
        root.WriteFile(std::string("/mnt/media/.coredump/") + n, "dump");
    }
    CoreDumpPruner::Prune(root("/mnt/media/.coredump/"));
    EXPECT_EQ(Listing(root("/mnt/media/.coredump")), std::vector<std::string>{"core-10"});
}

// Equal numbers (and names without numbers, which all count as 0): the last listed survives.
TEST(CoreDumpPrunerTest, AmongEqualNumbersTheLastListedSurvives)
{
    for (const auto& names : {std::vector<std::string>{"core-5", "dump-5.gz", "x-5"},
                              std::vector<std::string>{"core", "dump", "other.gz"}}) {
        TestSupport::TempRoot root;
        for (const auto& n : names) {
            root.WriteFile("/mnt/media/.coredump/" + n, "dump");
        }
        // Captured before pruning because the survivor is whichever name the listing puts last,
        // not a fixed one.
        const auto before = Listing(root("/mnt/media/.coredump"));
        CoreDumpPruner::Prune(root("/mnt/media/.coredump"));
        EXPECT_EQ(Listing(root("/mnt/media/.coredump")), std::vector<std::string>{before.back()});
    }
}

TEST(CoreDumpPrunerTest, EmptyOrMissingDirectoryIsSkipped)
{
    TestSupport::TempRoot root;
    // Pruned first with the directory missing, then with it present but empty; afterwards it must
    // still exist and hold nothing.
    CoreDumpPruner::Prune(root("/mnt/media/.coredump/"));
    root.MkDir("/mnt/media/.coredump");
    CoreDumpPruner::Prune(root("/mnt/media/.coredump/"));
    EXPECT_TRUE(Listing(root("/mnt/media/.coredump")).empty());
}

} // namespace

} // namespace CoreDumpPrunerTestFile
