#include "usb/AlsaMixer.h"

// Covers the sound-card control seam: percent of a control's range and a value's percent of it
// (typical USB audio ranges and the whole long range without overflow), alsa-lib answering a
// card that does not exist with no card, and the installed fake taking the calls only for its
// lifetime.
#include "support/FakeAlsaMixer.h"

#include <gtest/gtest.h>

#include <climits>

namespace AlsaMixerTestFile {

namespace {

using TestSupport::FakeAlsaMixer;

struct PercentCase_t {
    long min;
    long max;
    int percent;
    long expected;
};

TEST(AlsaMixerTest, PercentIsTakenOfTheRangeRoundedTowardItsMinimum)
{
    const PercentCase_t cases[] = {
        {0, 100, 100, 100},
        {0, 100, 0, 0},
        {0, 31, 50, 15},
        {-6400, 0, 50, -3200},
        {-6400, 0, 100, 0},
        {-10, -1, 99, -2},
        {LONG_MIN, LONG_MAX, 0, LONG_MIN},
        {LONG_MIN, LONG_MAX, 100, LONG_MAX},
        {LONG_MIN, LONG_MAX, 50, -1},
        {0, LONG_MAX, 100, LONG_MAX},
    };
    for (const PercentCase_t& c : cases) {
        EXPECT_EQ(AlsaMixer::PercentToValue(c.min, c.max, c.percent), c.expected)
            << c.min << ".." << c.max << " at " << c.percent << "%";
    }
}

TEST(AlsaMixerTest, ValueIsReadAsPercentOfTheRangeRoundedTowardZero)
{
    struct ValueCase_t {
        long min;
        long max;
        long value;
        int expected;
    };
    const ValueCase_t cases[] = {
        {0, 100, 100, 100},
        {0, 100, 0, 0},
        {0, 31, 15, 48},
        {-6400, 0, -3200, 50},
        {-10, -1, -2, 88},
        {0, 255, 254, 99},
        {5, 5, 5, 0},
        {0, 100, -3, 0},
        {0, 100, 300, 100},
        {LONG_MIN, LONG_MAX, -1, 49},
        {LONG_MIN, LONG_MAX, LONG_MAX, 100},
    };
    for (const ValueCase_t& c : cases) {
        EXPECT_EQ(AlsaMixer::ValueToPercent(c.min, c.max, c.value), c.expected)
            << c.min << ".." << c.max << " at " << c.value;
    }
}

TEST(AlsaMixerTest, AlsaLibOpensNoCardThatDoesNotExist)
{
    EXPECT_EQ(AlsaMixer::Get().Open(1000), nullptr);
    EXPECT_EQ(AlsaMixer::Get().Open(-1), nullptr);
}

TEST(AlsaMixerTest, InstalledFakeTakesTheCallsOnlyWhileItLives)
{
    {
        FakeAlsaMixer fake;
        fake.AddControl(1000, {"Mic Capture Volume", FakeAlsaMixer::TYPE_INTEGER, 0, 31, {0, 0}});
        std::unique_ptr<AlsaMixer::Card> card = AlsaMixer::Get().Open(1000);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(fake.OpenCards(), 1);
        EXPECT_EQ(card->ControlName(0), "Mic Capture Volume");
        EXPECT_EQ(card->SetPercent(0, 1, 100), 0);
        EXPECT_EQ(card->SetPercent(0, 2, 100), -EINVAL);
        EXPECT_EQ(fake.Trace(), std::vector<std::string>{"card1000 'Mic Capture Volume'[1]=31"});
        card.reset();
        EXPECT_EQ(fake.OpenCards(), 0);
    }
    EXPECT_EQ(AlsaMixer::Get().Open(1000), nullptr);
}

} // namespace

} // namespace AlsaMixerTestFile
