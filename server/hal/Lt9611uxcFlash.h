#pragma once
// Flash programmer of the LT9611UXC bridge (device 0x2B on "/dev/i2c-0"): at most 24 KiB of
// firmware at the start of its SPI flash, programmed through the flash controller (bank 0x80)
// with single-register transfers, 32 bytes per page, and verified by reading it back. The
// image carries no CRC byte. Plain functions over process-global buffers; not re-entrant.
// Messages go to standard output.
#include <cstdint>

// 768 pages of 32 bytes.
constexpr uint32_t LT9611UXC_MAX_FIRMWARE_SIZE = 24576;

extern uint8_t* lt9611uxc_fw;
extern uint32_t lt9611uxc_fw_count;
extern uint8_t lt9611uxc_fw_datas[LT9611UXC_MAX_FIRMWARE_SIZE];

int lt9611uxc_read_reg(uint8_t reg, uint8_t* value);
int lt9611uxc_write_reg(uint8_t reg, uint8_t value);

// version[0] = register 0x20 (patch), version[1] = register 0x21 (major and minor nibbles),
// version[2] = 0.
void LT9611UX_Version(uint8_t* version);
void LT9611UX_ChipID();
void LT9611UX_Config();
void LT9611UX_BlockErase();
void LT9611UX_WriteEnable();
void LT9611UX_WriteData(const uint8_t* image, uint16_t length);
bool LT9611UX_IsUpgradeSuccess(uint16_t length);
// Diagnostic: prints the first 32 bytes of the flash.
void LT9611UX_ReadData();
// version: major, minor, patch of the image. 0 programmed and verified, 1 failed, 2 the chip
// already runs that version.
int LT9611UX_Firmware_Upgrade(const char* path, const uint8_t* version);
