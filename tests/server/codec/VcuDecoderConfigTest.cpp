// The decoder's timing from the stream's frame rate, its library settings by latency mode,
// B pictures and split input, and the end of start-up packet merging below 4K.
#include "codec/VcuDecoderConfig.h"

#include <gtest/gtest.h>

namespace VcuDecoderConfigTestFile {

namespace {

using Cmf::PictureInfo_t;
using Cmf::VideoCodecInfo_t;

struct TimingCase {
    uint32_t num;
    uint32_t den;
    uint32_t cachingMs;
    uint32_t expectNum;
    uint32_t expectDen;
    // Frame interval in microseconds, truncated: 60000/1001 gives 1001000000/60000 = 16683.33, so
    // 16683 is expected.
    uint32_t intervalUs;
    // Frames that fit in the caching time, truncated: 500 ms at 25/1 is 12.5, so 12 is expected;
    // 1000 ms at 60000/1001 is 59.94, so 59 is expected.
    uint32_t cachingFrames;
};

TEST(VcuDecoderTest, TimingFollowsTheFrameRateWithZerosReplaced)
{
    // A zero numerator and denominator become 60/1. A zero denominator alone becomes 1. A zero
    // caching time gives zero caching frames.
    const TimingCase cases[] = {
        {60, 1, 1000, 60, 1, 16666, 60},     {0, 0, 1000, 60, 1, 16666, 60},
        {60000, 1001, 1000, 60000, 1001, 16683, 59}, {25, 1, 500, 25, 1, 40000, 12},
        {30, 0, 0, 30, 1, 33333, 0},
    };
    for (const TimingCase& c : cases) {
        const VcuDecodeTiming_t t = VcuDecoderTiming({c.num, c.den}, c.cachingMs);
        EXPECT_EQ(t.numerator, c.expectNum) << c.num << "/" << c.den;
        EXPECT_EQ(t.denominator, c.expectDen) << c.num << "/" << c.den;
        EXPECT_EQ(t.frameIntervalUs, c.intervalUs) << c.num << "/" << c.den;
        EXPECT_EQ(t.cachingFrames, c.cachingFrames) << c.num << "/" << c.den;
    }
}

// mode is the raw latency mode number the config carries; the other fields are the library
// settings expected from that mode together with bFrames.
struct LatencyCase {
    uint32_t mode;
    bool bFrames;
    bool lowLatency;
    AL_EDecUnit unit;
    AL_EDpbMode dpb;
    bool syncOnI;
    bool early;
};

TEST(VcuDecoderTest, LatencySwitchesFollowTheModeAndAreOffWithBPictures)
{
    // Without B pictures, modes 3 and 5 switch to low latency with VCL NAL units and no
    // reordering, mode 2 only drops reordering, and modes 1 and 4 stay normal. With B pictures
    // those switches fall back to normal, though mode 3 keeps its early callback.
    const LatencyCase cases[] = {
        {1, false, false, AL_AU_UNIT, AL_DPB_NORMAL, false, false},
        {2, false, false, AL_AU_UNIT, AL_DPB_NO_REORDERING, false, false},
        {3, false, true, AL_VCL_NAL_UNIT, AL_DPB_NO_REORDERING, false, true},
        {5, false, true, AL_VCL_NAL_UNIT, AL_DPB_NO_REORDERING, true, false},
        {4, false, false, AL_AU_UNIT, AL_DPB_NORMAL, false, false},
        {3, true, false, AL_AU_UNIT, AL_DPB_NORMAL, false, true},
        {5, true, false, AL_AU_UNIT, AL_DPB_NORMAL, false, false},
    };
    for (const LatencyCase& c : cases) {
        VcuDecodeConfig_t config;
        config.latencyMode = c.mode;
        config.bFramesPresent = c.bFrames;
        const AL_TDecSettings s = VcuDecoderSettings(config, false);
        EXPECT_EQ(s.bLowLat, c.lowLatency) << "mode " << c.mode << " b " << c.bFrames;
        EXPECT_EQ(s.eDecUnit, c.unit) << "mode " << c.mode << " b " << c.bFrames;
        EXPECT_EQ(s.eDpbMode, c.dpb) << "mode " << c.mode << " b " << c.bFrames;
        EXPECT_EQ(s.bUseIFramesAsSyncPoint, c.syncOnI) << "mode " << c.mode << " b " << c.bFrames;
        EXPECT_EQ(s.bUseEarlyCallback, c.early) << "mode " << c.mode << " b " << c.bFrames;
    }
}

TEST(VcuDecoderTest, SplitInputDescribesTheStreamFromTheConfiguration)
{
    VcuDecodeConfig_t config;
    config.codecInfo.profile = VideoCodecInfo_t::PROFILE_MH_MAIN10;
    config.codecInfo.level = VideoCodecInfo_t::LEVEL_5_1;
    config.codecInfo.picture.width = 3840;
    config.codecInfo.picture.height = 2160;
    config.codecInfo.picture.pixelFormat = {PictureInfo_t::PIXEL_FORMAT_P210, false};
    config.codecInfo.picture.scanType = PictureInfo_t::SCAN_TYPE_PROGRESSIVE;

    // The second argument picks the codec: true gives HEVC here and false gives AVC below.
    const AL_TDecSettings plain = VcuDecoderSettings(config, true);
    EXPECT_EQ(plain.eCodec, AL_CODEC_HEVC);
    EXPECT_FALSE(plain.bSplitInput);
    // Without split input the configured stream description is not used, so the width equals the
    // one a default config produces.
    EXPECT_EQ(plain.tStream.tDim.iWidth, VcuDecoderSettings(VcuDecodeConfig_t{}, true).tStream.tDim.iWidth);

    config.splitInput = true;
    const AL_TDecSettings split = VcuDecoderSettings(config, true);
    EXPECT_TRUE(split.bSplitInput);
    EXPECT_EQ(split.tStream.tDim.iWidth, 3840);
    EXPECT_EQ(split.tStream.tDim.iHeight, 2160);
    // P210 is expected to map to 4:2:2 chroma at a bit depth of 10.
    EXPECT_EQ(split.tStream.eChroma, AL_CHROMA_4_2_2);
    EXPECT_EQ(split.tStream.iBitDepth, 10);
    EXPECT_EQ(split.tStream.iProfileIdc, AL_PROFILE_HEVC_MAIN10);
    EXPECT_EQ(split.tStream.iLevel, 51);
    EXPECT_EQ(split.tStream.eSequenceMode, AL_SM_PROGRESSIVE);
    EXPECT_EQ(VcuDecoderSettings(config, false).eCodec, AL_CODEC_AVC);
}

TEST(VcuDecoderTest, PacketMergingEndsBelowFourKInTheLowLatencyModesOnly)
{
    // Merging ends only in modes 3 and 5 below 3840x2160. A width of 3840 keeps merging even with
    // 1080 lines, and modes 1 and 2 keep it at any size.
    EXPECT_FALSE(VcuDecoderKeepsPacketMerging(3, 1920, 1080));
    EXPECT_FALSE(VcuDecoderKeepsPacketMerging(5, 3839, 2159));
    EXPECT_TRUE(VcuDecoderKeepsPacketMerging(3, 3840, 2160));
    EXPECT_TRUE(VcuDecoderKeepsPacketMerging(3, 3840, 1080));
    EXPECT_TRUE(VcuDecoderKeepsPacketMerging(1, 1920, 1080));
    EXPECT_TRUE(VcuDecoderKeepsPacketMerging(2, 1920, 1080));
}

} // namespace

} // namespace VcuDecoderConfigTestFile
