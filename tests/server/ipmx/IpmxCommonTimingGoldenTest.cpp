// Compares every raster and clock row of IpmxCommon with the standard timings that
// scripts/gen-timing-golden took from edid-decode (tests/data/ipmx/video_timing_golden.csv).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ipmx/IpmxCommon.h"
#include "ipmx/IpmxCommonTables.h"

namespace IpmxCommonTimingGoldenTestFile {

namespace {

// One parsed golden CSV line. The porches and sync widths come in standard front/sync/back form,
// and the table's absolute positions are derived from them in the tests. A systemPixelClockHz of 0
// means the row has no clock of the system's own, so the clock test uses its tolerance check
// instead.
struct GoldenRow {
    uint32_t type = 0, standard = 0;
    std::string query;
    uint32_t hActive = 0, hFront = 0, hSync = 0, hBack = 0;
    uint32_t vActive = 0, vFront = 0, vSync = 0, vBack = 0;
    bool interlaced = false;
    double refreshHz = 0;
    double pixelClockHz = 0;
    uint64_t systemPixelClockHz = 0; // set where the system deliberately keeps its own clock
};

std::string GoldenPath()
{
    // The path is built from the SOLLWIND_SOURCE_DIR macro rather than the working directory, so
    // the test finds the file wherever the binary is run from.
    return std::string(SOLLWIND_SOURCE_DIR) + "/tests/data/ipmx/video_timing_golden.csv";
}

// Skips blank and '#' lines and drops the first remaining line as the header. Each other line is
// split on every comma, even inside the query. If the file cannot be opened, the result is empty
// and the count assertion in SetUp reports it. std::stoul and std::stod throw on a non-numeric
// cell.
std::vector<GoldenRow> LoadGolden()
{
    std::ifstream in(GoldenPath());
    std::vector<GoldenRow> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) {
            f.push_back(cell);
        }
        // The query is the last column and may itself hold commas.
        if (f.size() < 15) {
            ADD_FAILURE() << "bad golden line: " << line;
            continue;
        }
        GoldenRow r;
        r.type = std::stoul(f[0]);
        r.standard = std::stoul(f[1]);
        r.hActive = std::stoul(f[2]);
        r.hFront = std::stoul(f[3]);
        r.hSync = std::stoul(f[4]);
        r.hBack = std::stoul(f[5]);
        r.vActive = std::stoul(f[6]);
        r.vFront = std::stoul(f[7]);
        r.vSync = std::stoul(f[8]);
        r.vBack = std::stoul(f[9]);
        r.interlaced = f[10] == "1";
        r.refreshHz = std::stod(f[11]);
        r.pixelClockHz = std::stod(f[12]);
        // An empty cell gives 0, which the clock test reads as no system clock for the row.
        r.systemPixelClockHz = f[13].empty() ? 0 : std::stoull(f[13]);
        // Rejoins cells 14 onward with commas, so the cells "a" and "b" give the query "a,b".
        for (size_t i = 14; i < f.size(); ++i) {
            r.query += (i > 14 ? "," : "") + f[i];
        }
        rows.push_back(r);
    }
    return rows;
}

// Linear search that returns the first row with the pair, or nullptr, which the callers assert
// against.
const IpmxCommonTables::TimingRow_t* FindTiming(uint32_t type, uint32_t standard)
{
    for (const auto& r : IpmxCommonTables::VIDEO_TIMING_INFO) {
        if (r.type == type && r.standard == standard) {
            return &r;
        }
    }
    return nullptr;
}

const IpmxCommonTables::ClockRow_t* FindClock(uint32_t type, uint32_t standard)
{
    for (const auto& r : IpmxCommonTables::VIDEO_CLOCK_INFO) {
        if (r.type == type && r.standard == standard) {
            return &r;
        }
    }
    return nullptr;
}

// Every test reloads the file. An ASSERT in SetUp stops the test body from running when the count
// is not 121.
class TimingGolden : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Golden = LoadGolden();
        ASSERT_EQ(m_Golden.size(), 121u) << GoldenPath();
    }
    std::vector<GoldenRow> m_Golden;
};

TEST_F(TimingGolden, GoldenFileAndTableCoverTheSameRasters)
{
    // Comparing the two sets catches golden rasters missing from the table and table rows absent
    // from the golden file. Duplicate pairs collapse in the set, so the size check of 121 also
    // proves the golden pairs are distinct.
    std::set<std::pair<uint32_t, uint32_t>> golden, table;
    for (const auto& g : m_Golden) {
        golden.insert({g.type, g.standard});
    }
    for (const auto& r : IpmxCommonTables::VIDEO_TIMING_INFO) {
        table.insert({r.type, r.standard});
    }
    EXPECT_EQ(golden.size(), 121u);
    EXPECT_EQ(golden, table);
}

TEST_F(TimingGolden, EveryRasterMatchesTheStandardTiming)
{
    for (const auto& g : m_Golden) {
        SCOPED_TRACE("type " + std::to_string(g.type) + " standard " + std::to_string(g.standard) + " (" +
                     g.query + ")");
        const auto* row = FindTiming(g.type, g.standard);
        ASSERT_NE(row, nullptr);
        const IpmxCommon::VideoTimingInfo_t& t = row->info;

        EXPECT_EQ(t.pixelFormat, 161u);
        EXPECT_EQ(t.hActive, g.hActive);
        EXPECT_EQ(t.hTotal, g.hActive + g.hFront + g.hSync + g.hBack);
        // Horizontal positions count from the start of the line's blanking. For example, 1920
        // active with porches of 88/44/148 gives hTotal 2200, hSyncStart 88, hSyncEnd 132 and
        // hBlankEnd 280.
        EXPECT_EQ(t.hSyncStart, g.hFront);
        EXPECT_EQ(t.hSyncEnd - t.hSyncStart, g.hSync);
        EXPECT_EQ(t.hBlankStart, 1u);
        EXPECT_EQ(t.hBlankEnd, t.hTotal - t.hActive);
        EXPECT_EQ(t.vActive, g.vActive);

        // A 480- or 576-line raster that is not 640 wide expects flags 3 whether or not it is
        // interlaced. For example, 720x576 expects 3, while progressive 640x480 expects 0.
        const bool sdRaster = (g.vActive == 480 || g.vActive == 576) && g.hActive != 640;
        const uint32_t expectedFlags = sdRaster ? 3 : g.interlaced ? 1 : 0;
        EXPECT_EQ(t.scanFlags, expectedFlags);

        // Field 1: blanking runs from vBlankStart (wrapping past the last line) to vBlankEnd.
        const uint32_t front1 = (t.vSyncStart + t.vTotal - t.vBlankStart) % t.vTotal;
        // Adding vTotal before the modulo handles blanking that starts near the end of the frame.
        // For example, vTotal 1125, vBlankStart 1122 and vSyncStart 1 give (1 + 1125 - 1122) %
        // 1125 = 4.
        const uint32_t sync1 = t.vSyncEnd - t.vSyncStart;
        // The +1 is there because vBlankEnd is the last blanking line, inclusive.
        const uint32_t back1 = t.vBlankEnd - t.vSyncEnd + 1;
        EXPECT_EQ(front1, g.vFront);
        EXPECT_EQ(sync1, g.vSync);
        EXPECT_EQ(back1, g.vBack);

        if (!g.interlaced) {
            EXPECT_EQ(t.vTotal, g.vActive + g.vFront + g.vSync + g.vBack);
            EXPECT_EQ(t.vSyncStart2 | t.vSyncEnd2 | t.vBlankStart2 | t.vBlankEnd2, 0u);
            continue;
        }
        // Interlaced: two fields of vActive / 2 lines; the half line of each field's blanking
        // is carried as one whole line in the second field.
        EXPECT_EQ(t.vTotal, g.vActive + 2 * (g.vFront + g.vSync + g.vBack) + 1);
        const uint32_t active1 = t.vBlankStart2 - t.vBlankEnd - 1;
        const uint32_t front2 = t.vSyncStart2 - t.vBlankStart2;
        const uint32_t sync2 = t.vSyncEnd2 - t.vSyncStart2;
        const uint32_t back2 = t.vBlankEnd2 - t.vSyncEnd2 + 1;
        const uint32_t active2 = t.vBlankStart - 1 - t.vBlankEnd2;
        EXPECT_EQ(active1, g.vActive / 2);
        EXPECT_EQ(active2, g.vActive / 2);
        EXPECT_EQ(sync2, g.vSync);
        // Field 2's porches hold the extra whole line, so their sum is one more than the
        // standard's.
        EXPECT_EQ(front2 + back2, g.vFront + g.vBack + 1);
    }
}

TEST_F(TimingGolden, EveryClockMatchesTheStandardPixelClock)
{
    for (const auto& g : m_Golden) {
        SCOPED_TRACE("type " + std::to_string(g.type) + " standard " + std::to_string(g.standard) + " (" +
                     g.query + ")");
        const auto* row = FindClock(g.type, g.standard);
        ASSERT_NE(row, nullptr);
        const IpmxCommon::VideoClockInfo_t& c = row->info;
        ASSERT_NE(c.rateDivisor, 0u);
        ASSERT_NE(c.clockDivider, 0u);
        // Divides by rateDivisor before multiplying by 1000, and both divisions truncate. The
        // 64-bit type keeps the *1000 from overflowing. For example, a baseClock of 148500, a
        // rateDivisor of 1 and a clockDivider of 4 give 37125000, so the pixel clock is 148500000.
        const uint64_t logicClock = uint64_t{c.baseClock} / c.rateDivisor * 1000 / c.clockDivider;
        const uint64_t pixelClock = logicClock * 4;

        // Rows with a system clock must match it exactly, with no tolerance.
        if (g.systemPixelClockHz) {
            EXPECT_EQ(pixelClock, g.systemPixelClockHz);
            continue;
        }
        // The standard's clock scaled to this type's exact rate (fields for interlaced rasters):
        // 59.94 and 60 Hz types share one raster, and the VESA standards round their clock.
        unsigned num = 0, den = 0;
        const auto info = IpmxCommon::GetTranslateVideoInfo(static_cast<DisplayType_e>(g.type));
        IpmxCommon::GetTranslateFrameRateRatio(info.frameRate, num, den);
        ASSERT_NE(den, 0u);
        const double rate = double(num) / den * (g.interlaced ? 2 : 1);
        // For example, a golden 148.5 MHz at 60 Hz, on a type whose ratio is 60000/1001, expects
        // about 148351648. The relative tolerance of 0.0005 is 500 ppm.
        const double expected = g.pixelClockHz * rate / g.refreshHz;
        EXPECT_LT(std::fabs(double(pixelClock) - expected) / expected, 0.0005)
            << "pixel clock " << pixelClock << " expected about " << expected;
    }
}

} // namespace

} // namespace IpmxCommonTimingGoldenTestFile
