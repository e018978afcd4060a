#pragma once
// The two NCA9555 16-bit I/O expanders (PCA9555 register set) of the HDBaseT models, at
// 0x20 and 0x21: HDBaseT receive/transmit mode lines, PoE (PSE) mode and power, and the
// RS-232 transceiver enable. Every pin change is a read-modify-write of one 8-bit register;
// nothing is cached, so the chip is always the reference. No lock: one caller at a time.
//
// Pin ids 0-15 are expander 0x20 (port 0 bits 0-7, then port 1 bits 0-7), 16-31 the same
// on expander 0x21. The register helpers take an expander-relative pin 0-15.
//
// Results: 0 success, -1 failure (a bus transfer failed, or a pin out of range).
#include "common/UnitTypes.h"

#include <cstdint>

namespace log4cpp {
class Category;
}

class I2cCommunicator;
class GpioController;

class Nca9555ControlHal {
public:
    enum Nca9555PortId_e : uint32_t {
        NCA9555_0x20_P00 = 0, NCA9555_0x20_P01, NCA9555_0x20_P02, NCA9555_0x20_P03,
        NCA9555_0x20_P04, NCA9555_0x20_P05, NCA9555_0x20_P06, NCA9555_0x20_P07,
        NCA9555_0x20_P10, NCA9555_0x20_P11, NCA9555_0x20_P12, NCA9555_0x20_P13,
        NCA9555_0x20_P14, NCA9555_0x20_P15, NCA9555_0x20_P16, NCA9555_0x20_P17,
        NCA9555_0x21_P00, NCA9555_0x21_P01, NCA9555_0x21_P02, NCA9555_0x21_P03,
        NCA9555_0x21_P04, NCA9555_0x21_P05, NCA9555_0x21_P06, NCA9555_0x21_P07,
        NCA9555_0x21_P10, NCA9555_0x21_P11, NCA9555_0x21_P12, NCA9555_0x21_P13,
        NCA9555_0x21_P14, NCA9555_0x21_P15, NCA9555_0x21_P16, NCA9555_0x21_P17,
        NCA9555_PORT_NUM,
    };

    // The value of the pin's configuration bit.
    enum PortInOut_e : uint32_t {
        PORT_OUTPUT = 0,
        PORT_INPUT = 1,
    };

    // Level of the PSE mode-select line: 0 low, any other value high.
    enum PseMode_e : uint32_t {
        PSE_MODE_0 = 0,
        PSE_MODE_1 = 1,
    };

    // 8-bit registers of the NCA9555.
    static constexpr uint8_t REG_INPUT_PORT0 = 0;
    static constexpr uint8_t REG_INPUT_PORT1 = 1;
    static constexpr uint8_t REG_OUTPUT_PORT0 = 2;
    static constexpr uint8_t REG_OUTPUT_PORT1 = 3;
    static constexpr uint8_t REG_POLARITY_PORT0 = 4;
    static constexpr uint8_t REG_POLARITY_PORT1 = 5;
    static constexpr uint8_t REG_CONFIG_PORT0 = 6;
    static constexpr uint8_t REG_CONFIG_PORT1 = 7;

    static constexpr uint8_t NCA9555_ADDR_0x20 = 0x20;
    static constexpr uint8_t NCA9555_ADDR_0x21 = 0x21;

    // EMIO line held high while expander outputs change, and the MIO reset line.
    static constexpr uint32_t IO_ACCESS_EMIO_NUM = 18;
    static constexpr uint32_t IO_RESET_MIO_NUM = 24;

    Nca9555ControlHal(I2cCommunicator& i2c0x21, I2cCommunicator& i2c0x20, GpioController& gpio);
    virtual ~Nca9555ControlHal();
    Nca9555ControlHal(const Nca9555ControlHal&) = delete;
    Nca9555ControlHal& operator=(const Nca9555ControlHal&) = delete;

    int Nca9555WriteRegister(I2cCommunicator& i2c, uint8_t addr, uint8_t reg, uint8_t value);
    int Nca9555ReadRegister(I2cCommunicator& i2c, uint8_t addr, uint8_t reg, uint8_t& value);
    int Nca9555SetIo(I2cCommunicator& i2c, uint8_t addr, uint8_t pin, PortInOut_e inOut);
    int Nca9555WriteIo(I2cCommunicator& i2c, uint8_t addr, uint8_t pin, uint8_t value);
    // The pin's input bit (0 or 1), -1 on failure.
    int Nca9555ReadIo(I2cCommunicator& i2c, uint8_t addr, uint8_t pin);
    int Nca9555InvertIo(I2cCommunicator& i2c, uint8_t addr, uint8_t pin);

    int SetPortIo(Nca9555PortId_e port, PortInOut_e inOut);
    int SetPortValue(Nca9555PortId_e port, uint32_t value);
    // The pin's input bit (0 or 1), -1 on failure.
    int GetPortValue(Nca9555PortId_e port);

    bool InitIo();
    // Result of the last GPIO write.
    int SetHdbtRxMode();
    int SetHdbtTxMode();
    int PseModeSelect(PseMode_e mode);
    int PseSwitch(Enable_e enable);
    int EnableRs232();

private:
    // Changes the bits of mask in one register to the bits of bits; the register is written
    // only when it could be read, so a failed read never puts a made-up value on the pins.
    int UpdateRegister(I2cCommunicator& i2c, uint8_t addr, uint8_t reg, uint8_t mask, uint8_t bits);
    int UpdatePin(I2cCommunicator& i2c, uint8_t addr, uint8_t firstReg, uint8_t pin, bool set);
    bool Locate(Nca9555PortId_e port, I2cCommunicator*& i2c, uint8_t& addr, uint8_t& pin);

    log4cpp::Category& m_Log;
    I2cCommunicator& m_I2c0x21;
    I2cCommunicator& m_I2c0x20;
    GpioController& m_Gpio;
};
