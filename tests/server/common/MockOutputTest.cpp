// The mock output: counts and forwarding, the statistics of a new stream, the line printed
// every 2 s on virtual time, no printing when print is off, and the print event ending with
// the object.
#include "common/MockOutput.h"

#include "support/StdoutCapture.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace MockOutputTestFile {

namespace {

// One sound format shared by every block these tests feed. The printed sample rates depend only on
// sample counts and elapsed time, not on this format.
const Cmf::SoundInfo_t STEREO_48K{1, 48000};

// Both subscribers receive items in the exact order the flow delivers them, with pictures and
// sounds interleaved. Sound statistics are kept per stream number.
TEST(MockOutputTest, FlowCountsAndForwardsToSubscribersInOrder)
{
    XP::CSchedule schedule;
    MockOutput output(false, schedule);
    std::vector<std::string> seen;
    output.SubscribePicture(XP::CFunctor<void(const Cmf::Picture&)>::FromCallable(
        [&](const Cmf::Picture& picture) { seen.push_back("picture " + std::to_string(picture.GetPts().GetBase())); }));
    output.SubscribeSound(XP::CFunctor<void(unsigned long, const Cmf::Sound&)>::FromCallable(
        [&](unsigned long stream, const Cmf::Sound& sound) {
            seen.push_back("sound " + std::to_string(stream) + " " + std::to_string(sound.GetSampleCount()));
        }));
    // The flow's callbacks count items just as ReceivePicture and ReceiveSound do, so the counts
    // below also cover items that arrive through the flow.
    const FlowReceiver_t flow = output.GetFlow();
    flow.pictureCallback(Cmf::Picture(nullptr, Cmf::Pcr(3003)));
    flow.soundCallback(7, Cmf::Sound(1024, STEREO_48K, Cmf::Pcr(0)));
    flow.soundCallback(7, Cmf::Sound(512, STEREO_48K, Cmf::Pcr(0)));
    flow.pictureCallback(Cmf::Picture(nullptr, Cmf::Pcr(6006)));

    EXPECT_EQ((std::vector<std::string>{"picture 3003", "sound 7 1024", "sound 7 512", "picture 6006"}), seen);
    EXPECT_EQ(2u, output.GetPictureCount());
    EXPECT_EQ(2u, output.GetSoundStats(7).blocks);
    // Samples add up per stream: 1024 + 512 = 1536 over the two blocks of stream 7.
    EXPECT_EQ(1536u, output.GetSoundStats(7).samples);
    // Querying a stream that never received sound returns zeroed statistics rather than failing.
    EXPECT_EQ(0u, output.GetSoundStats(0).blocks);
}

// The first block of an unseen stream creates its entry already counted as one block with that
// block's samples, not starting from zero.
TEST(MockOutputTest, NewStreamStartsAtOneBlock)
{
    XP::CSchedule schedule;
    MockOutput output(false, schedule);
    output.ReceiveSound(3, Cmf::Sound(1024, STEREO_48K, Cmf::Pcr(0)));
    EXPECT_EQ(1u, output.GetSoundStats(3).blocks);
    EXPECT_EQ(1024u, output.GetSoundStats(3).samples);
}

TEST(MockOutputTest, UnsubscribedCallbacksGetNothing)
{
    XP::CSchedule schedule;
    MockOutput output(false, schedule);
    int calls = 0;
    auto picture = XP::CFunctor<void(const Cmf::Picture&)>::FromCallable([&](const Cmf::Picture&) { ++calls; });
    auto sound = XP::CFunctor<void(unsigned long, const Cmf::Sound&)>::FromCallable(
        [&](unsigned long, const Cmf::Sound&) { ++calls; });
    output.SubscribePicture(picture);
    output.SubscribeSound(sound);
    // Unsubscribing with the same functor object removes it, so neither callback runs below.
    output.UnsubscribePicture(picture);
    output.UnsubscribeSound(sound);
    output.ReceivePicture(Cmf::Picture());
    output.ReceiveSound(0, Cmf::Sound());
    EXPECT_EQ(0, calls);
    // The picture is counted even with no subscriber left.
    EXPECT_EQ(1u, output.GetPictureCount());
}

// Virtual time: nothing is due after 1999 ms, and the line appears at 2000 ms. Rates are totals
// since the start divided by elapsed seconds. At 2 s, 60 frames give 30 fps, stream 0 gives 2048
// samples / 2 = 1024, and stream 1 gives 1024 / 2 = 512. At 4 s, with no new data, every rate
// halves. Streams print in ascending order even though stream 1 arrived first, and the leading
// carriage return lets each line overwrite the last.
TEST(MockOutputTest, PrintsRatesAfterTwoSecondsWithOnePartPerStreamSeen)
{
    XP::CManualClockScope clock;
    XP::CSchedule schedule;
    MockOutput output(true, schedule);
    for (int i = 0; i < 60; ++i) {
        output.ReceivePicture(Cmf::Picture());
    }
    output.ReceiveSound(1, Cmf::Sound(1024, STEREO_48K, Cmf::Pcr(0)));
    output.ReceiveSound(0, Cmf::Sound(1024, STEREO_48K, Cmf::Pcr(0)));
    output.ReceiveSound(0, Cmf::Sound(1024, STEREO_48K, Cmf::Pcr(0)));

    XP::CClock::Advance(1999);
    EXPECT_EQ("", TestSupport::StdoutOf([&] { (void)schedule.RunDue(); }));
    XP::CClock::Advance(1);
    EXPECT_EQ("\rFrames 60 fps 30.000000 Sound 0 count 2 samplerate 1024.000000 Sound 1 count 1 samplerate 512.000000 ",
              TestSupport::StdoutOf([&] { (void)schedule.RunDue(); }));
    XP::CClock::Advance(2000);
    EXPECT_EQ("\rFrames 60 fps 15.000000 Sound 0 count 2 samplerate 512.000000 Sound 1 count 1 samplerate 256.000000 ",
              TestSupport::StdoutOf([&] { (void)schedule.RunDue(); }));
}

TEST(MockOutputTest, PrintOffNeverPrintsAndTheEventEndsWithTheOutput)
{
    XP::CManualClockScope clock;
    XP::CSchedule schedule;
    {
        MockOutput quiet(false, schedule);
        quiet.ReceivePicture(Cmf::Picture());
        // With printing off, construction schedules no event at all.
        EXPECT_EQ(0u, schedule.PendingCount());
        XP::CClock::Advance(10000);
        EXPECT_EQ("", TestSupport::StdoutOf([&] { (void)schedule.RunDue(); }));
    }
    {
        MockOutput printing(true, schedule);
    }
    XP::CClock::Advance(4000);
    EXPECT_EQ("", TestSupport::StdoutOf([&] { (void)schedule.RunDue(); }));
}

} // namespace

} // namespace MockOutputTestFile
