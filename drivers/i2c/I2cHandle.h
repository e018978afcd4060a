#pragma once
// The I2C handle layer: a process-wide table of two bus handles ("/dev/i2c-0" and
// "/dev/i2c-1"), each with its descriptor, its bus lock and its table of transfer
// operations. I2cCommunicator and the bridge-chip flash programmers share these handles, so
// one lock per bus serialises every single transfer on it. Results are 0 for success and -1
// for failure; messages go to standard output.
#include <cstdint>
#include <semaphore.h>

// Force flag value the callers pass: the I2C_SLAVE_FORCE request number itself.
constexpr int I2C_FORCE_FLAG = 0x0706;
// Data bytes one SMBus block transfer moves at most.
constexpr int I2C_BLOCK_MAX_BYTES = 32;
constexpr int I2C_BUS_NUM = 2;

extern const char* const parrI2cDevName[I2C_BUS_NUM];

struct I2cHandle_t;

using I2cOpenFn = int (*)(I2cHandle_t* pI2cHandle);
using I2cCloseFn = int (*)(I2cHandle_t* pI2cHandle);
using I2cWriteFn = int (*)(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, uint32_t value, int force);
using I2cReadFn = int (*)(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, uint8_t* value, int force);
using I2cWriteBlockFn = int (*)(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, int length,
                                const uint8_t* src, int force);
using I2cReadBlockFn = int (*)(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, int length, uint8_t* dst,
                               int force);
using I2cReceiveMsgFn = int (*)(I2cHandle_t* pI2cHandle, uint32_t addr, uint8_t* dst, int length);
using I2cWriteMsgFn = int (*)(I2cHandle_t* pI2cHandle, uint32_t addr, const uint8_t* src, int length);

struct I2cHandle_t {
    int32_t index;
    int32_t fd;             // -1 while the bus is not open
    sem_t lock;             // the bus lock, process-private, initial value 1
    const char* devName;    // entry of parrI2cDevName
    I2cOpenFn open;
    I2cCloseFn close;
    I2cWriteFn write;
    I2cReadFn read;
    I2cWriteBlockFn write_block;
    I2cReadBlockFn read_block;
    I2cReceiveMsgFn receive_msg;
    I2cWriteMsgFn write_msg;
    I2cWriteMsgFn write_msg_no_ack;
};

// 0 for "/dev/i2c-0", 1 for "/dev/i2c-1", -1 for any other name or null.
int i2c_get_index(const char* devName);
// The handle of bus 0 or 1; null (with a message) for any other index.
I2cHandle_t* i2c_get_handle(int index);
// Fills the handle of bus 0 or 1 (closed, with its name and operations) and returns the index;
// any other index is a programming error that stops the process.
int i2c_init_handle(int index);

int i2c_open_bus(I2cHandle_t* pI2cHandle);
int i2c_close_bus(I2cHandle_t* pI2cHandle);
// One SMBus write-byte-data of value to reg.
int i2c_write(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, uint32_t value, int force);
// One SMBus read-byte-data; *value is written only on success.
int i2c_read(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, uint8_t* value, int force);
// One SMBus I2C-block write of min(length, 32) bytes starting at reg.
int i2c_write_block(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, int length, const uint8_t* src, int force);
// One SMBus I2C-block read of min(length, 32) bytes starting at reg. dst must hold 32 bytes:
// all 32 are written, those past the count returned are zero.
int i2c_read_block(I2cHandle_t* pI2cHandle, uint32_t addr, uint32_t reg, int length, uint8_t* dst, int force);
// One plain I2C read of length bytes (no register byte sent first).
int i2c_receive_msg(I2cHandle_t* pI2cHandle, uint32_t addr, uint8_t* dst, int length);
// One plain I2C write of length bytes (the first normally the register number).
int i2c_write_msg(I2cHandle_t* pI2cHandle, uint32_t addr, const uint8_t* src, int length);
// The same write for devices that do not acknowledge: never reports failure.
int i2c_write_msg_no_ack(I2cHandle_t* pI2cHandle, uint32_t addr, const uint8_t* src, int length);
