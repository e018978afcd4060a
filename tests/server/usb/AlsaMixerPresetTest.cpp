#include "usb/AlsaMixerPreset.h"

// Covers raising the sound cards before an audio device is exported: volumes to the top of their
// range and switches on, on value index 0 only, on every card up to the first missing one; other
// and unnamed controls untouched, a refused write not stopping the rest, every card closed again.
#include "support/FakeAlsaMixer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

namespace AlsaMixerPresetTestFile {

namespace {

using TestSupport::FakeAlsaMixer;

TEST(AlsaMixerPresetTest, VolumesGoToFullAndSwitchesOnUpToTheFirstMissingCard)
{
    FakeAlsaMixer mixer;
    mixer.AddControl(0, {"PCM Playback Volume", FakeAlsaMixer::TYPE_INTEGER, -6400, 0, {-6400, -6400}});
    mixer.AddControl(0, {"", FakeAlsaMixer::TYPE_INTEGER, 0, 10, {0}});
    mixer.AddControl(0, {"PCM Playback Switch", FakeAlsaMixer::TYPE_SWITCH, 0, 1, {0, 0}});
    mixer.AddControl(0, {"Auto Gain Control", FakeAlsaMixer::TYPE_SWITCH, 0, 1, {0}});
    mixer.AddControl(1, {"Mic Capture Switch", FakeAlsaMixer::TYPE_SWITCH, 0, 1, {0}});
    mixer.AddControl(1, {"Mic Capture Volume", FakeAlsaMixer::TYPE_INTEGER, 0, 31, {4}});
    mixer.AddControl(3, {"Beyond The Gap Playback Volume", FakeAlsaMixer::TYPE_INTEGER, 0, 31, {4}});

    EXPECT_EQ(AlsaMixerPreset::RaiseAllCards(log4cpp::Category::getInstance("test.alsamixerpreset")), 2);

    EXPECT_EQ(mixer.Trace(), (std::vector<std::string>{
                                 "card0 'PCM Playback Volume'[0]=0",
                                 "card0 'PCM Playback Switch'[0]=1",
                                 "card1 'Mic Capture Switch'[0]=1",
                                 "card1 'Mic Capture Volume'[0]=31",
                             }));
    EXPECT_EQ(mixer.Values(0, "PCM Playback Volume"), (std::vector<long>{0, -6400}));
    EXPECT_EQ(mixer.Values(0, "Auto Gain Control"), std::vector<long>{0});
    EXPECT_EQ(mixer.OpenCards(), 0);
}

TEST(AlsaMixerPresetTest, ARefusedWriteLeavesTheOtherControlsSet)
{
    FakeAlsaMixer mixer;
    // An enumerated control whose name reads as a volume cannot take a percent.
    mixer.AddControl(0, {"Line Capture Volume", FakeAlsaMixer::TYPE_ENUMERATED, 0, 3, {1}});
    mixer.AddControl(0, {"Line Capture Switch", FakeAlsaMixer::TYPE_SWITCH, 0, 1, {0}});

    EXPECT_EQ(AlsaMixerPreset::RaiseAllCards(log4cpp::Category::getInstance("test.alsamixerpreset")), 1);

    EXPECT_EQ(mixer.Values(0, "Line Capture Volume"), std::vector<long>{1});
    EXPECT_EQ(mixer.Trace(), std::vector<std::string>{"card0 'Line Capture Switch'[0]=1"});
}

TEST(AlsaMixerPresetTest, ListsEveryNamedControlItLooksAt)
{
    FakeAlsaMixer mixer;
    mixer.AddControl(0, {"", FakeAlsaMixer::TYPE_INTEGER, 0, 10, {0}});
    mixer.AddControl(0, {"Mic Capture Volume", FakeAlsaMixer::TYPE_INTEGER, 0, 31, {0}});
    TestSupport::LogCapture capture("test.alsamixerpreset");

    (void)AlsaMixerPreset::RaiseAllCards(log4cpp::Category::getInstance("test.alsamixerpreset"));

    EXPECT_TRUE(capture.Contains("id:[1] control name:[Mic Capture Volume]"));
    EXPECT_FALSE(capture.Contains("id:[0]"));
}

TEST(AlsaMixerPresetTest, NoCardsWalksNone)
{
    FakeAlsaMixer mixer;
    EXPECT_EQ(AlsaMixerPreset::RaiseAllCards(log4cpp::Category::getInstance("test.alsamixerpreset")), 0);
    EXPECT_TRUE(mixer.Trace().empty());
}

} // namespace

} // namespace AlsaMixerPresetTestFile
