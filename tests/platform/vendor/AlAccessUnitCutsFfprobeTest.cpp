// Where access units begin in a byte stream: in every standard ffmpeg-made H.264 and H.265
// fixture (B pictures, two slices a picture, 4:2:2, 10 bits) exactly where ffprobe's parser
// puts its packets, and in hand-made pieces at the boundaries the standards name.
#include "vendor/al/AlAccessUnitCuts.h"

#include "support/VideoStreamFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AlAccessUnitCutsFfprobeTestFile {

namespace {

TEST(AlAccessUnitCutsFfprobeTest, CutsEveryFixtureWhereFfprobePutsItsPackets)
{
    for (const TestSupport::VideoFixture_t& fixture : TestSupport::StandardVideoFixtures()) {
        std::string error;
        const std::string path = TestSupport::MakeVideoFixture(fixture, error);
        if (path.empty()) {
            GTEST_SKIP() << error;
        }
        std::vector<std::pair<size_t, size_t>> packets;
        ASSERT_TRUE(TestSupport::FfprobePackets(path, packets)) << fixture.name;
        const std::vector<uint8_t> bytes = TestSupport::ReadFileBytes(path);
        std::vector<size_t> expected;
        for (size_t i = 1; i < packets.size(); ++i) {
            // The zero byte of a four-byte start code belongs to the unit it opens; FFmpeg's
            // H.265 parser leaves it with the unit before.
            const size_t at = packets[i].first;
            const bool zeroBefore = at > 0 && at + 3 <= bytes.size() && bytes[at - 1] == 0 && bytes[at] == 0 &&
                                    bytes[at + 1] == 0 && bytes[at + 2] == 1;
            expected.push_back(zeroBefore ? at - 1 : at);
        }
        EXPECT_EQ(AlAccessUnitCuts(bytes.data(), bytes.size(), fixture.hevc), expected) << fixture.name;
    }
}

struct Case_t {
    const char* what;
    bool hevc;
    std::vector<uint8_t> bytes;
    std::vector<size_t> cuts;
};

TEST(AlAccessUnitCutsFfprobeTest, CutsAtTheBoundariesTheStandardsName)
{
    // clang-format off
    const Case_t cases[] = {
        {"nothing", false, {}, {}},
        {"no start code", false, {0x65, 0x88, 0x84}, {}},
        {"one picture of two slices", false,
         {0, 0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x65, 0x40}, {}},
        {"second picture by its first slice", false,
         {0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41, 0x9A}, {5}},
        {"delimiter and parameter sets open the next picture", false,
         {0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x41, 0x9A}, {5}},
        {"a slice without payload starts nothing", false,
         {0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x41}, {}},
        {"hevc second picture by its first slice segment", true,
         {0, 0, 1, 0x02, 0x01, 0xD0, 0, 0, 1, 0x02, 0x01, 0xE0}, {6}},
        {"hevc further slice segment of the same picture", true,
         {0, 0, 1, 0x02, 0x01, 0xD0, 0, 0, 1, 0x02, 0x01, 0x60}, {}},
        {"hevc suffix SEI stays, prefix SEI opens the next", true,
         {0, 0, 1, 0x02, 0x01, 0xD0, 0, 0, 1, 0x50, 0x01, 0x05, 0, 0, 1, 0x4E, 0x01, 0x05, 0, 0, 1, 0x02, 0x01, 0xD0},
         {12}},
    };
    // clang-format on
    for (const Case_t& c : cases) {
        EXPECT_EQ(AlAccessUnitCuts(c.bytes.data(), c.bytes.size(), c.hevc), c.cuts) << c.what;
    }
}

} // namespace

} // namespace AlAccessUnitCutsFfprobeTestFile
