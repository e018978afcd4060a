/*
 * Exercises the picture value types: a Pcr that is invalid until it is given a base, the planes a
 * Picture allocates for each pixel format, and how copies, foreign memory and line sample counts
 * behave. A Picture is built from a shared PictureInfo_t description plus up to MAX_CHANNELS
 * channels. The channels are either allocated from that description or supplied by the caller with
 * line sizes and an optional keeper object. A plain copy shares both the description and the
 * bytes. The flagged copy constructor clones the description through its virtual Clone and holds
 * bytes of its own.
 */
#include "cmf/Picture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace PictureTestFile {

namespace {

using Cmf::Picture;
using Cmf::PictureInfo_t;

// Builds a description only. The format is passed as a raw code, so tables can use numbers,
// including -1 and codes with no layout.
std::shared_ptr<PictureInfo_t> Info(uint64_t width, uint64_t height, int32_t format, bool hardware = false)
{
    auto info = std::make_shared<PictureInfo_t>();
    info->width = width;
    info->height = height;
    info->pixelFormat = {static_cast<PictureInfo_t::PixelFormat_e>(format), hardware};
    return info;
}

// A producer's richer description, as a codec describing its buffer would be.
struct TaggedInfo_t : PictureInfo_t {
    int tag = 0;
    // Clone is overridden so a deep copy of a Picture keeps the derived type and its tag; the copy
    // test checks this with dynamic_pointer_cast.
    std::shared_ptr<PictureInfo_t> Clone() const override { return std::make_shared<TaggedInfo_t>(*this); }
};

TEST(Pcr, EmptyUntilABaseIsSet)
{
    Cmf::Pcr pcr;
    EXPECT_FALSE(pcr.IsValid());
    // Setting a base is what makes a Pcr valid. A Pcr built with base 5 and extension 7 keeps its
    // extension separately.
    pcr.SetBase(27000000);
    EXPECT_TRUE(pcr.IsValid());
    EXPECT_EQ(pcr.GetBase(), 27000000u);
    EXPECT_EQ(Cmf::Pcr(5, 7).GetExtension(), 7u);
    // SetInvalid brings the Pcr back to equal a default one.
    pcr.SetInvalid();
    EXPECT_EQ(pcr, Cmf::Pcr());
}

struct LayoutCase {
    int32_t format;
    bool hardware;
    uint64_t width;
    uint64_t height;
    std::vector<size_t> sizes; // bytes of each allocated plane
};

class PictureLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PictureLayout, AllocatedPlanesFollowTheFormat)
{
    const LayoutCase& c = GetParam();
    // Passing true asks the Picture to allocate its planes from the description. Empty channels
    // are skipped, so only allocated planes are listed.
    const Picture picture(Info(c.width, c.height, c.format, c.hardware), Cmf::Pcr(), true);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < Picture::MAX_CHANNELS; ++i) {
        if (!picture.GetChannel(i).IsEmpty()) {
            sizes.push_back(picture.GetChannelSize(i));
        }
    }
    // Worked from the table. I420 at 4x2 has 8 luma bytes and two 2x1 chroma planes of 2 bytes
    // each. I422 at width 3 rounds chroma up to 2 samples, which is 2 per row over 2 rows, so 4.
    // NV12 at 4x3 has 12 luma bytes and one interleaved chroma plane of 4 bytes per row over 2
    // rows, so 8. Hardware pictures and formats with no layout get no planes.
    EXPECT_EQ(sizes, c.sizes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PictureLayout,
                         ::testing::Values(LayoutCase{0, false, 4, 2, {8, 2, 2}},     // I420
                                           LayoutCase{3, false, 3, 2, {6, 4, 4}},     // I422, odd width
                                           LayoutCase{5, false, 4, 1, {8, 4, 4}},     // I2AL, two bytes a sample
                                           LayoutCase{6, false, 2, 2, {4, 4, 4}},     // I444
                                           LayoutCase{8, false, 4, 3, {12, 8}},       // NV12, odd height
                                           LayoutCase{11, false, 4, 1, {8, 8}},       // P210
                                           LayoutCase{8, true, 4, 2, {}},             // hardware picture
                                           LayoutCase{14, false, 4, 2, {}},           // not laid out
                                           LayoutCase{-1, false, 4, 2, {}}),
                         [](const auto& info) {
                             const LayoutCase& c = info.param;
                             // Builds test names such as Format8_Hardware_4x2 or NoFormat_4x2,
                             // because a minus sign is not allowed in a gtest parameter name.
                             return (c.format < 0 ? std::string("NoFormat") : "Format" + std::to_string(c.format)) +
                                    (c.hardware ? "_Hardware_" : "_") + std::to_string(c.width) + "x" +
                                    std::to_string(c.height);
                         });
// clang-format on

TEST(Picture, PlainCopySharesWhileFlaggedCopyOwnsDescriptionAndBytes)
{
    auto info = std::make_shared<TaggedInfo_t>();
    info->width = 2;
    info->tag = 7;
    // One channel of two bytes with line size 2, plus two empty channels, over a tagged
    // description.
    const Picture original(info, Cmf::Pcr(90), {XP::CByteSlice(std::vector<uint8_t>{1, 2}), {}, {}}, {2, 0, 0});

    // shared is a plain copy. own uses the flagged constructor, which takes its own description
    // and bytes.
    const Picture shared = original;
    const Picture own(original, true, true);
    // Data() of a const Picture still gives writable bytes. The changed byte and the new width
    // show through the plain copy only. The flagged copy keeps byte 1, width 2, its line size and
    // its pts.
    original.GetChannel(0).Data()[0] = 9;
    info->width = 4;

    EXPECT_EQ(shared.GetChannel(0).Data()[0], 9);
    EXPECT_EQ(shared.GetWidth(), 4u);
    EXPECT_EQ(own.GetChannel(0).Data()[0], 1);
    EXPECT_EQ(own.GetChannelLineSize(0), 2u);
    EXPECT_EQ(own.GetWidth(), 2u);
    EXPECT_EQ(own.GetPts(), Cmf::Pcr(90));
    auto tagged = std::dynamic_pointer_cast<TaggedInfo_t>(own.GetInfo());
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->tag, 7);
}

TEST(Picture, ChannelOverForeignMemoryKeepsItsKeeperAlive)
{
    auto buffer = std::make_shared<std::vector<uint8_t>>(16, 3);
    std::weak_ptr<std::vector<uint8_t>> watch = buffer;
    // The channel points into the vector and holds the shared_ptr as its keeper. Format 14 is used
    // so the picture allocates nothing of its own.
    Picture picture(Info(8, 1, 14), Cmf::Pcr(), {Cmf::PictureChannel(buffer->data(), 16, 16, buffer), {}, {}});
    buffer.reset();

    // After the test drops its own reference, the vector must still be alive through the picture.
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(picture.GetChannelSize(0), 16u);
    EXPECT_EQ(picture.GetChannel(0).Data()[15], 3);
    // Replacing the picture releases the channel, and with it the last reference to the vector.
    picture = Picture();
    EXPECT_TRUE(watch.expired());
}

TEST(Picture, LineSamplesComeFromTheDescription)
{
    // Line sample counts come from the width and the format: I422 chroma has half of 1920 samples
    // per line.
    const Picture i422(Info(1920, 1080, 3), Cmf::Pcr());
    EXPECT_EQ(i422.GetChannelLineSampleSize(0), 1920u);
    EXPECT_EQ(i422.GetChannelLineSampleSize(1), 960u);
    // Format 14 reports its luma width but 0 for chroma, an empty picture reports 0, and an index
    // past the channels reads as empty.
    const Picture other(Info(1920, 1080, 14), Cmf::Pcr());
    EXPECT_EQ(other.GetChannelLineSampleSize(0), 1920u);
    EXPECT_EQ(other.GetChannelLineSampleSize(1), 0u);
    EXPECT_EQ(Picture().GetChannelLineSampleSize(0), 0u);
    EXPECT_TRUE(Picture().GetChannel(5).IsEmpty());
}

TEST(PictureInfo, ComparesTheCommonFields)
{
    PictureInfo_t a;
    PictureInfo_t b;
    EXPECT_FALSE(a != b);
    b.pixelFormat.hardware = true;
    // Default descriptions compare equal, and both the hardware flag and the frame rate count in
    // !=.
    EXPECT_TRUE(a != b);
    b = a;
    b.frameRate = {30000, 1001};
    EXPECT_TRUE(a != b);
}

} // namespace

} // namespace PictureTestFile
