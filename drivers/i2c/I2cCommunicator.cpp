/*
 * Wraps one entry of the handle table. The constructor maps the name to an index, refills that
 * handle and opens it. Every transfer calls through the handle's function pointers and turns any
 * nonzero result into -1.
 */
#include "i2c/I2cCommunicator.h"

#include "i2c/I2cHandle.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <climits>
#include <cstdio>
#include <cstdlib>

I2cCommunicator::I2cCommunicator(const char* devName)
    : m_Index(i2c_get_index(devName)), m_Handle(nullptr), m_Log(log4cpp::Category::getInstance("sw.i2ccommunicator"))
{
    // A name that is not a bus is a programming error, in release builds too.
    if (m_Index == I2C_FAILURE) {
        fprintf(stderr, "%s:%d: %s: Assertion `m_Index != I2C_FAILURE' failed.\n", __FILE__, __LINE__, __func__);
        std::abort();
    }
    // i2c_init_handle sets fd to -1 before the open, so a failed open leaves IsOpen false and each
    // transfer is rejected by the handle layer.
    i2c_init_handle(m_Index);
    m_Handle = i2c_get_handle(m_Index);
    if (m_Handle->open(m_Handle) == 0) {
        SW_LOG_DEBUG(m_Log, "i2c_open_bus i2c-%d open successfully", m_Index);
    } else {
        SW_LOG_ERROR(m_Log, "i2c_open_bus i2c-%d fail to open", m_Index);
    }
}

I2cCommunicator::~I2cCommunicator()
{
    // On a bus that never opened, close prints a message and returns -1, which is ignored here.
    m_Handle->close(m_Handle);
}

bool I2cCommunicator::IsOpen() const
{
    return m_Handle != nullptr && m_Handle->fd >= 0;
}

int I2cCommunicator::I2cReadRegister(uint16_t addr, uint8_t reg, uint8_t* value)
{
    return m_Handle->read(m_Handle, addr, reg, value, I2C_FORCE_FLAG) == 0 ? 0 : -1;
}

int I2cCommunicator::I2cWriteRegister(uint16_t addr, uint8_t reg, uint8_t value)
{
    return m_Handle->write(m_Handle, addr, reg, value, I2C_FORCE_FLAG) == 0 ? 0 : -1;
}

int I2cCommunicator::I2cSmbusReg8bitRead(uint16_t addr, uint8_t reg, uint8_t* value)
{
    return I2cReadRegister(addr, reg, value);
}

int I2cCommunicator::I2cSmbusReg8bitWrite(uint16_t addr, uint8_t reg, uint8_t value)
{
    return I2cWriteRegister(addr, reg, value);
}

int I2cCommunicator::I2cReg8bitRead(uint16_t addr, uint8_t* buffer, uint32_t length)
{
    // Lengths beyond what the handle layer takes fail like an empty transfer.
    const int n = length > static_cast<uint32_t>(INT_MAX) ? 0 : static_cast<int>(length);
    // Example: length 3000000000 gives n = 0; the handle layer sends nothing for it and reports
    // -1.
    return m_Handle->receive_msg(m_Handle, addr, buffer, n) == 0 ? 0 : -1;
}

int I2cCommunicator::I2cReg8bitWrite(uint16_t addr, const uint8_t* buffer, int32_t length)
{
    return m_Handle->write_msg(m_Handle, addr, buffer, length) == 0 ? 0 : -1;
}
