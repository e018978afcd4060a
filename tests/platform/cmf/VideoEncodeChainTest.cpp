// The MJPEG encode chain: each picture comes out as one complete JPEG that ffprobe reads as
// mjpeg of the picture's size and whose mean luma ffmpeg's signalstats finds as coded; a size
// change reopens the encoder; other codecs and unusable pictures give nothing.
#include "cmf/VideoEncodeChain.h"

#include "support/JpegProbe.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace VideoEncodeChainTestFile {

using Cmf::PictureInfo_t;

// Planar 4:2:2 with four vertical luma bars (mean 122.5) and neutral chroma.
Cmf::Picture Bars(uint64_t width, uint64_t height,
                  PictureInfo_t::PixelFormat_e format = PictureInfo_t::PIXEL_FORMAT_I422)
{
    // The bar index is x*4/width. At width 320 each bar is 80 columns wide, so the mean is
    // (16+80+160+234)/4 = 122.5. At width 334 the bars are 84, 83, 84 and 83 columns wide, which
    // moves the mean to about 122.3.
    static constexpr uint8_t LUMA[4] = {16, 80, 160, 234};
    auto info = std::make_shared<PictureInfo_t>();
    info->width = width;
    info->height = height;
    info->pixelFormat.format = format;
    Cmf::Picture picture(info, Cmf::Pcr(), true);
    // A picture that gets no first plane for its format comes back unfilled, so PutPicture sees it
    // as it is.
    if (picture.GetChannel(0).IsEmpty()) {
        return picture;
    }
    for (uint64_t y = 0; y < height; ++y) {
        // Rows start at multiples of the line size, which can be wider than the picture, and only
        // the first width bytes of each row are set.
        uint8_t* line = picture.GetChannel(0).Data() + y * picture.GetChannelLineSize(0);
        for (uint64_t x = 0; x < width; ++x) {
            line[x] = LUMA[x * 4 / width];
        }
    }
    // Each chroma plane is set to 128 over its whole size, padding included, and the loop stops at
    // the first empty plane.
    for (size_t c = 1; c < 3 && !picture.GetChannel(c).IsEmpty(); ++c) {
        std::memset(picture.GetChannel(c).Data(), 128, picture.GetChannelSize(c));
    }
    return picture;
}

struct Recorder {
    void Receive(const Cmf::VideoAccessUnit& unit)
    {
        // Keeps a copy of each unit's bytes and of its picture info, in arrival order, so the
        // checks can run after PutPicture returns.
        units.emplace_back(unit.GetData(), unit.GetData() + unit.GetSize());
        infos.push_back(unit.GetCodecInfo().picture);
    }
    std::vector<std::vector<uint8_t>> units;
    std::vector<PictureInfo_t> infos;
};

Cmf::VideoEncodeChain::Config_t Jpeg()
{
    Cmf::VideoEncodeChain::Config_t config;
    // The tests treat codec 1 as JPEG, and Configure refuses codec 2 below.
    config.codec = 1;
    return config;
}

TEST(VideoEncodeChainTest, FfprobeReadsEachUnitAsOneJpegOfThePicture)
{
    TestSupport::TempRoot root;
    Cmf::VideoEncodeChain chain;
    Recorder recorder;
    chain.SubscribeAccessUnit(Cmf::VideoEncodeChain::AccessUnitFunctor(&recorder, &Recorder::Receive));
    ASSERT_TRUE(chain.Configure(Jpeg()));
    ASSERT_TRUE(chain.PutPicture(Bars(320, 180)));
    // This picture's size differs from the first one, so this call runs across a size change.
    ASSERT_TRUE(chain.PutPicture(Bars(334, 188)));
    ASSERT_EQ(recorder.units.size(), 2u);
    const uint64_t sizes[2][2] = {{320, 180}, {334, 188}};
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t>& unit = recorder.units[i];
        // The unit must be longer than four bytes to hold both the two-byte SOI and EOI markers
        // checked next.
        ASSERT_GT(unit.size(), 4u);
        EXPECT_EQ(unit[0], 0xFF);
        EXPECT_EQ(unit[1], 0xD8) << "starts with SOI";
        EXPECT_EQ(unit[unit.size() - 2], 0xFF);
        EXPECT_EQ(unit[unit.size() - 1], 0xD9) << "ends with EOI";
        EXPECT_EQ(recorder.infos[i].width, sizes[i][0]);
        // Each unit overwrites the same file before it is probed.
        const std::string file = root("/still.jpeg");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(unit.data()), unit.size());
        const TestSupport::JpegProbe_t probe = TestSupport::ProbeJpeg(file);
        EXPECT_EQ(probe.codec, "mjpeg");
        EXPECT_EQ(probe.width, sizes[i][0]);
        EXPECT_EQ(probe.height, sizes[i][1]);
        // The tolerance of 2 covers JPEG loss and the uneven bars at width 334.
        EXPECT_NEAR(probe.meanLuma, 122.5, 2);
    }
}

TEST(VideoEncodeChainTest, OtherCodecsAndUnusablePicturesGiveNothing)
{
    Cmf::VideoEncodeChain chain;
    Recorder recorder;
    chain.SubscribeAccessUnit(Cmf::VideoEncodeChain::AccessUnitFunctor(&recorder, &Recorder::Receive));
    // Before any successful Configure, the chain refuses pictures.
    EXPECT_FALSE(chain.PutPicture(Bars(64, 32))) << "not configured";
    Cmf::VideoEncodeChain::Config_t other = Jpeg();
    other.codec = 2;
    // A refused Configure leaves the chain unconfigured, as the next PutPicture shows.
    EXPECT_FALSE(chain.Configure(other));
    EXPECT_FALSE(chain.PutPicture(Bars(64, 32)));

    ASSERT_TRUE(chain.Configure(Jpeg()));
    // Each of these pictures is refused without emitting a unit: an empty picture, the NV16 and
    // I2AL formats, and a picture whose info claims width 128 over planes built for 64.
    EXPECT_FALSE(chain.PutPicture(Cmf::Picture()));
    EXPECT_FALSE(chain.PutPicture(Bars(64, 32, PictureInfo_t::PIXEL_FORMAT_NV16)));
    EXPECT_FALSE(chain.PutPicture(Bars(64, 32, PictureInfo_t::PIXEL_FORMAT_I2AL)));
    Cmf::Picture small = Bars(64, 32);
    // Copies the small picture's info and only widens it, so the planes stay sized for width 64.
    auto bigger = std::make_shared<PictureInfo_t>(*small.GetInfo());
    bigger->width = 128;
    std::array<Cmf::PictureChannel, 3> planes{small.GetChannel(0), small.GetChannel(1), small.GetChannel(2)};
    EXPECT_FALSE(chain.PutPicture(Cmf::Picture(bigger, Cmf::Pcr(), planes))) << "planes smaller than described";
    EXPECT_TRUE(recorder.units.empty());

    // Bad pictures leave the configured chain usable.
    EXPECT_TRUE(chain.PutPicture(small)) << "a good picture after bad ones";
    chain.UnsubscribeAccessUnit(Cmf::VideoEncodeChain::AccessUnitFunctor(&recorder, &Recorder::Receive));
    // After unsubscribing, the encode still succeeds, but the recorder is no longer called, so the
    // count stays at 1.
    EXPECT_TRUE(chain.PutPicture(small));
    EXPECT_EQ(recorder.units.size(), 1u);
}

} // namespace VideoEncodeChainTestFile
