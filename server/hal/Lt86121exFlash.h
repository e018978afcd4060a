#pragma once
// Flash programmer of the LT86121EX output bridge (device 0x4D on "/dev/i2c-0"): its firmware
// lives in the first 64 KiB of its SPI flash, with a CRC byte at 0xFFFF, programmed through
// the chip's flash controller (bank 0xE0) in 32-byte pages and verified by reading it back.
// Plain functions over process-global buffers; not re-entrant. Messages go to standard output.
#include "hal/LtFlash.h"

#include <cstdint>

extern const LtFlashTableEntry_t lt86121ex_ConfigureParaTable[];
extern const LtFlashTableEntry_t lt86121ex_WrenTable[];
extern const LtFlashTableEntry_t lt86121ex_I2cData2FifoTable[];
extern const LtFlashTableEntry_t lt86121ex_WrdiTable[];
extern const LtFlashTableEntry_t lt86121ex_Flash2FifoTable_1[];
extern const LtFlashTableEntry_t lt86121ex_Flash2FifoTable_2[];
extern const LtFlashTableEntry_t lt86121ex_BlockEraseTable[];

// The loaded image (null when none), its length, the CRC of the last write, and the read-back
// buffer (null outside a verification).
extern uint8_t* lt86121ex_fw;
extern uint32_t lt86121ex_fw_count;
extern uint8_t lt86121ex_fw_crc;
extern uint8_t* lt86121ex_fw_datas;

int lt86121ex_read_reg(uint8_t reg, uint8_t* value);
int lt86121ex_write_reg(uint8_t reg, uint8_t value);
int lt86121ex_read_reg_block(uint8_t reg, uint8_t length, uint8_t* buffer);
int lt86121ex_write_reg_block(uint8_t reg, uint8_t length, const uint8_t* data);

void lt86121ex_run_table(const LtFlashTableEntry_t* table);
// The firmware version the chip reports: version[0] major (register 0x83), version[1] minor.
void lt86121ex_version(uint8_t* version);
// 0 programmed and verified, 1 failed, 2 the chip already runs version[0].[1].
int lt86121ex_fw_upgrade(const char* path, const uint8_t* version);

struct Lt86121exDriverTable_t {
    int (*reserved0)();
    int (*reserved1)();
    int (*reserved2)();
    int (*reserved3)();
    int (*reserved4)();
    int (*fw_upgrade)(const char* path, const uint8_t* version); // slot 5
};

const Lt86121exDriverTable_t* lt86121ex_get_driver_address_table();
