/*
 * Drives the two NCA9555 expanders over I2C. Locate turns a public port id into an expander, its
 * bus and a pin 0-15. Every pin change then goes through UpdatePin and UpdateRegister as a
 * read-modify-write of one 8-bit register in a port-0/port-1 pair. The board-level calls use fixed
 * pins and write output levels while the EMIO access line is held high. InitIo sets directions and
 * default levels, then pulses the MIO reset line.
 */
#include "hal/Nca9555ControlHal.h"

#include "gpio/GpioController.h"
#include "i2c/I2cCommunicator.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// Each expander has two 8-bit ports, so pins 0-7 sit in a port-0 register and pins 8-15 in the
// port-1 register one address higher.
constexpr uint8_t PINS_PER_EXPANDER = 16;
constexpr uint8_t PINS_PER_PORT = 8;
constexpr uint32_t RESET_STEP_MS = 100;

// Bit of an expander-relative pin within its port register.
constexpr uint8_t PinMask(uint8_t pin)
{
    // For pin 12, 12 % 8 = 4, which gives mask 0x10.
    return static_cast<uint8_t>(1u << (pin % PINS_PER_PORT));
}

// The port-0 register of a pair, or its port-1 twin for pins 8-15.
constexpr uint8_t PortRegister(uint8_t firstReg, uint8_t pin)
{
    // This relies on each port-1 register directly following its port-0 register: for
    // REG_OUTPUT_PORT0 (2) and pin 12, 2 + 12 / 8 = 3, which is REG_OUTPUT_PORT1.
    return static_cast<uint8_t>(firstReg + pin / PINS_PER_PORT);
}

} // namespace

Nca9555ControlHal::Nca9555ControlHal(I2cCommunicator& i2c0x21, I2cCommunicator& i2c0x20, GpioController& gpio)
    : m_Log(log4cpp::Category::getInstance("sw.Nca9555ControlHal")),
      m_I2c0x21(i2c0x21),
      m_I2c0x20(i2c0x20),
      m_Gpio(gpio)
{
}

Nca9555ControlHal::~Nca9555ControlHal() = default;

int Nca9555ControlHal::Nca9555WriteRegister(I2cCommunicator& i2c, uint8_t addr, uint8_t reg, uint8_t value)
{
    if (i2c.I2cWriteRegister(addr, reg, value) != 0) {
        SW_LOG_ERROR(m_Log, "write 0x%02x to register %u of 0x%02x failed", value, reg, addr);
        return -1;
    }
    return 0;
}

int Nca9555ControlHal::Nca9555ReadRegister(I2cCommunicator& i2c, uint8_t addr, uint8_t reg, uint8_t& value)
{
    if (i2c.I2cReadRegister(addr, reg, &value) != 0) {
        SW_LOG_ERROR(m_Log, "read of register %u of 0x%02x failed", reg, addr);
        return -1;
    }
    return 0;
}

int Nca9555ControlHal::UpdateRegister(I2cCommunicator& i2c, uint8_t addr, uint8_t reg, uint8_t mask, uint8_t bits)
{
    uint8_t value = 0;
    if (Nca9555ReadRegister(i2c, addr, reg, value) != 0) {
        return -1;
    }
    // Only the masked bits change: 0xB5 with mask 0x10 and bits 0 becomes 0xA5, and the other
    // seven pins keep their levels.
    value = static_cast<uint8_t>((value & ~mask) | (bits & mask));
    return Nca9555WriteRegister(i2c, addr, reg, value);
}

int Nca9555ControlHal::UpdatePin(I2cCommunicator& i2c, uint8_t addr, uint8_t firstReg, uint8_t pin, bool set)
{
    // The range check must come first, because a larger pin would make PortRegister leave the
    // pair: pin 16 with REG_OUTPUT_PORT0 lands on register 4, the polarity register.
    if (pin >= PINS_PER_EXPANDER) {
        SW_LOG_ERROR(m_Log, "pin %u of 0x%02x out of range", pin, addr);
        return -1;
    }
    const uint8_t mask = PinMask(pin);
    return UpdateRegister(i2c, addr, PortRegister(firstReg, pin), mask, set ? mask : 0);
}

int Nca9555ControlHal::Nca9555SetIo(I2cCommunicator& i2c, uint8_t addr, uint8_t pin, PortInOut_e inOut)
{
    // A set configuration bit makes the pin an input, and a clear one makes it an output.
    return UpdatePin(i2c, addr, REG_CONFIG_PORT0, pin, inOut == PORT_INPUT);
}

int Nca9555ControlHal::Nca9555WriteIo(I2cCommunicator& i2c, uint8_t addr, uint8_t pin, uint8_t value)
{
    // Only bit 0 of value counts, so 2 drives the pin low and 3 drives it high.
    return UpdatePin(i2c, addr, REG_OUTPUT_PORT0, pin, value & 1);
}

int Nca9555ControlHal::Nca9555ReadIo(I2cCommunicator& i2c, uint8_t addr, uint8_t pin)
{
    if (pin >= PINS_PER_EXPANDER) {
        SW_LOG_ERROR(m_Log, "pin %u of 0x%02x out of range", pin, addr);
        return -1;
    }
    uint8_t value = 0;
    if (Nca9555ReadRegister(i2c, addr, PortRegister(REG_INPUT_PORT0, pin), value) != 0) {
        return -1;
    }
    // The masked bit is reduced to 0 or 1 so callers can tell it apart from the -1 failure result.
    return (value & PinMask(pin)) ? 1 : 0;
}

int Nca9555ControlHal::Nca9555InvertIo(I2cCommunicator& i2c, uint8_t addr, uint8_t pin)
{
    if (pin >= PINS_PER_EXPANDER) {
        SW_LOG_ERROR(m_Log, "pin %u of 0x%02x out of range", pin, addr);
        return -1;
    }
    const uint8_t reg = PortRegister(REG_POLARITY_PORT0, pin);
    uint8_t value = 0;
    if (Nca9555ReadRegister(i2c, addr, reg, value) != 0) {
        return -1;
    }
    // XOR flips the pin's polarity bit, so two calls restore the first setting; a failed read
    // leaves the register unwritten.
    return Nca9555WriteRegister(i2c, addr, reg, static_cast<uint8_t>(value ^ PinMask(pin)));
}

bool Nca9555ControlHal::Locate(Nca9555PortId_e port, I2cCommunicator*& i2c, uint8_t& addr, uint8_t& pin)
{
    // Ids at or past NCA9555_PORT_NUM (32) are refused before any bus access.
    if (port >= NCA9555_PORT_NUM) {
        SW_LOG_ERROR(m_Log, "invalid port id %u", static_cast<unsigned>(port));
        return false;
    }
    // For example, NCA9555_0x21_P14 is id 28, so it maps to expander 0x21, pin 12, which is
    // register 3, bit 4 for output.
    if (port < PINS_PER_EXPANDER) {
        i2c = &m_I2c0x20;
        addr = NCA9555_ADDR_0x20;
        pin = static_cast<uint8_t>(port);
    } else {
        i2c = &m_I2c0x21;
        addr = NCA9555_ADDR_0x21;
        pin = static_cast<uint8_t>(port - PINS_PER_EXPANDER);
    }
    return true;
}

int Nca9555ControlHal::SetPortIo(Nca9555PortId_e port, PortInOut_e inOut)
{
    I2cCommunicator* i2c = nullptr;
    uint8_t addr = 0;
    uint8_t pin = 0;
    if (!Locate(port, i2c, addr, pin)) {
        return -1;
    }
    return Nca9555SetIo(*i2c, addr, pin, inOut);
}

int Nca9555ControlHal::SetPortValue(Nca9555PortId_e port, uint32_t value)
{
    I2cCommunicator* i2c = nullptr;
    uint8_t addr = 0;
    uint8_t pin = 0;
    if (!Locate(port, i2c, addr, pin)) {
        return -1;
    }
    return Nca9555WriteIo(*i2c, addr, pin, static_cast<uint8_t>(value & 1));
}

int Nca9555ControlHal::GetPortValue(Nca9555PortId_e port)
{
    I2cCommunicator* i2c = nullptr;
    uint8_t addr = 0;
    uint8_t pin = 0;
    if (!Locate(port, i2c, addr, pin)) {
        return -1;
    }
    return Nca9555ReadIo(*i2c, addr, pin);
}

bool Nca9555ControlHal::InitIo()
{
    m_Log.debug("%s", __func__);

    // Directions come first: on 0x20, pins 7, 6, 12 and 5, and on 0x21, pins 0, 2, 5 and 6 become
    // outputs; all other pins keep their current configuration.
    Nca9555SetIo(m_I2c0x20, NCA9555_ADDR_0x20, 7, PORT_OUTPUT);
    Nca9555SetIo(m_I2c0x20, NCA9555_ADDR_0x20, 6, PORT_OUTPUT);
    Nca9555SetIo(m_I2c0x20, NCA9555_ADDR_0x20, 12, PORT_OUTPUT);
    Nca9555SetIo(m_I2c0x20, NCA9555_ADDR_0x20, 5, PORT_OUTPUT);
    Nca9555SetIo(m_I2c0x21, NCA9555_ADDR_0x21, 0, PORT_OUTPUT);
    Nca9555SetIo(m_I2c0x21, NCA9555_ADDR_0x21, 2, PORT_OUTPUT);
    Nca9555SetIo(m_I2c0x21, NCA9555_ADDR_0x21, 5, PORT_OUTPUT);
    // PSE power stays off until asked for.
    Nca9555WriteIo(m_I2c0x21, NCA9555_ADDR_0x21, 5, 0);
    Nca9555SetIo(m_I2c0x21, NCA9555_ADDR_0x21, 6, PORT_OUTPUT);

    // Output levels are written while the EMIO access line is high; NCA9555_0x20_P14 is id 12, the
    // same pin 12 configured above.
    m_Gpio.SetValue(IO_ACCESS_EMIO_NUM, GpioController::GPIO_PIN_TYPE_EMIO, true);
    SetPortValue(NCA9555_0x20_P07, 1);
    SetPortValue(NCA9555_0x20_P06, 0);
    SetPortValue(NCA9555_0x20_P14, 0);
    SetPortValue(NCA9555_0x20_P05, 0);
    SetPortValue(NCA9555_0x21_P00, 0);
    SetPortValue(NCA9555_0x21_P02, 0);
    m_Gpio.SetValue(IO_ACCESS_EMIO_NUM, GpioController::GPIO_PIN_TYPE_EMIO, false);

    // The MIO reset line goes low, high, low with 100 ms steps, so InitIo blocks for about 200 ms;
    // it returns true whatever the writes report.
    m_Gpio.SetValue(IO_RESET_MIO_NUM, GpioController::GPIO_PIN_TYPE_MIO, false);
    XP::CThread::Sleep(RESET_STEP_MS);
    m_Gpio.SetValue(IO_RESET_MIO_NUM, GpioController::GPIO_PIN_TYPE_MIO, true);
    XP::CThread::Sleep(RESET_STEP_MS);
    m_Gpio.SetValue(IO_RESET_MIO_NUM, GpioController::GPIO_PIN_TYPE_MIO, false);
    return true;
}

int Nca9555ControlHal::SetHdbtRxMode()
{
    // This uses the same EMIO window as InitIo; receive mode drives 0x20 pin 7 high and 0x20 pins
    // 6 and 5 and 0x21 pin 0 low, the opposite of SetHdbtTxMode.
    m_Gpio.SetValue(IO_ACCESS_EMIO_NUM, GpioController::GPIO_PIN_TYPE_EMIO, true);
    Nca9555WriteIo(m_I2c0x20, NCA9555_ADDR_0x20, 7, 1);
    Nca9555WriteIo(m_I2c0x20, NCA9555_ADDR_0x20, 6, 0);
    Nca9555WriteIo(m_I2c0x20, NCA9555_ADDR_0x20, 5, 0);
    Nca9555WriteIo(m_I2c0x21, NCA9555_ADDR_0x21, 0, 0);
    return m_Gpio.SetValue(IO_ACCESS_EMIO_NUM, GpioController::GPIO_PIN_TYPE_EMIO, false);
}

int Nca9555ControlHal::SetHdbtTxMode()
{
    m_Gpio.SetValue(IO_ACCESS_EMIO_NUM, GpioController::GPIO_PIN_TYPE_EMIO, true);
    Nca9555WriteIo(m_I2c0x20, NCA9555_ADDR_0x20, 7, 0);
    Nca9555WriteIo(m_I2c0x20, NCA9555_ADDR_0x20, 6, 1);
    Nca9555WriteIo(m_I2c0x20, NCA9555_ADDR_0x20, 5, 1);
    Nca9555WriteIo(m_I2c0x21, NCA9555_ADDR_0x21, 0, 1);
    return m_Gpio.SetValue(IO_ACCESS_EMIO_NUM, GpioController::GPIO_PIN_TYPE_EMIO, false);
}

int Nca9555ControlHal::PseModeSelect(PseMode_e mode)
{
    // PSE_MODE_0 drives 0x21 pin 6 low; any other value, even one outside the enum, drives it
    // high.
    return Nca9555WriteIo(m_I2c0x21, NCA9555_ADDR_0x21, 6, mode != PSE_MODE_0 ? 1 : 0);
}

int Nca9555ControlHal::PseSwitch(Enable_e enable)
{
    // Only ENABLE_ON drives 0x21 pin 5 high; every other Enable_e value drives it low.
    return Nca9555WriteIo(m_I2c0x21, NCA9555_ADDR_0x21, 5, enable == ENABLE_ON ? 1 : 0);
}

int Nca9555ControlHal::EnableRs232()
{
    // This drives 0x21 pin 2 high; InitIo is the call here that sets it low.
    return Nca9555WriteIo(m_I2c0x21, NCA9555_ADDR_0x21, 2, 1);
}
