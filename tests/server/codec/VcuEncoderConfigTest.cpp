// The hardware encoder's configuration rules: the simple-mode presets by encode mode and frame
// rate (with a zero numerator or denominator), the profile, level and prefetch corrections,
// the codec's frame rate and clock ratio, and the four mode converters against the codes the
// codec library takes.
#include "codec/VcuEncoderConfig.h"

#include <gtest/gtest.h>

namespace VcuEncoderConfigTestFile {

namespace {

using Cmf::PictureInfo_t;
using Cmf::VideoCodecInfo_t;

// A 1080p NV12 picture at 20 Mb/s with no profile or level set. The replacement test expects both
// to be replaced from this base.
Cmf::VideoEncoder::VideoEncoderConfig_t Base(uint32_t num, uint32_t den)
{
    Cmf::VideoEncoder::VideoEncoderConfig_t base;
    base.targetBitrate = 20000000;
    base.maxBitrate = 20000000;
    base.picture.width = 1920;
    base.picture.height = 1080;
    base.picture.frameRate = {num, den};
    base.picture.pixelFormat = {PictureInfo_t::PIXEL_FORMAT_NV12, false};
    return base;
}

// The expected GOP length (also the IDR and reference frequency), rate and GOP control codes,
// slice count and I-picture size cap in kb.
struct PresetCase {
    uint32_t encodeMode;
    uint32_t num;
    uint32_t den;
    uint32_t gop;
    uint32_t rateCtrl;
    uint32_t gopCtrl;
    uint32_t slices;
    uint32_t maxKbI;
};

TEST(VcuEncoderConfigTest, SimpleModePresetsFollowEncodeModeAndFrameRate)
{
    // Mode 2 gives one second of frames as GOP: 60 at 60/1, and 59 at 60000/1001 since 60000 /
    // 1001 rounds down. Modes 0 and 1 give two seconds: 120 at 60, 100 at 50. A zero numerator
    // counts as 60, giving 60 in mode 2. A zero denominator counts as 1, giving 30 x 2 = 60 in
    // mode 1.
    const PresetCase cases[] = {
        {2, 60, 1, 60, 1, 0, 2, 25000}, {1, 60, 1, 120, 3, 1, 8, 2500},
        {0, 60, 1, 120, 3, 1, 8, 2500}, {2, 60000, 1001, 59, 1, 0, 2, 25000},
        {1, 50, 1, 100, 3, 1, 8, 2500}, {2, 0, 1, 60, 1, 0, 2, 25000}, // no numerator counts as 60
        {1, 30, 0, 60, 3, 1, 8, 2500},                                 // no denominator counts as 1
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.encodeMode << " rate " << c.num << "/" << c.den);
        VcuEncodeConfig_t request;
        request.encodeMode = c.encodeMode;
        request.numSlices = 5; // ignored in simple mode
        // The request's slice QP of 12 is overwritten too: every case expects 30.
        request.sliceQp = 12;
        const VcuEncodeConfig_t config =
            BuildVcuSimpleModeConfig(Base(c.num, c.den), &request, Vcu::CODEC_AVC, nullptr);
        EXPECT_EQ(config.gopLength, c.gop);
        EXPECT_EQ(config.freqIdr, static_cast<int32_t>(c.gop));
        EXPECT_EQ(config.freqRp, c.gop);
        EXPECT_EQ(static_cast<uint32_t>(config.rateCtrlMode), c.rateCtrl);
        EXPECT_EQ(static_cast<uint32_t>(config.gopCtrlMode), c.gopCtrl);
        EXPECT_EQ(config.numSlices, c.slices);
        EXPECT_EQ(config.maxPictureSizeKbI, c.maxKbI);
        // The P-picture cap of 2500 kb and the bitrate from Base are the same in every mode.
        EXPECT_EQ(config.maxPictureSizeKbP, 2500u);
        EXPECT_EQ(config.sliceQp, 30);
        EXPECT_EQ(config.targetBitrate, 20000000u);
    }
}

TEST(VcuEncoderConfigTest, SimpleModeWithoutItsOwnRecordUsesEncodeModeOne)
{
    // A null request takes the mode-1 preset: two seconds of frames at 60/1 and 8 slices, with the
    // bitrate left automatic.
    const VcuEncodeConfig_t config = BuildVcuSimpleModeConfig(Base(60, 1), nullptr, Vcu::CODEC_AVC, nullptr);
    EXPECT_EQ(config.gopLength, 120u);
    EXPECT_EQ(config.numSlices, 8u);
    EXPECT_TRUE(config.autoBitrate);
}

TEST(VcuEncoderConfigTest, UnknownProfileAndLevelAreReplacedPerCodec)
{
    // The same notes record is reused across all three calls. Its flags reading false after the
    // last call shows that each call rewrites them, not only sets them.
    VcuSimpleModeNotes_t notes;
    VcuEncodeConfig_t avc = BuildVcuSimpleModeConfig(Base(60, 1), nullptr, Vcu::CODEC_AVC, &notes);
    // AVC gets profile code 13 and level 21 in place of the unknown ones; HEVC gets 20 and 20.
    EXPECT_EQ(static_cast<int32_t>(avc.profile), 13);
    EXPECT_EQ(static_cast<int32_t>(avc.level), 21);
    EXPECT_TRUE(notes.profileReplaced);
    EXPECT_TRUE(notes.levelReplaced);
    VcuEncodeConfig_t hevc = BuildVcuSimpleModeConfig(Base(60, 1), nullptr, Vcu::CODEC_HEVC, &notes);
    EXPECT_EQ(static_cast<int32_t>(hevc.profile), 20);
    EXPECT_EQ(static_cast<int32_t>(hevc.level), 20);
    // A profile the codec takes stays.
    auto base = Base(60, 1);
    base.profile = VideoCodecInfo_t::PROFILE_M4_HIGH422;
    base.level = VideoCodecInfo_t::LEVEL_5_2;
    avc = BuildVcuSimpleModeConfig(base, nullptr, Vcu::CODEC_AVC, &notes);
    EXPECT_FALSE(notes.profileReplaced);
    EXPECT_FALSE(notes.levelReplaced);
}

struct PrefetchCase {
    Vcu::Codec_e codec;
    PictureInfo_t::PixelFormat_e format;
    uint32_t width;
    uint32_t height;
    uint32_t num;
    bool prefetch;
};

TEST(VcuEncoderConfigTest, Hevc422BelowUhd60RunsWithPrefetchOff)
{
    // Prefetch goes off only for HEVC 4:2:2 short of 3840x2160 at 60. UHD at 30, 4:2:0, or AVC
    // keep it on.
    const PrefetchCase cases[] = {
        {Vcu::CODEC_HEVC, PictureInfo_t::PIXEL_FORMAT_NV16, 1920, 1080, 60, false},
        {Vcu::CODEC_HEVC, PictureInfo_t::PIXEL_FORMAT_NV16, 3840, 2160, 60, true},
        {Vcu::CODEC_HEVC, PictureInfo_t::PIXEL_FORMAT_NV16, 3840, 2160, 30, false},
        {Vcu::CODEC_HEVC, PictureInfo_t::PIXEL_FORMAT_NV12, 1920, 1080, 60, true},
        {Vcu::CODEC_AVC, PictureInfo_t::PIXEL_FORMAT_NV16, 1920, 1080, 60, true},
    };
    for (const PrefetchCase& c : cases) {
        auto base = Base(c.num, 1);
        base.picture.width = c.width;
        base.picture.height = c.height;
        base.picture.pixelFormat.format = c.format;
        VcuSimpleModeNotes_t notes;
        const VcuEncodeConfig_t config = BuildVcuSimpleModeConfig(base, nullptr, c.codec, &notes);
        EXPECT_EQ(config.prefetchState, c.prefetch) << c.width << "x" << c.height << "@" << c.num;
        // The notes report prefetchOff exactly when the config turned prefetch off.
        EXPECT_EQ(notes.prefetchOff, !c.prefetch);
    }
}

TEST(VcuEncoderConfigTest, FrameRateAndClockRatioTakeOnly1001AsFractional)
{
    const struct {
        uint32_t num, den;
        uint16_t rate, ratio;
    } cases[] = {{60000, 1001, 60, 1001}, {50, 1, 50, 1000}, {30000, 1000, 30000, 1000}, {24000, 1001, 24, 1001}};
    for (const auto& c : cases) {
        const VcuFrameRate_t r = ConvertVcuFrameRate({c.num, c.den});
        EXPECT_EQ(r.frameRate, c.rate) << c.num << "/" << c.den;
        EXPECT_EQ(r.clockRatio, c.ratio) << c.num << "/" << c.den;
    }
}

TEST(VcuEncoderConfigTest, ModeConvertersGiveTheLibraryCodes)
{
    const struct {
        int32_t mode;
        uint32_t gop, rate, gdr, qpControl, qpTable;
    } cases[] = {
        {-1, 33, 65, 0, 1, 0}, {0, 2, 0, 0, 0, 0},  {1, 8, 1, 2, 1, 0},  {2, 9, 2, 3, 0, 2},   {3, 4, 3, 0, 2, 0},
        {4, 16, 4, 0, 0, 0},   {5, 3, 63, 0, 0, 1}, {6, 5, 64, 0, 0, 0}, {7, 33, 65, 0, 0, 0}, {-2, 33, 65, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(ConvertGopCtrlMode(c.mode), c.gop);
        EXPECT_EQ(ConvertRateCtrlMode(c.mode), c.rate);
        EXPECT_EQ(ConvertGdrMode(c.mode), c.gdr);
        EXPECT_EQ(GetQpCtrlMode(c.mode).control, c.qpControl);
        EXPECT_EQ(GetQpCtrlMode(c.mode).table, c.qpTable);
    }
}

} // namespace

} // namespace VcuEncoderConfigTestFile
