#include "video/VideoWall.h"

// The receiver's video wall on the baseband bench: the crop of one panel, the scaler mode and
// record chosen per wall mode (seen in the logic's crop, bypass and border registers), what a
// client transaction and a followed decoder value commit, and the panels or bezels that leave
// no picture to crop.
#include "hal/VpssController.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VideoWallTestFile {

namespace {

using Values = std::map<std::string, std::string>;

constexpr uint32_t REG_CROP_ENABLE = 0x9A040;
constexpr uint32_t REG_CROP_ORIGIN = 0x9A044;
constexpr uint32_t REG_CROP_SIZE = 0x9A048;
constexpr uint32_t REG_SCALER_BYPASS = 0x9A080;
constexpr uint32_t REG_REGION_ENABLE = 0x9A0F0;
constexpr uint32_t REG_REGION_SIZE = 0x9A0F4;
constexpr uint32_t REG_REGION_H = 0x9A0F8;
constexpr uint32_t REG_REGION_V = 0x9A0FC;

class WallRig {
public:
    // Decoder values are published first (".1"), then the wall is built and commits once.
    explicit WallRig(const Values& decoder = {{"videodecodeNativeFormat", "60"}, {"videodecodeOutputFormat", "60"}})
        : m_Bench(UNIT_MODE_RECEIVER), m_Vpss(m_Bench.Window())
    {
        for (const auto& [name, value] : decoder) {
            m_Bench.Publish(name, ".1", value);
        }
        m_Wall = std::make_unique<VideoWall>(CSF::COid(".1"), m_Bench.Server(), m_Bench.Schedule(), m_Vpss);
    }
    ~WallRig() { m_Wall.reset(); }

    TestSupport::BasebandBench& Bench() { return m_Bench; }
    // One client transaction with every setting given, then the commit it posts.
    void Set(const Values& settings)
    {
        for (const auto& [name, value] : settings) {
            ASSERT_TRUE(m_Bench.Set(name, ".1", value).Ok()) << name;
        }
        m_Bench.Advance(TestSupport::BasebandBench::STEP_MS);
    }
    std::vector<std::string> Crop()
    {
        return {m_Bench.Get("videowallCropX", ".1"), m_Bench.Get("videowallCropY", ".1"),
                m_Bench.Get("videowallCropWidth", ".1"), m_Bench.Get("videowallCropHeight", ".1")};
    }
    std::string OutputFormat() { return m_Bench.Get("videowallVideoOutputFormat", ".1"); }
    uint32_t Reg(uint32_t offset) { return m_Bench.Window().Read(offset); }
    size_t RegionWrites() { return m_Bench.Window().WritesTo(REG_REGION_ENABLE).size(); }

private:
    TestSupport::BasebandBench m_Bench;
    VpssController m_Vpss;
    std::unique_ptr<VideoWall> m_Wall;
};

using Crop = std::vector<std::string>;

} // namespace

TEST(VideoWallTest, DefaultsScaleToTheDecoderOutputAndPublishTheTopLeftThirdAsCrop)
{
    WallRig rig;
    // Matrix 3, panel 1: a third of 3840x2160 each way; wall mode 2 keeps 2160p60.
    EXPECT_EQ(rig.Crop(), (Crop{"0", "0", "1280", "720"}));
    EXPECT_EQ(rig.OutputFormat(), "60");
    EXPECT_EQ(rig.Reg(REG_SCALER_BYPASS), 1u);
    EXPECT_EQ(rig.Reg(REG_REGION_ENABLE), 0u);
    EXPECT_EQ(rig.Reg(REG_REGION_SIZE), 3840u | 2160u << 16);
}

TEST(VideoWallTest, CropOfAPanelByMatrixIdAndBezels)
{
    struct Case_t {
        const char* matrix;
        const char* panel;
        const char* left;
        const char* right;
        const char* top;
        const char* bottom;
        Crop crop;
    };
    const Case_t cases[] = {
        // The worked example: column 1, row 1 of a 2x2 wall.
        {"2", "6", "20", "20", "10", "10", {"1940", "1090", "1880", "1060"}},
        {"3", "1", "8", "0", "4", "0", {"8", "4", "1272", "716"}},
        {"2", "0", "0", "0", "0", "0", {"0", "0", "1920", "1080"}},
        {"2", "17", "0", "0", "0", "0", {"0", "0", "1920", "1080"}},
        {"4", "9", "0", "0", "0", "0", {"2560", "0", "1280", "2160"}},
        {"5", "3", "0", "0", "0", "0", {"0", "1440", "3840", "720"}},
        // Bezels wider than the tile are not subtracted.
        {"2", "1", "1000", "1000", "600", "600", {"1000", "600", "1920", "1080"}},
    };
    for (const Case_t& c : cases) {
        WallRig rig;
        rig.Set({{"videowallMode", "1"},
                 {"videowallMatrix", c.matrix},
                 {"videowallPanelId", c.panel},
                 {"videowallLeftPixels", c.left},
                 {"videowallRightPixels", c.right},
                 {"videowallTopPixels", c.top},
                 {"videowallBottomPixels", c.bottom}});
        EXPECT_EQ(rig.Crop(), c.crop) << "matrix " << c.matrix << " panel " << c.panel;
    }
}

TEST(VideoWallTest, WallModeCropsAndScalesToThePanelFormat)
{
    WallRig rig;
    rig.Set({{"videowallMode", "1"},
             {"videowallMatrix", "2"},
             {"videowallPanelId", "6"},
             {"videowallLeftPixels", "20"},
             {"videowallRightPixels", "20"},
             {"videowallTopPixels", "10"},
             {"videowallBottomPixels", "10"}});
    EXPECT_EQ(rig.OutputFormat(), "42");
    EXPECT_EQ(rig.Reg(REG_CROP_ENABLE), 1u);
    EXPECT_EQ(rig.Reg(REG_SCALER_BYPASS), 0u);
    // The driver aligns the origin down to four pixels.
    EXPECT_EQ(rig.Reg(REG_CROP_ORIGIN), 1940u | 1088u << 16);
    EXPECT_EQ(rig.Reg(REG_CROP_SIZE) & 0xFFFFu, 1880u);
    EXPECT_EQ(rig.Reg(REG_REGION_ENABLE), 0u);
    EXPECT_EQ(rig.Reg(REG_REGION_SIZE), 1920u | 1080u << 16);
}

TEST(VideoWallTest, ScalerModeByWallModeMatrixAndGeometry)
{
    struct Case_t {
        const char* mode;
        const char* matrix;
        const char* nativeFormat;
        uint32_t cropEnable;
        uint32_t bypass;
        Crop crop;
    };
    const Case_t cases[] = {
        // Matrix 1 and a panel as large as the picture: crop and scaler off.
        {"1", "1", "42", 0, 1, {"0", "0", "1920", "1080"}},
        // Matrix 1 with a larger picture: scaling only.
        {"1", "1", "60", 0, 0, {"0", "0", "3840", "2160"}},
        // Matrices without a size of their own crop the whole picture.
        {"1", "0", "60", 1, 0, {"0", "0", "3840", "2160"}},
        {"3", "6", "60", 1, 0, {"0", "0", "3840", "2160"}},
        // Wall off: crop and scaler off whatever the sizes.
        {"0", "2", "60", 0, 1, {"0", "0", "1920", "1080"}},
    };
    for (const Case_t& c : cases) {
        WallRig rig({{"videodecodeNativeFormat", c.nativeFormat}, {"videodecodeOutputFormat", "60"}});
        rig.Set({{"videowallMode", c.mode}, {"videowallMatrix", c.matrix}, {"videowallPanelId", "1"}});
        const std::string label = std::string("mode ") + c.mode + " matrix " + c.matrix;
        EXPECT_EQ(rig.Reg(REG_CROP_ENABLE), c.cropEnable) << label;
        EXPECT_EQ(rig.Reg(REG_SCALER_BYPASS), c.bypass) << label;
        EXPECT_EQ(rig.Crop(), c.crop) << label;
    }
}

TEST(VideoWallTest, AspectRatioModeDrawsBordersWhenScalingOnlyAndTheCropCaseWinsOnAWall)
{
    // 1280x1024 into 1920x1080: pillarbox of 1350 wide with 285 on each side.
    WallRig rig(
        {{"videodecodeNativeFormat", "25"}, {"videodecodeOutputFormat", "42"}, {"videodecodeAspectRatioMode", "1"}});
    EXPECT_EQ(rig.OutputFormat(), "42");
    EXPECT_EQ(rig.Reg(REG_REGION_ENABLE), 1u);
    EXPECT_EQ(rig.Reg(REG_REGION_SIZE), 1350u | 1080u << 16);
    EXPECT_EQ(rig.Reg(REG_REGION_H), 285u | 285u << 16);
    EXPECT_EQ(rig.Reg(REG_REGION_V), 0u);

    rig.Set({{"videowallMode", "1"}, {"videowallMatrix", "2"}});
    EXPECT_EQ(rig.Reg(REG_REGION_ENABLE), 0u);
    EXPECT_EQ(rig.Reg(REG_REGION_SIZE), 1920u | 1080u << 16);
    EXPECT_EQ(rig.Reg(REG_CROP_ENABLE), 1u);
}

TEST(VideoWallTest, FrameRateAloneRecomputesThePanelFormatWithTheStoredResolution)
{
    WallRig rig;
    rig.Set({{"videowallMode", "1"}, {"videowallPanelResolution", "1"}});
    EXPECT_EQ(rig.OutputFormat(), "23"); // 1280x720 at 60
    rig.Set({{"videowallPanelFrameRate", "6"}});
    EXPECT_EQ(rig.OutputFormat(), "21"); // 1280x720 at 50
    rig.Set({{"videowallPanelResolution", "2"}, {"videowallPanelFrameRate", "8"}});
    EXPECT_EQ(rig.OutputFormat(), "42");
}

TEST(VideoWallTest, FollowedDecoderValuesCommitAndZerosAreIgnored)
{
    WallRig rig;
    const size_t before = rig.RegionWrites();
    rig.Bench().Publish("videodecodeOutputFormat", ".1", "0");
    rig.Bench().Publish("videodecodeNativeFormat", ".1", "bogus");
    rig.Bench().Advance(TestSupport::BasebandBench::STEP_MS);
    EXPECT_EQ(rig.RegionWrites(), before);
    EXPECT_EQ(rig.OutputFormat(), "60");

    rig.Bench().Publish("videodecodeOutputFormat", ".1", "42");
    rig.Bench().Advance(TestSupport::BasebandBench::STEP_MS);
    EXPECT_EQ(rig.OutputFormat(), "42");
    EXPECT_EQ(rig.Reg(REG_SCALER_BYPASS), 0u);
    EXPECT_GT(rig.RegionWrites(), before);

    // The chroma re-commits the scaler although the record always carries chroma 1.
    const size_t after = rig.RegionWrites();
    rig.Bench().Publish("videodecodeOutputChromaFormat", ".1", "4");
    rig.Bench().Advance(TestSupport::BasebandBench::STEP_MS);
    EXPECT_EQ(rig.RegionWrites(), after + 1);
}

TEST(VideoWallTest, PanelOutsideTheMatrixOrBezelsAsWideAsTheTileSkipTheScalerButStillPublish)
{
    struct Case_t {
        Values settings;
        Crop crop;
    };
    const Case_t cases[] = {
        // Panel 3 is row 2 of a wall of two rows.
        {{{"videowallMatrix", "2"}, {"videowallPanelId", "3"}}, {"0", "2160", "1920", "1080"}},
        {{{"videowallMatrix", "2"}, {"videowallLeftPixels", "960"}, {"videowallRightPixels", "960"}},
         {"960", "0", "0", "1080"}},
    };
    for (const Case_t& c : cases) {
        WallRig rig;
        rig.Set({{"videowallMode", "1"}, {"videowallMatrix", "1"}});
        const size_t before = rig.RegionWrites();
        TestSupport::LogCapture log("sw.videowall");
        Values settings = c.settings;
        rig.Set(settings);
        EXPECT_EQ(rig.Crop(), c.crop);
        EXPECT_EQ(rig.OutputFormat(), "42");
        EXPECT_EQ(rig.RegionWrites(), before) << "the scaler was configured";
        EXPECT_EQ(log.Count("leaves no picture to crop"), 1u);
    }
}

TEST(VideoWallTest, OutputFormatZeroSkipsTheScalerAndPublishesZero)
{
    WallRig rig;
    const size_t before = rig.RegionWrites();
    // 3840x2160 has no 23.98 panel row in the format table.
    rig.Set({{"videowallMode", "1"}, {"videowallPanelResolution", "3"}, {"videowallPanelFrameRate", "11"}});
    EXPECT_EQ(rig.OutputFormat(), "0");
    EXPECT_EQ(rig.RegionWrites(), before);
}

} // namespace VideoWallTestFile
