/*
 * Checks AmsControl, which reads a raw temperature from a sysfs-style file and returns degrees
 * Celsius. Each test writes the file under a TempRoot at a fixed device path before building the
 * object. The file is read again on every call. Failures give NaN, and the tests count how often
 * they are logged on the "sollwind.amscontrol" logger. Whitespace around the number and a file of
 * exactly the size limit are accepted.
 */
#include "hal/AmsControl.h"

#include "support/CaseName.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace AmsControlTestFile {

namespace {

// An iio temperature attribute path; TempRoot puts it in a temporary tree.
const std::string SENSOR = "/sys/bus/iio/devices/iio:device0/in_temp7_raw";

struct Reading {
    const char* text;
    double celsius;
};

class AmsControlReading : public ::testing::TestWithParam<Reading> {};

TEST_P(AmsControlReading, ConvertsRawValue)
{
    TestSupport::TempRoot root;
    root.WriteFile(SENSOR, GetParam().text);
    AmsControl ams(SENSOR);
    EXPECT_NEAR(ams.GetTempValue(), GetParam().celsius, 1e-4);
}

// A trailing newline or surrounding spaces parse to the same value as the bare number.
INSTANTIATE_TEST_SUITE_P(Values, AmsControlReading,
                         ::testing::Values(Reading{"40000", 30.6306}, Reading{"42000", 46.1736},
                                           Reading{"40000\n", 30.6306}, Reading{"  42000 \n", 46.1736},
                                           Reading{"0", -280.23}, Reading{"TRUE", -280.2222}),
                         TestSupport::NamedBy([](const Reading& r) {
                             // googletest allows only letters, digits and underscores in parameter
                             // names, so spaces and newlines are spelled out in the label.
                             std::string label;
                             for (const char* c = r.text; *c != '\0'; ++c) {
                                 label += *c == ' '    ? std::string("_space_")
                                          : *c == '\n' ? "_newline_"
                                                       : std::string(1, *c);
                             }
                             return label;
                         }));

TEST(AmsControl, ReadsAFreshValueOnEveryCall)
{
    TestSupport::TempRoot root;
    root.WriteFile(SENSOR, "40000\n");
    AmsControl ams(SENSOR);
    EXPECT_NEAR(ams.GetTempValue(), 30.6306, 1e-4);
    // Rewriting the file without rebuilding the object changes the result, which shows each call
    // reads again.
    root.WriteFile(SENSOR, "42000\n");
    EXPECT_NEAR(ams.GetTempValue(), 46.1736, 1e-4);
}

TEST(AmsControl, MissingSensorGivesNanAndLogsOnlyAtOpen)
{
    TestSupport::TempRoot root;
    TestSupport::LogCapture log("sollwind.amscontrol");
    AmsControl ams(SENSOR);
    EXPECT_EQ(log.Count("AmsControl() open " + SENSOR + " failed"), 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isnan(ams.GetTempValue()));
    }
    // The three NaN reads add no ERROR line beyond the single one expected at open.
    EXPECT_EQ(log.Count("ERROR"), 1u);
}

TEST(AmsControl, UnreadableTextGivesNanWithOneErrorUntilItRecovers)
{
    TestSupport::TempRoot root;
    root.WriteFile(SENSOR, "");
    TestSupport::LogCapture log("sollwind.amscontrol");
    AmsControl ams(SENSOR);
    EXPECT_TRUE(std::isnan(ams.GetTempValue()));
    root.WriteFile(SENSOR, "busy\n");
    EXPECT_TRUE(std::isnan(ams.GetTempValue()));
    // An empty file and "busy" both fail, but the repeated failure is logged only once.
    EXPECT_EQ(log.Count("ERROR"), 1u);

    root.WriteFile(SENSOR, "40000\n");
    EXPECT_NEAR(ams.GetTempValue(), 30.6306, 1e-4);
    // A new failure after a good reading is news again.
    root.WriteFile(SENSOR, "\n");
    EXPECT_TRUE(std::isnan(ams.GetTempValue()));
    // The good read in between resets the error state, so this failure makes the count 2.
    EXPECT_EQ(log.Count("ERROR"), 2u);
}

TEST(AmsControl, OversizedFileGivesNan)
{
    TestSupport::TempRoot root;
    // The text is five digits plus MAX_FILE_SIZE spaces, five bytes over the limit, which gives
    // NaN.
    root.WriteFile(SENSOR, "40000" + std::string(AmsControl::MAX_FILE_SIZE, ' '));
    AmsControl ams(SENSOR);
    EXPECT_TRUE(std::isnan(ams.GetTempValue()));

    // A file of exactly the limit, as sysfs reports its attributes, is accepted.
    root.WriteFile(SENSOR, "40000" + std::string(AmsControl::MAX_FILE_SIZE - 5, '\n'));
    EXPECT_NEAR(ams.GetTempValue(), 30.6306, 1e-4);
}

} // namespace

} // namespace AmsControlTestFile
