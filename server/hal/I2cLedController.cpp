/*
 * Drives four I2C LED chips, each picked by LED index, with single register writes through
 * I2cCommunicator. TurnLedOn resets and enables the chip, then writes one PWM level to the three
 * registers of the chosen colour; TurnLedOff only resets the chip.
 */
#include "hal/I2cLedController.h"

#include "i2c/I2cCommunicator.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// PWM level registers of the three channels of each colour.
constexpr uint8_t COLOR_REGISTERS[3][3] = {
    {0x16, 0x19, 0x1C},
    {0x17, 0x1A, 0x1D},
    {0x18, 0x1B, 0x1E},
};

} // namespace

I2cLedController::I2cLedController(I2cCommunicator& i2c)
    : m_I2c(i2c), m_Log(log4cpp::Category::getInstance("sw.ledcontroller"))
{
}

I2cLedController::~I2cLedController() = default;

uint8_t I2cLedController::GetLedI2cAddr(LedIndex_e index) const
{
    switch (index) {
    case LED_INDEX_IR_IN: return LED_IR_IN_IIC_ADDR;
    case LED_INDEX_IR_OUT: return LED_IR_OUT_IIC_ADDR;
    case LED_INDEX_USB1: return LED_USB1_IIC_ADDR;
    // Any other index, including an out-of-range one, goes to the USB2 chip.
    default: return LED_USB2_IIC_ADDR;
    }
}

uint8_t I2cLedController::BrightnessToLevel(int brightness)
{
    const int percent = std::clamp(brightness, 0, 100);
    // Brightness is clamped to 0-100 and scaled to 0-255, rounding up. Example: 50 gives 128, 1
    // gives 3, 0 gives 0 and 100 gives 255.
    return static_cast<uint8_t>((percent * 255 + 99) / 100);
}

int I2cLedController::TurnLedOn(LedIndex_e index, LedColor_e color, int brightness)
{
    const uint8_t addr = GetLedI2cAddr(index);
    m_I2c.I2cWriteRegister(addr, LED_REG_RESET, LED_RESET_ALL);
    m_I2c.I2cWriteRegister(addr, LED_REG_ENABLE, LED_ENABLE_ON);
    const uint8_t level = BrightnessToLevel(brightness);
    // Colours 0 and 1 use their own row, and any other value uses row 2.
    const int set = (color == LED_COLOR_0 || color == LED_COLOR_1) ? color : LED_COLOR_2;
    int result = 0;
    for (uint8_t reg : COLOR_REGISTERS[set]) {
        // Only the last write's result is kept, so a failure on an earlier channel is not
        // reported.
        result = m_I2c.I2cWriteRegister(addr, reg, level);
    }
    SW_LOG_DEBUG(m_Log, "LED %d at 0x%02x colour %d level %u, result %d", static_cast<int>(index), addr, set, level,
                 result);
    return result;
}

int I2cLedController::TurnLedOff(LedIndex_e index)
{
    return m_I2c.I2cWriteRegister(GetLedI2cAddr(index), LED_REG_RESET, LED_RESET_ALL);
}
