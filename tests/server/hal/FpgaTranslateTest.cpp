/*
 * Table tests for the Fpga translation functions: frame-rate codes to rates, chroma formats to
 * color-format codes, and a display type with a chroma format to one row of width, height, frame
 * rate, color format and interlace flag. Inputs outside a table fall back: 22 for frame rates, 68
 * for chroma formats, and for video info a zero size with no frame rate that still keeps the
 * chroma's color format.
 */
#include "hal/FpgaTranslate.h"

#include <gtest/gtest.h>

namespace FpgaTranslateTestFile {

namespace {

TEST(FpgaTranslate, FrameRates)
{
    // Indexed by code; codes 11, 12 and 0xFFFFFFFF give 22, the same as code 0.
    const uint32_t expected[] = {22, 24, 24, 25, 30, 30, 50, 60, 60, 100, 120, 22, 22};
    for (uint32_t code = 0; code < std::size(expected); ++code) {
        EXPECT_EQ(Fpga::TranslateFrameRate(static_cast<VideoFrameRate_e>(code)), expected[code]) << code;
    }
    EXPECT_EQ(Fpga::TranslateFrameRate(static_cast<VideoFrameRate_e>(0xFFFFFFFF)), 22u);
}

TEST(FpgaTranslate, ColorFormats)
{
    // Chroma 0 and 5 both give 68.
    const uint32_t expected[] = {68, 0, 3, 2, 1, 68};
    for (uint32_t chroma = 0; chroma < std::size(expected); ++chroma) {
        EXPECT_EQ(Fpga::TranslateColorFormat(static_cast<VideoChromaFormat_e>(chroma)), expected[chroma]) << chroma;
    }
}

// One row: the display type and chroma passed in, and the info expected back.
struct InfoCase {
    uint32_t type;
    uint32_t chroma;
    Fpga::XilinxVideoInfo_t info;
};

class FpgaTranslateVideoInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(FpgaTranslateVideoInfo, RowOfTheFormatTable)
{
    // The chroma argument sets the color format: 1 gives RGB, 2 4:2:0, 3 4:2:2, 4 4:4:4 and 0
    // unknown.
    const auto info = Fpga::TranslateVideoInfo(static_cast<DisplayType_e>(GetParam().type),
                                               static_cast<VideoChromaFormat_e>(GetParam().chroma));
    EXPECT_EQ(info.width, GetParam().info.width);
    EXPECT_EQ(info.height, GetParam().info.height);
    EXPECT_EQ(info.frameRate, GetParam().info.frameRate);
    EXPECT_EQ(info.colorFormat, GetParam().info.colorFormat);
    EXPECT_EQ(info.interlaced, GetParam().info.interlaced);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Types, FpgaTranslateVideoInfo,
    ::testing::Values(InfoCase{1, 1, {640, 480, XVIDC_FR_50HZ, XVIDC_CSF_RGB, false}},
                      InfoCase{4, 3, {720, 480, XVIDC_FR_30HZ, XVIDC_CSF_YCRCB_422, true}},
                      InfoCase{10, 3, {720, 576, XVIDC_FR_25HZ, XVIDC_CSF_YCRCB_422, true}},
                      InfoCase{16, 2, {1280, 720, XVIDC_FR_24HZ, XVIDC_CSF_YCRCB_420, false}},
                      InfoCase{33, 4, {1920, 1080, XVIDC_FR_30HZ, XVIDC_CSF_YCRCB_444, true}},
                      InfoCase{42, 2, {1920, 1080, XVIDC_FR_60HZ, XVIDC_CSF_YCRCB_420, false}},
                      InfoCase{45, 1, {2304, 2880, XVIDC_FR_30HZ, XVIDC_CSF_RGB, false}},
                      InfoCase{68, 0, {4096, 2160, XVIDC_FR_60HZ, XVIDC_CSF_UNKNOWN, false}},
                      // No row: nothing, not another format's row.
                      InfoCase{0, 3, {0, 0, XVIDC_FR_NONE, XVIDC_CSF_YCRCB_422, false}},
                      InfoCase{69, 3, {0, 0, XVIDC_FR_NONE, XVIDC_CSF_YCRCB_422, false}},
                      InfoCase{1000, 2, {0, 0, XVIDC_FR_NONE, XVIDC_CSF_YCRCB_420, false}}),
    [](const auto& info) {
        // Builds test names such as Type42_Chroma2, using only characters gtest allows in a name,
        // so each row reports on its own.
        return "Type" + std::to_string(info.param.type) + "_Chroma" + std::to_string(info.param.chroma);
    });
// clang-format on

} // namespace

} // namespace FpgaTranslateTestFile
