/*
 * Programs the LT86121EX's flash from an image file, using process-global buffers.
 * lt86121ex_fw_upgrade reads the running version and stops if it equals the requested one;
 * otherwise it loads the file into lt86121ex_fw and calls FlashWrite. FlashWrite runs the
 * configure and erase tables, programs the image page by page through CHIP, writes its CRC,
 * disables writes, then reads the pages back and compares them. Every exit of FlashWrite releases
 * the buffers, so each upgrade starts from null pointers.
 */
#include "hal/Lt86121exFlash.h"

#include "xp/CThread.h"

#include <cstdio>

namespace {

constexpr LtFlash::Bus_t BUS = {"/dev/i2c-0", 0x4D, ""};
constexpr uint8_t A = 0x9A; // the chip's write address, as the tables carry it
constexpr uint8_t W = LtFlash::OP_WRITE;
constexpr uint8_t D = LtFlash::OP_WAIT;

} // namespace

const LtFlashTableEntry_t lt86121ex_ConfigureParaTable[] = {
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5E, 0xC1, W}, {A, 0x58, 0x00, W}, {A, 0x59, 0x50, W},
    {A, 0x5A, 0x10, W}, {A, 0x5A, 0x00, W}, {A, 0x58, 0x21, W}, {A, 0x00, 50, D},   {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt86121ex_WrenTable[] = {
    {A, 0xFF, 0xE1, W}, {A, 0x03, 0x2E, W}, {A, 0x03, 0xEE, W}, {A, 0xFF, 0xE0, W},
    {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt86121ex_I2cData2FifoTable[] = {
    {A, 0x5E, 0xDF, W}, {A, 0x5A, 0x20, W}, {A, 0x5A, 0x00, W}, {A, 0x58, 0x21, W}, {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt86121ex_WrdiTable[] = {
    {A, 0x5A, 0x08, W}, {A, 0x5A, 0x00, W}, {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt86121ex_Flash2FifoTable_1[] = {
    {A, 0x5E, 0x5F, W}, {A, 0x5A, 0x20, W}, {A, 0x5A, 0x00, W}, {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt86121ex_Flash2FifoTable_2[] = {
    {A, 0x5A, 0x10, W}, {A, 0x5A, 0x00, W}, {0, 0, 0, 0},
};
// Block erases at 0x0000 and 0x8000.
const LtFlashTableEntry_t lt86121ex_BlockEraseTable[] = {
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {A, 0x5B, 0x00, W},
    {A, 0x5C, 0x00, W}, {A, 0x5D, 0x00, W}, {A, 0x5A, 0x01, W}, {A, 0x5A, 0x00, W}, {A, 0x00, 60, D},
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {A, 0x5B, 0x00, W},
    {A, 0x5C, 0x80, W}, {A, 0x5D, 0x00, W}, {A, 0x5A, 0x01, W}, {A, 0x5A, 0x00, W}, {A, 0x00, 60, D},
    {0, 0, 0, 0},
};

uint8_t* lt86121ex_fw = nullptr;
uint32_t lt86121ex_fw_count = 0;
uint8_t lt86121ex_fw_crc = 0;
uint8_t* lt86121ex_fw_datas = nullptr;

// These four wrappers fix BUS for LtFlash's generic accessors and pass the return codes through
// unchanged, so CHIP and the table runner can hold them as plain function pointers.
int lt86121ex_read_reg(uint8_t reg, uint8_t* value)
{
    return LtFlash::ReadReg(BUS, reg, value);
}

int lt86121ex_write_reg(uint8_t reg, uint8_t value)
{
    return LtFlash::WriteReg8(BUS, reg, value);
}

int lt86121ex_read_reg_block(uint8_t reg, uint8_t length, uint8_t* buffer)
{
    return LtFlash::ReadRegBlock(BUS, reg, length, buffer);
}

int lt86121ex_write_reg_block(uint8_t reg, uint8_t length, const uint8_t* data)
{
    return LtFlash::WriteRegBlock(BUS, reg, length, data);
}

namespace {

const LtFlash::TableChip_t CHIP = {
    lt86121ex_write_reg,          lt86121ex_write_reg_block,   lt86121ex_read_reg_block,
    lt86121ex_ConfigureParaTable, lt86121ex_WrenTable,         lt86121ex_I2cData2FifoTable,
    lt86121ex_WrdiTable,          lt86121ex_Flash2FifoTable_1, lt86121ex_Flash2FifoTable_2,
};

// Deletes both buffers and sets them to null, so a second call, or a call before anything was
// loaded, deletes only null pointers.
void Release()
{
    delete[] lt86121ex_fw;
    lt86121ex_fw = nullptr;
    delete[] lt86121ex_fw_datas;
    lt86121ex_fw_datas = nullptr;
}

// Erases the firmware area, programs and verifies the loaded image and releases it.
int FlashWrite()
{
    const uint32_t length = lt86121ex_fw_count;
    // The size check comes before any table runs, so an oversized image returns 1 without erasing
    // the flash.
    if (length > LtFlash::MAX_FIRMWARE_SIZE) {
        printf("\nFile size is out of range!");
        Release();
        return 1;
    }

    // The order is the configure table, the block erase, then page programming; reordering these
    // would program pages before the area is erased.
    lt86121ex_run_table(lt86121ex_ConfigureParaTable);
    lt86121ex_run_table(lt86121ex_BlockEraseTable);
    LtFlash::Progress("erase ok");

    lt86121ex_write_reg(0xFE, 0xE0);
    lt86121ex_write_reg(0xEE, 0x01);
    const uint32_t pages = LtFlash::PageCount(length);
    LtFlash::ProgramPages(CHIP, 0, LtFlash::PadToPages(lt86121ex_fw, length));
    // The CRC is computed over the image's length bytes and programmed after the pages, before the
    // write-disable table runs.
    lt86121ex_fw_crc = LtFlash::FirmwareCrc(lt86121ex_fw, length);
    LtFlash::ProgramCrc(CHIP, lt86121ex_fw_crc);
    lt86121ex_run_table(lt86121ex_WrdiTable);
    LtFlash::Progress("fw write ok");
    printf("lt86121ex_fw_count=%d\n", static_cast<int>(length));

    // Holds pages full pages plus one spare byte, zero-initialised by the trailing ().
    lt86121ex_fw_datas = new uint8_t[static_cast<size_t>(pages) * LtFlash::PAGE_SIZE + 1]();
    LtFlash::ReadPages(CHIP, 0, lt86121ex_fw_datas, pages);
    // Only the first length bytes are compared; anything read back beyond the image is ignored.
    // The first mismatch logs its index and both bytes, then returns 1.
    for (uint32_t i = 0; i < length; ++i) {
        if (lt86121ex_fw_datas[i] != lt86121ex_fw[i]) {
            printf("lt86121ex firmware check failed i=%d, lt86121ex_fw_datas[i]=%x, lt86121ex_fw[i]=%x!!!\n",
                   static_cast<int>(i), lt86121ex_fw_datas[i], lt86121ex_fw[i]);
            Release();
            return 1;
        }
    }
    Release();
    LtFlash::Progress("fw check ok");
    return 0;
}

} // namespace

void lt86121ex_run_table(const LtFlashTableEntry_t* table)
{
    LtFlash::RunTable(table, lt86121ex_write_reg);
}

void lt86121ex_version(uint8_t* version)
{
    uint8_t major = 0;
    uint8_t minor = 0;
    lt86121ex_write_reg(0xFF, 0xE0);
    // Waits 500 ms after selecting bank 0xE0 before reading the version; a failed read leaves 0 in
    // that byte.
    XP::CThread::Sleep(500);
    lt86121ex_read_reg(0x83, &major);
    lt86121ex_read_reg(0x84, &minor);
    printf("%s:%d: fw version=0x%02x-0x%02x\n", "lt86121ex_version", __LINE__, major, minor);
    version[0] = major;
    version[1] = minor;
}

int lt86121ex_fw_upgrade(const char* path, const uint8_t* version)
{
    uint8_t current[2] = {0, 0};
    lt86121ex_version(current);
    // Equal versions skip the flash entirely and return 2; a difference in either byte, including
    // a downgrade, goes on to programming.
    if (current[0] == version[0] && current[1] == version[1]) {
        printf("lt86121ex firmware current version=%d.%d, it is the latest already!\n", current[0], current[1]);
        return 2;
    }
    printf("lt86121ex firmware current version=%d.%d, try to update the new firmware!\n", current[0], current[1]);
    printf("open file: %s\n", path ? path : "");
    // Frees any buffers left over before LoadFile fills lt86121ex_fw and lt86121ex_fw_count; a
    // failed load returns 1 without touching the flash.
    Release();
    if (!LtFlash::LoadFile(path, lt86121ex_fw, lt86121ex_fw_count)) {
        return 1;
    }
    return FlashWrite();
}

namespace {

int Reserved()
{
    return 0;
}

// The five reserved slots just return 0; only slot 5 does any work, and UpgradeFirmware in the
// updater calls through it.
const Lt86121exDriverTable_t DRIVER_TABLE = {Reserved, Reserved, Reserved, Reserved, Reserved, lt86121ex_fw_upgrade};

} // namespace

const Lt86121exDriverTable_t* lt86121ex_get_driver_address_table()
{
    return &DRIVER_TABLE;
}
