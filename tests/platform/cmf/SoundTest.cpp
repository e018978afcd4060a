// Blocks of sound: the channels and rate a format-1 block holds, planar channels that do not
// overlap, copies sharing the samples, and the empty blocks that are not valid.
#include "cmf/Sound.h"

#include <gtest/gtest.h>

namespace SoundTestFile {

namespace {

// Format 1 at 48000 Hz; the tests below show that this format gives two channels.
const Cmf::SoundInfo_t STEREO_48K{1, 48000};

TEST(SoundTest, FormatOneHoldsTwoZeroedPlanarChannelsOfTheGivenLength)
{
    // The stamp Pcr(90000) comes back unchanged through GetPts().GetBase().
    Cmf::Sound sound(1024, STEREO_48K, Cmf::Pcr(90000));
    ASSERT_TRUE(sound.IsValid());
    EXPECT_EQ(2u, sound.GetChannelCount());
    EXPECT_EQ(1024u, sound.GetSampleCount());
    EXPECT_EQ(48000u, sound.GetSampleFrequency());
    EXPECT_EQ(STEREO_48K, sound.GetInfo());
    EXPECT_EQ(90000u, sound.GetPts().GetBase());
    for (size_t channel = 0; channel < 2; ++channel) {
        ASSERT_EQ(1024u, sound.GetChannel(channel).size());
        for (int32_t sample : sound.GetChannel(channel)) {
            ASSERT_EQ(0, sample);
        }
    }
    // Asking for a channel past the last one gives an empty span rather than failing.
    EXPECT_TRUE(sound.GetChannel(2).empty());
}

TEST(SoundTest, WritingTheLastSampleOfOneChannelLeavesTheOtherAlone)
{
    Cmf::Sound sound(4, STEREO_48K, Cmf::Pcr(0));
    // Index 3 is the last sample of channel 0 and index 0 is the first of channel 1, so any
    // overlap or off-by-one in the planar layout would show up in the other channel.
    sound.GetChannel(0)[3] = -7;
    sound.GetChannel(1)[0] = 9;
    // Reading through a const reference checks that the const GetChannel gives the same data.
    const Cmf::Sound& view = sound;
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, -7}),
              std::vector<int32_t>(view.GetChannel(0).begin(), view.GetChannel(0).end()));
    EXPECT_EQ((std::vector<int32_t>{9, 0, 0, 0}),
              std::vector<int32_t>(view.GetChannel(1).begin(), view.GetChannel(1).end()));
}

TEST(SoundTest, CopiesShareTheSamplesButNotTheTimeStamp)
{
    Cmf::Sound sound(8, STEREO_48K, Cmf::Pcr(0));
    // The copy shares sample storage with the original, so a write through either one shows in
    // both, while each object keeps its own stamp.
    Cmf::Sound copy = sound;
    copy.SetPts(Cmf::Pcr(1920));
    copy.GetChannel(1)[5] = 42;
    EXPECT_EQ(42, sound.GetChannel(1)[5]);
    EXPECT_EQ(0u, sound.GetPts().GetBase());
}

TEST(SoundTest, EmptyBlocksAreNotValid)
{
    struct Case {
        const char* name;
        Cmf::Sound sound;
    };
    // A default Sound, a block of zero samples, and the unknown format 77 each give an invalid
    // block with no channel 0.
    const Case cases[] = {
        {"default", Cmf::Sound()},
        {"no samples", Cmf::Sound(0, STEREO_48K, Cmf::Pcr(0))},
        {"format without a name", Cmf::Sound(1024, Cmf::SoundInfo_t{77, 48000}, Cmf::Pcr(0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.sound.IsValid());
        EXPECT_TRUE(c.sound.GetChannel(0).empty());
    }
}

TEST(SoundTest, ABlockWithoutARateReportsZero)
{
    // A zero rate alone does not make the block invalid.
    Cmf::Sound sound(16, Cmf::SoundInfo_t{1, 0}, Cmf::Pcr(0));
    EXPECT_TRUE(sound.IsValid());
    EXPECT_EQ(0u, sound.GetSampleFrequency());
}

} // namespace

} // namespace SoundTestFile
