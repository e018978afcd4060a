#pragma once
// The colour LEDs behind the four I2C LED driver chips (IR input, IR output and two USB
// LEDs). Each chip has three colours of three PWM channels each; lighting a colour first
// resets the chip, so a chip shows one colour at a time.
#include <cstdint>

namespace log4cpp {
class Category;
}

class I2cCommunicator;

class I2cLedController {
public:
    static constexpr uint8_t LED_IR_IN_IIC_ADDR = 0x35;
    static constexpr uint8_t LED_IR_OUT_IIC_ADDR = 0x33;
    static constexpr uint8_t LED_USB1_IIC_ADDR = 0x34;
    static constexpr uint8_t LED_USB2_IIC_ADDR = 0x32;

    // Any value above 2 selects the second USB LED.
    enum LedIndex_e { LED_INDEX_IR_IN = 0, LED_INDEX_IR_OUT = 1, LED_INDEX_USB1 = 2, LED_INDEX_USB2 = 3 };
    // A set of three PWM channels; any value other than 0 and 1 acts as 2.
    enum LedColor_e { LED_COLOR_0 = 0, LED_COLOR_1 = 1, LED_COLOR_2 = 2 };

    // Chip registers.
    static constexpr uint8_t LED_REG_ENABLE = 0x00;
    static constexpr uint8_t LED_ENABLE_ON = 0x40;
    static constexpr uint8_t LED_REG_RESET = 0x3F;
    static constexpr uint8_t LED_RESET_ALL = 0xFF;

    explicit I2cLedController(I2cCommunicator& i2c);
    ~I2cLedController();
    I2cLedController(const I2cLedController&) = delete;
    I2cLedController& operator=(const I2cLedController&) = delete;

    uint8_t GetLedI2cAddr(LedIndex_e index) const;
    // Lights the LED in the colour at brightness percent (clamped to 0..100); the result of
    // the last register write (0 or -1).
    int TurnLedOn(LedIndex_e index, LedColor_e color, int brightness);
    // Resets the LED's chip, which switches every channel off; the result of the write.
    int TurnLedOff(LedIndex_e index);

    // PWM level for a brightness percent: 100 -> 255, 50 -> 128, 0 -> 0.
    static uint8_t BrightnessToLevel(int brightness);

private:
    I2cCommunicator& m_I2c;
    log4cpp::Category& m_Log;
};
