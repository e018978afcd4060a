/*
 * Checks GpioController against a temporary sysfs tree: how bank pin numbers map to kernel line
 * numbers, exporting on demand, and how the direction, edge and value attributes are written and
 * read. Each test seeds files under /sys/class/gpio through the TempRoot fixture, calls the
 * controller, and then reads the files back. A rewritten attribute therefore shows exactly what
 * the controller put in the file, including the absence of a trailing newline.
 */
#include "gpio/GpioController.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace GpioControllerTestFile {

namespace {

class GpioControllerTest : public ::testing::Test {
protected:
    // The export file starts empty so a test can tell whether the controller wrote a line number
    // into it.
    GpioControllerTest() { m_Root.WriteFile("/sys/class/gpio/export", ""); }

    // An exported line as the kernel shows it.
    void Exported(uint32_t gpioNum, const std::string& direction = "in\n", const std::string& value = "0\n")
    {
        // The three attribute files are seeded with the kernel's trailing newline, so a value the
        // controller rewrites can be told apart by its lack of one.
        const std::string dir = "/sys/class/gpio/gpio" + std::to_string(gpioNum);
        m_Root.WriteFile(dir + "/direction", direction);
        m_Root.WriteFile(dir + "/edge", "none\n");
        m_Root.WriteFile(dir + "/value", value);
    }
    std::string Attribute(uint32_t gpioNum, const std::string& name)
    {
        return m_Root.ReadFile("/sys/class/gpio/gpio" + std::to_string(gpioNum) + "/" + name);
    }

    // Declared before m_Gpio, so the temporary root is constructed before the controller and
    // destroyed after it.
    TestSupport::TempRoot m_Root;
    GpioController m_Gpio;
};

} // namespace

TEST_F(GpioControllerTest, PinNumbersOfBothBanks)
{
    struct Case {
        uint32_t pin;
        int type;
        int result;
        uint32_t gpioNum;
    };
    const Case cases[] = {
        {3, 1, 0, 337},    {0, 1, 0, 334},     {18, 2, 0, 430},   {96, 2, 0, 508},
        {174, 1, 0, 508},  {175, 1, -1, 0},    {97, 2, -1, 0},    {3, 7, 0, 337}, // any other type is MIO
        {0xFFFFFFFFu, 1, -1, 0},                                                 // must not wrap around
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pin) + " type " + std::to_string(c.type));
        uint32_t gpioNum = 0;
        EXPECT_EQ(m_Gpio.GetGpioNum(c.pin, static_cast<GpioController::GpioPinType_e>(c.type), gpioNum), c.result);
        if (c.result == 0) {
            EXPECT_EQ(gpioNum, c.gpioNum);
        }
    }
}

TEST_F(GpioControllerTest, PinAboveTheLastLineIsRefusedWithoutTouchingSysfs)
{
    TestSupport::LogCapture log("sw.gpiocontroller");
    // MIO 175 maps to 509, one past the last line, so both calls fail before any export write.
    EXPECT_EQ(m_Gpio.SetValue(175, GpioController::GPIO_PIN_TYPE_MIO, true), -1);
    bool value = true;
    EXPECT_EQ(m_Gpio.GetValue(175, GpioController::GPIO_PIN_TYPE_MIO, value), -1);
    // The out flag keeps its earlier true value when the lookup fails.
    EXPECT_TRUE(value);
    // Four log lines carry the short prefix and two of them name 509, so each refused call logs
    // twice.
    EXPECT_EQ(log.Count("Get GPIO num failed, gpio num 509 is greater than the max num"), 2u);
    EXPECT_EQ(log.Count("Get GPIO num failed"), 4u);
    EXPECT_EQ(m_Root.ReadFile("/sys/class/gpio/export"), "");
}

TEST_F(GpioControllerTest, SetValueExportsAnUnexportedPinFirst)
{
    TestSupport::LogCapture log("sw.gpiocontroller");
    EXPECT_EQ(m_Gpio.SetValue(18, GpioController::GPIO_PIN_TYPE_EMIO, true), 0);
    // The export write carries the bare line number with no newline.
    EXPECT_EQ(m_Root.ReadFile("/sys/class/gpio/export"), "430");
    EXPECT_TRUE(log.Contains("Export gpio 430 before set"));
}

TEST_F(GpioControllerTest, SetValueDrivesAnOutput)
{
    Exported(337, "in\n", "0\n");
    EXPECT_EQ(m_Gpio.SetValue(3, GpioController::GPIO_PIN_TYPE_MIO, true), 0);
    // Setting a value first switches an input to out, and both files are replaced with no trailing
    // newline.
    EXPECT_EQ(Attribute(337, "direction"), "out");
    EXPECT_EQ(Attribute(337, "value"), "1");
    EXPECT_EQ(m_Gpio.SetValue(3, GpioController::GPIO_PIN_TYPE_MIO, false), 0);
    EXPECT_EQ(Attribute(337, "value"), "0");
    EXPECT_EQ(m_Root.ReadFile("/sys/class/gpio/export"), "") << "an exported pin is not exported again";
}

TEST_F(GpioControllerTest, DirectionIsWrittenOnlyWhenItDiffers)
{
    // SetDirection takes the kernel line number directly, not a bank pin number.
    Exported(400, "out\n");
    m_Gpio.SetDirection(400, GpioController::GPIO_DIRECTION_OUT);
    EXPECT_EQ(Attribute(400, "direction"), "out\n") << "nothing written";
    // From the start of the file and nothing left behind: "in", not "in" appended or "int".
    m_Gpio.SetDirection(400, GpioController::GPIO_DIRECTION_IN);
    EXPECT_EQ(Attribute(400, "direction"), "in");
    // A direction value of 0 is written as out.
    m_Gpio.SetDirection(400, static_cast<GpioController::GpioDirectionType_e>(0));
    EXPECT_EQ(Attribute(400, "direction"), "out");
    // A missing line is not an error.
    EXPECT_EQ(m_Gpio.SetDirection(401, GpioController::GPIO_DIRECTION_OUT), 0);
}

TEST_F(GpioControllerTest, EdgeWords)
{
    Exported(364);
    // Edge codes 2, 3 and 4 give rising, falling and both, while 1, 0 and the unlisted 7 all give
    // none.
    const std::pair<int, const char*> cases[] = {{2, "rising"}, {3, "falling"}, {4, "both"},
                                                 {1, "none"},   {0, "none"},    {7, "none"}};
    for (const auto& [edge, word] : cases) {
        EXPECT_EQ(m_Gpio.SetGpioEdge(364, static_cast<GpioController::GpioPinEdgeType_e>(edge)), 0);
        EXPECT_EQ(Attribute(364, "edge"), word) << edge;
    }
}

TEST_F(GpioControllerTest, GetValueReadsAnInput)
{
    Exported(364, "out\n", "1\n");
    bool value = false;
    EXPECT_EQ(m_Gpio.GetValue(30, GpioController::GPIO_PIN_TYPE_MIO, value), 0);
    EXPECT_TRUE(value);
    EXPECT_EQ(Attribute(364, "direction"), "in");
    m_Root.WriteFile("/sys/class/gpio/gpio364/value", "0\n");
    EXPECT_EQ(m_Gpio.GetValue(30, GpioController::GPIO_PIN_TYPE_MIO, value), 0);
    EXPECT_FALSE(value);
}

TEST_F(GpioControllerTest, UnreadableValueFailsAndLeavesTheFlag)
{
    TestSupport::LogCapture log("sw.gpiocontroller");
    bool value = true;
    // No gpio364 directory exists, so the export is attempted but the value cannot be read.
    EXPECT_EQ(m_Gpio.GetValue(30, GpioController::GPIO_PIN_TYPE_MIO, value), -1);
    EXPECT_TRUE(value);
    EXPECT_TRUE(log.Contains("Export gpio 364 before get"));
    // A value file holding something other than a digit also fails and leaves the flag untouched.
    Exported(364, "in\n", "x");
    EXPECT_EQ(m_Gpio.GetValue(30, GpioController::GPIO_PIN_TYPE_MIO, value), -1);
    EXPECT_TRUE(value);
}

} // namespace GpioControllerTestFile
