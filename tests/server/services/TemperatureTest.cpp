/*
 * The fixture writes the raw text into the sensor's file under the fixture's root, builds a
 * Temperature on its own schedule and subscribes one Listener, in that order. Run moves the manual
 * clock and then drains the schedule, so no reading is taken until a test calls it. The conversion
 * tests call the static ToHundredths directly and need no fixture.
 */
#include "services/Temperature.h"

// Covers the temperature component: the conversion to 16-bit hundredths (truncation, the
// wrap above 327.67 degrees, unusable samples), publishing "tempReading" from the sensor's
// raw file and calling the subscribers, and skipping a sample the sensor cannot give.
#include "support/CsfFixture.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace TemperatureTestFile {

namespace {

// Start writes the raw sample here before the component is built, and tests may rewrite it between
// runs.
constexpr const char* SENSOR = "/sys/bus/iio/devices/iio:device0/in_temp7_raw";

// Records every temperature it hears.
struct Listener {
    // Keeps every value in arrival order, so a test can check both the count and the order of
    // notifications.
    void Hear(int16_t value) { heard.push_back(value); }
    std::vector<int16_t> heard;
};

class TemperatureTest : public ::testing::Test {
protected:
    TemperatureTest() : m_Csf(TestSupport::ProductDefinitions()) {}

    // The write's result is ignored; the component is built after the file exists and subscribed
    // to after it is built.
    void Start(const std::string& raw)
    {
        (void)m_Csf.Root().WriteFile(SENSOR, raw);
        m_Temperature = std::make_unique<Temperature>(m_Csf.Engine(), m_Schedule);
        m_Temperature->Subscribe(Temperature::Subscriber_t(&m_Listener, &Listener::Hear));
    }

    // RunDue reports how many tasks it ran; looping until it reports none also runs tasks that
    // come due during the drain.
    void Run(uint64_t ms)
    {
        XP::CClock::Advance(ms);
        while (m_Schedule.RunDue() > 0) {
        }
    }

    TestSupport::CsfFixture m_Csf;
    // Members are destroyed in reverse order, so m_Temperature goes first, before the schedule and
    // fixture it was given.
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"test"};
    Listener m_Listener;
    std::unique_ptr<Temperature> m_Temperature;
};

} // namespace

TEST(TemperatureConversionTest, TruncatesTowardZeroAndWrapsInSixteenBits)
{
    struct Case {
        double celsius;
        int16_t hundredths;
    };
    // Each value is scaled and truncated toward zero before the 16-bit wrap: 40.003 gives 4000.3,
    // so 4000; -10.009 gives -1000; 327.685 gives 32768, which wraps to -32768; 655.365 gives
    // 65536, which wraps to 0; 1e10 gives 1e12, whose remainder modulo 65536 is 4096.
    const Case cases[] = {{25.0, 2500},      {40.003, 4000}, {-10.009, -1000}, {327.67, 32767},
                          {327.685, -32768}, {655.365, 0},   {0.009, 0},       {1e10, 4096}};
    for (const Case& c : cases) {
        // Starts at 1, so a case expecting 0 shows that a success really writes the output.
        int16_t value = 1;
        ASSERT_TRUE(Temperature::ToHundredths(c.celsius, value)) << c.celsius;
        EXPECT_EQ(value, c.hundredths) << c.celsius;
    }
}

TEST(TemperatureConversionTest, NoNumberAndValuesBeyondSixtyFourBitsAreRefused)
{
    // 1e17 degrees is 1e19 hundredths, beyond either end of int64_t; NaN and the infinities have
    // no integer value at all.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          1e17,
                          -1e17,
                          1e300};
    for (double celsius : bad) {
        // 7 is a marker: a refused value must leave the output untouched.
        int16_t value = 7;
        EXPECT_FALSE(Temperature::ToHundredths(celsius, value)) << celsius;
        EXPECT_EQ(value, 7) << celsius;
    }
}

TEST_F(TemperatureTest, EveryFiveSecondsPublishesTheReadingAndTellsTheSubscribers)
{
    Start("41206\n");
    // The first reading is due only at 5000 ms, so 4999 ms gives nothing.
    Run(4999);
    EXPECT_TRUE(m_Listener.heard.empty());
    Run(1);
    EXPECT_EQ(m_Csf.Get("tempReading", ".0"), "4000");
    EXPECT_EQ(m_Listener.heard, (std::vector<int16_t>{4000}));
    Run(5000);
    EXPECT_EQ(m_Listener.heard, (std::vector<int16_t>{4000, 4000}));
}

TEST_F(TemperatureTest, AnUnreadableSampleIsSkippedAndLoggedOnce)
{
    TestSupport::LogCapture log("sw.Temperature");
    Start("none\n");
    // 15000 ms is three periods, and each of them fails; the log must hold one "skipped" line, not
    // three, and tempReading keeps "0".
    Run(15000);
    EXPECT_TRUE(m_Listener.heard.empty());
    EXPECT_EQ(m_Csf.Get("tempReading", ".0"), "0");
    EXPECT_EQ(log.Count("skipped"), 1u);

    (void)m_Csf.Root().WriteFile(SENSOR, "41206\n");
    // Once the file reads well again, the next period publishes as usual.
    Run(5000);
    EXPECT_EQ(m_Listener.heard, (std::vector<int16_t>{4000}));
}

TEST_F(TemperatureTest, AnUnsubscribedListenerHearsNothing)
{
    Start("41206\n");
    // A Subscriber_t built from the same object and method matches the one added in Start. The
    // reading is still published; only the notification stops.
    m_Temperature->Unsubscribe(Temperature::Subscriber_t(&m_Listener, &Listener::Hear));
    Run(5000);
    EXPECT_TRUE(m_Listener.heard.empty());
    EXPECT_EQ(m_Csf.Get("tempReading", ".0"), "4000");
}

} // namespace TemperatureTestFile
