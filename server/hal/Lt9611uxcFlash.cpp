/*
 * Programs the LT9611UXC's SPI flash with single-register I2C writes to the flash controller
 * registers in bank 0x80. LT9611UX_Firmware_Upgrade reads the running version and returns early
 * when it matches. Otherwise it loads the image into lt9611uxc_fw and runs ChipID, Config,
 * BlockErase, WriteData and IsUpgradeSuccess in that order, freeing the image on every path after
 * the load. Verification reads each page back through StartPageRead into lt9611uxc_fw_datas and
 * compares it with lt9611uxc_fw, so the image must still be loaded when it runs.
 */
#include "hal/Lt9611uxcFlash.h"

#include "hal/LtFlash.h"
#include "xp/CThread.h"

#include <cstdio>
#include <cstring>

namespace {

// Device path and address that every register access in this file goes through.
constexpr LtFlash::Bus_t BUS = {"/dev/i2c-0", 0x2B, "\n"};

// Setting the pointer to null lets a second call, and the null check in LT9611UX_IsUpgradeSuccess,
// see that no image is held.
void ReleaseImage()
{
    delete[] lt9611uxc_fw;
    lt9611uxc_fw = nullptr;
}

// Starts a read of the page at offset into the read FIFO.
void StartPageRead(uint32_t offset)
{
    lt9611uxc_write_reg(0x58, 0x21);
    lt9611uxc_write_reg(0xFF, 0x81);
    lt9611uxc_write_reg(0x08, 0xBF);
    lt9611uxc_write_reg(0x08, 0xFF);
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0x5E, 0x5F);
    lt9611uxc_write_reg(0x5A, 0x20);
    lt9611uxc_write_reg(0x5A, 0x00);
    lt9611uxc_write_reg(0x5B, 0x00);
    // 0x5B is always 0, so only the low 16 bits of offset reach the chip; offset 0x0120 sends
    // 0x01, then 0x20.
    lt9611uxc_write_reg(0x5C, static_cast<uint8_t>(offset >> 8));
    lt9611uxc_write_reg(0x5D, static_cast<uint8_t>(offset));
    lt9611uxc_write_reg(0x5A, 0x10);
    lt9611uxc_write_reg(0x5A, 0x00);
}

} // namespace

uint8_t* lt9611uxc_fw = nullptr;
uint32_t lt9611uxc_fw_count = 0;
// Read-back buffer for verification; LT9611UX_IsUpgradeSuccess refuses any length whose whole
// pages would exceed it.
uint8_t lt9611uxc_fw_datas[LT9611UXC_MAX_FIRMWARE_SIZE];

int lt9611uxc_read_reg(uint8_t reg, uint8_t* value)
{
    return LtFlash::ReadReg(BUS, reg, value);
}

int lt9611uxc_write_reg(uint8_t reg, uint8_t value)
{
    return LtFlash::WriteReg8(BUS, reg, value);
}

void LT9611UX_Version(uint8_t* version)
{
    uint8_t patch = 0;
    uint8_t majorMinor = 0;
    // Waits 200 ms before reading; a failed read leaves its byte at 0.
    XP::CThread::Sleep(200);
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0xEE, 0x01);
    lt9611uxc_write_reg(0xFF, 0xB0);
    lt9611uxc_read_reg(0x20, &patch);
    lt9611uxc_read_reg(0x21, &majorMinor);
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0xEE, 0x00);
    printf("%s:%d: fw version=0x%02x-0x%02x\n", "LT9611UX_Version", __LINE__, patch, majorMinor);
    // version[0] gets register 0x20 and version[1] gets register 0x21. LT9611UX_Firmware_Upgrade
    // splits 0x21 into nibbles, so 0x20=0x05 and 0x21=0x13 read as 1.3.5.
    version[0] = patch;
    version[1] = majorMinor;
    version[2] = 0;
}

// Only prints the id and compares nothing.
void LT9611UX_ChipID()
{
    uint8_t id[3] = {0, 0, 0};
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0xEE, 0x01);
    lt9611uxc_write_reg(0xFF, 0x81);
    lt9611uxc_read_reg(0x00, &id[0]);
    lt9611uxc_read_reg(0x01, &id[1]);
    lt9611uxc_read_reg(0x02, &id[2]);
    printf("\r\nLT9611UXC Chip ID:%x, ", id[0]);
    printf("%x, ", id[1]);
    printf("%x\n", id[2]);
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0xEE, 0x00);
}

void LT9611UX_Config()
{
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0xEE, 0x01);
    lt9611uxc_write_reg(0x5E, 0xDF);
    lt9611uxc_write_reg(0x58, 0x00);
    lt9611uxc_write_reg(0x59, 0x50);
    lt9611uxc_write_reg(0x5A, 0x10);
    lt9611uxc_write_reg(0x5A, 0x00);
    XP::CThread::Sleep(200);
}

void LT9611UX_BlockErase()
{
    lt9611uxc_write_reg(0xFF, 0x80);
    // Each 0x5A value is followed by 0x00 as a pulse. Address zero is set in 0x5B to 0x5D between
    // the two pulses, and the call then blocks for 200 ms before returning.
    lt9611uxc_write_reg(0x5A, 0x04);
    lt9611uxc_write_reg(0x5A, 0x00);
    lt9611uxc_write_reg(0x5B, 0x00);
    lt9611uxc_write_reg(0x5C, 0x00);
    lt9611uxc_write_reg(0x5D, 0x00);
    lt9611uxc_write_reg(0x5A, 0x01);
    lt9611uxc_write_reg(0x5A, 0x00);
    XP::CThread::Sleep(200);
}

void LT9611UX_WriteEnable()
{
    lt9611uxc_write_reg(0xFF, 0x81);
    lt9611uxc_write_reg(0x08, 0xBF);
    XP::CThread::Sleep(10);
    lt9611uxc_write_reg(0x08, 0xFF);
    XP::CThread::Sleep(10);
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0x5A, 0x04);
    lt9611uxc_write_reg(0x5A, 0x00);
}

void LT9611UX_WriteData(const uint8_t* image, uint16_t length)
{
    const uint32_t pages = LtFlash::PageCount(length);
    printf("page = ");
    printf("%d\n", static_cast<int>(pages));
    printf("filesize = ");
    printf("%d\n", static_cast<int>(length));
    // Each page repeats the write enable and FIFO setup before its bytes. Bytes at or past length
    // are sent as 0xFF, so the last page is padded.
    for (uint32_t k = 0; k < pages; ++k) {
        const uint32_t address = k * LtFlash::PAGE_SIZE;
        LT9611UX_WriteEnable();
        lt9611uxc_write_reg(0xFF, 0x80);
        lt9611uxc_write_reg(0x5E, 0xDF);
        lt9611uxc_write_reg(0x5A, 0x20);
        lt9611uxc_write_reg(0x5A, 0x00);
        lt9611uxc_write_reg(0x58, 0x21);
        for (uint32_t i = 0; i < LtFlash::PAGE_SIZE; ++i) {
            const uint32_t at = address + i;
            lt9611uxc_write_reg(0x59, at < length ? image[at] : 0xFF);
        }
        // The page address is set only after the page's bytes are written, and 0x5A is then pulsed
        // with 0x10.
        LtFlash::SetAddress(lt9611uxc_write_reg, address);
        lt9611uxc_write_reg(0x5A, 0x10);
        lt9611uxc_write_reg(0x5A, 0x00);
    }
}

bool LT9611UX_IsUpgradeSuccess(uint16_t length)
{
    const uint32_t pages = LtFlash::PageCount(length);
    // Checked before reading so the loop never writes past the end of lt9611uxc_fw_datas.
    if (pages * LtFlash::PAGE_SIZE > sizeof(lt9611uxc_fw_datas)) {
        printf("\nRead size is out of range!");
        return false;
    }
    // A read that fails leaves its byte alone: start from zeros, never from an earlier run.
    std::memset(lt9611uxc_fw_datas, 0, sizeof(lt9611uxc_fw_datas));
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0xEE, 0x01);
    for (uint32_t k = 0; k < pages; ++k) {
        const uint32_t offset = k * LtFlash::PAGE_SIZE;
        StartPageRead(offset);
        for (uint32_t i = 0; i < LtFlash::PAGE_SIZE; ++i) {
            // Repeated reads of 0x5F fill the page in order.
            lt9611uxc_read_reg(0x5F, &lt9611uxc_fw_datas[offset + i]);
        }
    }
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0xEE, 0x00);
    // Length 0 passes without comparing anything, and a missing image fails. Otherwise only the
    // first length bytes are compared, not the 0xFF padding.
    return length == 0 || (lt9611uxc_fw && std::memcmp(lt9611uxc_fw_datas, lt9611uxc_fw, length) == 0);
}

// Prints the first page of flash to standard output; nothing in this file calls it.
void LT9611UX_ReadData()
{
    uint8_t data[LtFlash::PAGE_SIZE] = {};
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0xEE, 0x01);
    StartPageRead(0);
    for (uint32_t i = 0; i < LtFlash::PAGE_SIZE; ++i) {
        lt9611uxc_read_reg(0x5F, &data[i]);
        printf("%02x ", data[i]);
    }
    printf("\n");
    lt9611uxc_write_reg(0xFF, 0x80);
    lt9611uxc_write_reg(0xEE, 0x00);
}

int LT9611UX_Firmware_Upgrade(const char* path, const uint8_t* version)
{
    uint8_t current[3] = {0, 0, 0};
    LT9611UX_Version(current);
    // version holds major, minor and patch in that order; all three must match for the early
    // return of 2.
    const uint8_t major = current[1] >> 4;
    const uint8_t minor = current[1] & 0x0F;
    const uint8_t patch = current[0];
    if (major == version[0] && minor == version[1] && patch == version[2]) {
        printf("LT9611UX firmware current version=%d.%d.%d, it is the latest already!\n", major, minor, patch);
        return 2;
    }
    printf("LT9611UX firmware current version=%d.%d.%d, try to update the new firmware!\n", major, minor, patch);

    // Frees any image left from an earlier call before loading a new one.
    ReleaseImage();
    if (!LtFlash::LoadFile(path, lt9611uxc_fw, lt9611uxc_fw_count)) {
        return 1;
    }
    if (lt9611uxc_fw_count > LT9611UXC_MAX_FIRMWARE_SIZE) {
        printf("\nFile size is out of range!");
        ReleaseImage();
        return 1;
    }

    LT9611UX_ChipID();
    LT9611UX_Config();
    LT9611UX_BlockErase();
    LT9611UX_WriteData(lt9611uxc_fw, static_cast<uint16_t>(lt9611uxc_fw_count));
    // A 200 ms pause between the last page write and the read-back.
    XP::CThread::Sleep(200);
    const bool ok = LT9611UX_IsUpgradeSuccess(static_cast<uint16_t>(lt9611uxc_fw_count));
    printf("%s", ok ? "\nFirmware Upgrade Successful!" : "\nFirmware Upgrade Fail!");
    ReleaseImage();
    return ok ? 0 : 1;
}
