// The libswscale picture scaler behind the "ffmpeg" plugin: sizes and formats handed out,
// the samples it carries over (a two-tone picture keeps its halves), refused configurations
// and pictures, and the plugin registry.
#include "cmf/PictureScaler.h"
#include "cmf/Plugin.h"
#include "cmf/PluginFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace PictureScalerTestFile {

using Cmf::PictureInfo_t;

// A planar 4:2:2 picture whose left half has luma `left`, right half `right`, neutral chroma.
Cmf::Picture TwoTone(uint64_t width, uint64_t height, uint8_t left, uint8_t right)
{
    auto info = std::make_shared<PictureInfo_t>();
    info->width = width;
    info->height = height;
    info->pixelFormat.format = PictureInfo_t::PIXEL_FORMAT_I422;
    // The true argument makes the Picture allocate its own planes from the description; the
    // memsets below then fill them.
    Cmf::Picture picture(info, Cmf::Pcr(), true);
    for (uint64_t y = 0; y < height; ++y) {
        // Rows are stepped by the channel's line size, so any padding past the width is left
        // untouched.
        uint8_t* line = picture.GetChannel(0).Data() + y * picture.GetChannelLineSize(0);
        // The left half takes width / 2 samples and the right half takes the rest, so an odd width
        // puts its extra sample on the right: width 5 gives 2 and 3.
        std::memset(line, left, width / 2);
        std::memset(line + width / 2, right, width - width / 2);
    }
    // Planes 1 and 2 are the two chroma planes of I422. Filling their whole size with 128 keeps
    // chroma neutral, and the scaling test checks that this survives scaling.
    for (size_t c = 1; c < 3; ++c) {
        std::memset(picture.GetChannel(c).Data(), 128, picture.GetChannelSize(c));
    }
    return picture;
}

// A subscriber that keeps a copy of every picture the scaler hands out, in arrival order.
struct Recorder {
    void Receive(const Cmf::Picture& picture) { pictures.push_back(picture); }
    std::vector<Cmf::Picture> pictures;
};

TEST(PictureScalerTest, ScalesToTheConfiguredSizeAndKeepsTheSamples)
{
    struct Case_t {
        uint64_t inWidth, inHeight, outWidth, outHeight;
    } cases[] = {{1920, 1080, 320, 180}, {1280, 1024, 320, 256}, {640, 480, 333, 188}, {320, 180, 640, 360}};
    for (const Case_t& c : cases) {
        // A fresh scaler and recorder per case, so each case must see exactly one output picture.
        Cmf::PictureScaler scaler;
        Recorder recorder;
        scaler.Subscribe(Cmf::PictureScaler::PictureFunctor(&recorder, &Recorder::Receive));
        ASSERT_TRUE(scaler.ConfigureOutput(c.outWidth, c.outHeight, {PictureInfo_t::PIXEL_FORMAT_I422, false}));
        ASSERT_TRUE(scaler.PutPicture(TwoTone(c.inWidth, c.inHeight, 40, 200)));
        ASSERT_EQ(recorder.pictures.size(), 1u);
        const Cmf::Picture& out = recorder.pictures[0];
        EXPECT_EQ(out.GetWidth(), c.outWidth);
        EXPECT_EQ(out.GetHeight(), c.outHeight);
        EXPECT_EQ(out.GetInfo()->pixelFormat.format, PictureInfo_t::PIXEL_FORMAT_I422);
        // The middle output row is sampled at its first and last sample. Allowing 2 for filter
        // rounding, the left edge must still read 40 and the right edge 200.
        const uint8_t* line = out.GetChannel(0).Data() + (c.outHeight / 2) * out.GetChannelLineSize(0);
        EXPECT_NEAR(line[0], 40, 2) << c.outWidth;
        EXPECT_NEAR(line[c.outWidth - 1], 200, 2) << c.outWidth;
        EXPECT_NEAR(out.GetChannel(1).Data()[0], 128, 2);
    }
}

TEST(PictureScalerTest, RefusesWhatItCannotScale)
{
    Cmf::PictureScaler scaler;
    Recorder recorder;
    scaler.Subscribe(Cmf::PictureScaler::PictureFunctor(&recorder, &Recorder::Receive));
    // Before any successful ConfigureOutput, PutPicture fails and hands nothing out.
    EXPECT_FALSE(scaler.PutPicture(TwoTone(64, 32, 1, 2))) << "not configured";
    // ConfigureOutput refuses each of these: a zero width, an RGB24 output and no format at all.
    EXPECT_FALSE(scaler.ConfigureOutput(0, 180, {PictureInfo_t::PIXEL_FORMAT_I422, false}));
    EXPECT_FALSE(scaler.ConfigureOutput(320, 180, {PictureInfo_t::PIXEL_FORMAT_RGB24, false}));
    EXPECT_FALSE(scaler.ConfigureOutput(320, 180, {PictureInfo_t::PIXEL_FORMAT_NONE, false}));
    EXPECT_FALSE(scaler.PutPicture(TwoTone(64, 32, 1, 2))) << "a refused configuration leaves none";

    ASSERT_TRUE(scaler.ConfigureOutput(32, 16, {PictureInfo_t::PIXEL_FORMAT_I422, false}));
    EXPECT_FALSE(scaler.PutPicture(Cmf::Picture())) << "empty";
    // A description larger than its planes: swscale would read past them.
    Cmf::Picture small = TwoTone(64, 32, 1, 2);
    // Copies the description and claims 64 rows while the planes still hold only 32. PutPicture
    // must refuse this because the description does not match its planes.
    auto bigger = std::make_shared<PictureInfo_t>(*small.GetInfo());
    bigger->height = 64;
    // The new pictures reuse the small picture's own three channels.
    std::array<Cmf::PictureChannel, 3> planes{small.GetChannel(0), small.GetChannel(1), small.GetChannel(2)};
    EXPECT_FALSE(scaler.PutPicture(Cmf::Picture(bigger, Cmf::Pcr(), planes)));
    // A description flagged as hardware is refused, even over planes the scaler could otherwise
    // read.
    auto hardware = std::make_shared<PictureInfo_t>(*small.GetInfo());
    hardware->pixelFormat.hardware = true;
    EXPECT_FALSE(scaler.PutPicture(Cmf::Picture(hardware, Cmf::Pcr(), planes)));
    // None of the refused pictures reached the subscriber.
    EXPECT_TRUE(recorder.pictures.empty());

    // With one subscriber, PutPicture succeeds and delivers. After Unsubscribe with a newly built
    // functor for the same object and method, PutPicture still returns true but nothing more
    // arrives, so the count stays at 1.
    EXPECT_TRUE(scaler.PutPicture(small));
    scaler.Unsubscribe(Cmf::PictureScaler::PictureFunctor(&recorder, &Recorder::Receive));
    EXPECT_TRUE(scaler.PutPicture(small));
    EXPECT_EQ(recorder.pictures.size(), 1u);
}

TEST(PictureScalerTest, FfmpegPluginRegistersItsScaler)
{
    // The factory is reached through a process-wide Instance(), so it is cleared first. Until the
    // "ffmpeg" plugin is initialized, no scaler of that name exists.
    Cmf::PluginFactory::Instance().Clear();
    EXPECT_EQ(Cmf::PluginFactory::Instance().CreatePictureScaler("ffmpeg"), nullptr);
    // Initializing the "gstreamer" plugin fails here and registers nothing.
    EXPECT_FALSE(Cmf::Plugin::Instance().Initialize("gstreamer"));
    EXPECT_EQ(Cmf::PluginFactory::Instance().CreatePictureScaler("ffmpeg"), nullptr);
    ASSERT_TRUE(Cmf::Plugin::Instance().Initialize("ffmpeg"));
    // A second Initialize of the same plugin also succeeds.
    ASSERT_TRUE(Cmf::Plugin::Instance().Initialize("ffmpeg"));
    auto first = Cmf::PluginFactory::Instance().CreatePictureScaler("ffmpeg");
    auto second = Cmf::PluginFactory::Instance().CreatePictureScaler("ffmpeg");
    ASSERT_NE(first, nullptr);
    // Two creations give two distinct objects, and a name nobody registered gives null.
    EXPECT_NE(first.get(), second.get()) << "each caller gets its own scaler";
    EXPECT_EQ(Cmf::PluginFactory::Instance().CreatePictureScaler("other"), nullptr);
}

TEST(PictureScalerTest, PictureInfoStringNamesTheFormat)
{
    PictureInfo_t info;
    info.width = 1920;
    info.height = 1080;
    info.frameRate = {60000, 1001};
    info.pixelFormat.format = PictureInfo_t::PIXEL_FORMAT_I422;
    info.scanType = PictureInfo_t::SCAN_TYPE_INTERLACED;
    // The string holds the size, the frame rate as its raw fraction, the pixel format as number
    // and name, and the scan type as a bare number.
    EXPECT_EQ(Cmf::GetPictureInfoString(info), "1920x1080 60000/1001 fps, pixel format 3 (I422), scan type 3");
    EXPECT_STREQ(Cmf::GetPixelFormatName(PictureInfo_t::PIXEL_FORMAT_RGB24), "RGB24");
    EXPECT_STREQ(Cmf::GetPixelFormatName(PictureInfo_t::PIXEL_FORMAT_I4AL), "I4AL");
    EXPECT_STREQ(Cmf::GetPixelFormatName(static_cast<PictureInfo_t::PixelFormat_e>(99)), "unknown");
    // A default description has no format, which is written as -1 with the name "none".
    EXPECT_NE(Cmf::GetPictureInfoString(PictureInfo_t()).find("pixel format -1 (none)"), std::string::npos);
}

} // namespace PictureScalerTestFile
