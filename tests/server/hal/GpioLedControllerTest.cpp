/*
 * Checks that GpioLedController drives the green LED through gpio337 and the amber LED through
 * gpio338 under a temporary sysfs root. Each call returns 0, writes the pin's value as 1 or 0 and
 * leaves the pin's direction as out.
 */
#include "gpio/GpioController.h"
#include "hal/GpioLedController.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace GpioLedControllerTestFile {

TEST(GpioLedControllerTest, FrontLedsFollowTheirPins)
{
    TestSupport::TempRoot root;
    // Both pins start as inputs at 0, so the test shows the controller switches the direction
    // itself.
    for (const char* dir : {"/sys/class/gpio/gpio337", "/sys/class/gpio/gpio338"}) {
        root.WriteFile(std::string(dir) + "/direction", "in\n");
        root.WriteFile(std::string(dir) + "/value", "0\n");
    }
    GpioController gpio;
    GpioLedController leds(gpio);

    struct Case {
        bool green;
        bool on;
        const char* pin;
    };
    const Case cases[] = {{true, true, "337"}, {false, true, "338"}, {true, false, "337"}, {false, false, "338"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.green ? leds.TurnGreenLedOnOff(c.on) : leds.TurnAmberLedOnOff(c.on), 0);
        const std::string dir = std::string("/sys/class/gpio/gpio") + c.pin;
        EXPECT_EQ(root.ReadFile(dir + "/value"), c.on ? "1" : "0") << c.pin;
        EXPECT_EQ(root.ReadFile(dir + "/direction"), "out");
    }
}

} // namespace GpioLedControllerTestFile
