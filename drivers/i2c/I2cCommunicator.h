#pragma once
// One I2C bus ("/dev/i2c-0" or "/dev/i2c-1"): opens it on construction and offers 8-bit
// register reads and writes and raw message transfers. Every transfer returns 0 on success
// and -1 on failure; a bus that failed to open stays usable as an object and fails every
// transfer. The bridge-chip flash programmers reach the same bus through its handle
// (i2c/I2cHandle.h), so both share one lock per bus.
#include <cstdint>

namespace log4cpp {
class Category;
}

struct I2cHandle_t;

class I2cCommunicator {
public:
    static constexpr int I2C_FAILURE = -1;

    // devName must be one of the two bus names; anything else stops the process.
    explicit I2cCommunicator(const char* devName);
    ~I2cCommunicator();
    I2cCommunicator(const I2cCommunicator&) = delete;
    I2cCommunicator& operator=(const I2cCommunicator&) = delete;

    // One register of a device; the address is set with I2C_SLAVE_FORCE. A failed read leaves
    // *value unchanged.
    int I2cReadRegister(uint16_t addr, uint8_t reg, uint8_t* value);
    int I2cWriteRegister(uint16_t addr, uint8_t reg, uint8_t value);
    // The same two transfers under their SMBus names.
    int I2cSmbusReg8bitRead(uint16_t addr, uint8_t reg, uint8_t* value);
    int I2cSmbusReg8bitWrite(uint16_t addr, uint8_t reg, uint8_t value);
    // Plain I2C read of length bytes (no register byte sent first).
    int I2cReg8bitRead(uint16_t addr, uint8_t* buffer, uint32_t length);
    // Plain I2C write of length bytes (the first normally the register number).
    int I2cReg8bitWrite(uint16_t addr, const uint8_t* buffer, int32_t length);

    int GetIndex() const { return m_Index; }
    // False when the bus failed to open (a simulated unit): every transfer would fail, so a
    // driver can skip the chip instead of talking to a bus that is not there.
    bool IsOpen() const;

private:
    int32_t m_Index;
    I2cHandle_t* m_Handle;
    log4cpp::Category& m_Log;
};
