#pragma once
// Flash programmer of the LT8668SX input bridge (device 0x43 on "/dev/i2c-1"): chip firmware,
// input EDID and on-screen-display data live in regions of its SPI flash, programmed through
// the chip's flash controller (bank 0xE0) in 32-byte pages and verified by reading them back.
//
// Plain functions over process-global buffers reached through the I2C handle layer, as the
// chip vendor's programmer is laid out; the chip driver calls them through the entry-point
// table. Not re-entrant: one flash operation at a time (the chip driver serialises them).
// Messages go to standard output.
#include "hal/LtFlash.h"

#include <cstdint>

// Flash regions of the chip.
enum _rtems_update_type : uint8_t {
    RTEMS_UPDATE_FW = 0,        // chip firmware at 0x00000, with the CRC byte at 0x0FFFF
    RTEMS_UPDATE_EDID = 2,      // input EDID, sector at 0x70000
    RTEMS_UPDATE_OSD_COLOR = 3, // OSD colour data, sector at 0x54000
    RTEMS_UPDATE_OSD_CMD = 4,   // OSD command data, sector at 0x60000
    RTEMS_UPDATE_OSD_FONT = 5,  // OSD font data, block at 0x68000
};

// The regions' flash addresses, most significant byte first.
extern const uint8_t fw_key_addr[3];
extern const uint8_t edid_key_addr[3];
extern const uint8_t osd_color_key_addr[3];
extern const uint8_t osd_cmd_key_addr[3];
extern const uint8_t osd_font_key_addr[3];

extern const LtFlashTableEntry_t lt8668sx_ConfigureParaTable[];
extern const LtFlashTableEntry_t lt8668sx_WrenTable[];
extern const LtFlashTableEntry_t lt8668sx_I2cData2FifoTable[];
extern const LtFlashTableEntry_t lt8668sx_WrdiTable[];
extern const LtFlashTableEntry_t lt8668sx_Flash2FifoTable_1[];
extern const LtFlashTableEntry_t lt8668sx_Flash2FifoTable_2[];
extern const LtFlashTableEntry_t lt8668sx_Fw_BlockEraseTable[];
extern const LtFlashTableEntry_t lt8668sx_Edid_SectorEraseTable[];
extern const LtFlashTableEntry_t lt8668sx_OsdColor_SectorEraseTable[];
extern const LtFlashTableEntry_t lt8668sx_OsdCmd_SectorEraseTable[];
extern const LtFlashTableEntry_t lt8668sx_OsdFont_BlockEraseTable[];

// The loaded image (null when none) and its length; the CRC of the last firmware write; the
// read-back buffer.
extern uint8_t* lt8668sx_fw;
extern uint32_t lt8668sx_fw_count;
extern uint8_t lt8668sx_fw_crc;
extern uint8_t fw_datas[65536];

// Register access on the chip: 0 success, non-zero failure (with a message).
int lt8668sx_read_reg(uint8_t reg, uint8_t* value);
int lt8668sx_write_reg(uint8_t reg, uint8_t value);
// At most 32 bytes; a read fills 32 bytes of buffer.
int lt8668sx_read_reg_block(uint8_t reg, uint8_t length, uint8_t* buffer);
int lt8668sx_write_reg_block(uint8_t reg, uint8_t length, const uint8_t* data);

void lt8668sx_run_table(const LtFlashTableEntry_t* table);
// The firmware version the chip reports: version[0] major (register 0x82), version[1] minor.
void lt8668sx_version(uint8_t* version);
// 0 loaded into lt8668sx_fw / lt8668sx_fw_count, 1 failed.
int lt8668sx_load_file(const char* path);
// Erases the region, programs and verifies the loaded image and releases it: 0 verified,
// 1 refused (too long for the region) or verification failed. Unknown regions are the firmware.
int lt8668sx_flash_write(uint8_t region);
// Reads length bytes (at most 65536) of the region into fw_datas.
void lt8668sx_flash_read(uint32_t length, uint8_t region);

// Entry points. fw_upgrade: 0 programmed, 1 failed, 2 the chip already runs version[0].[1].
int lt8668sx_fw_upgrade(uint8_t region, const char* path, const uint8_t* version);
// region 3, 4 or 5: 0 or 1.
int lt8668sx_osd_upgrade(uint8_t region, const char* path);
int lt8668sx_edid_upgrade(const char* path);
// Copies the first length bytes (at most 256) of the EDID region.
void lt8668sx_edid_read(uint8_t* destination, uint32_t length);
// Writes the 64 KiB firmware area to "/tmp/lt8668_fw_readback.bin": 0 or 1.
int lt8668sx_fw_readback();

struct Lt8668sxDriverTable_t {
    int (*reserved0)();
    int (*reserved1)();
    int (*reserved2)();
    int (*fw_readback)();                                                   // slot 3
    int (*reserved4)();
    int (*fw_upgrade)(uint8_t region, const char* path, const uint8_t* version); // slot 5
    int (*osd_upgrade)(uint8_t region, const char* path);                   // slot 6
    int (*edid_upgrade)(const char* path);                                  // slot 7
    void (*edid_read)(uint8_t* destination, uint32_t length);              // slot 8
};

const Lt8668sxDriverTable_t* lt8668sx_get_driver_address_table();
