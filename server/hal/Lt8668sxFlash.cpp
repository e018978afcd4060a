/*
 * Programs the LT8668SX's flash over I2C by replaying register tables and calling the shared
 * LtFlash page routines. A load puts an image in the heap buffer lt8668sx_fw. lt8668sx_flash_write
 * then erases the region its code selects, programs the padded pages, adds a CRC for firmware,
 * reads the region back into fw_datas, compares, and frees the image. The upgrade and read
 * functions are reached through a positional driver table. All state lives in process globals and
 * nothing here locks, so callers must serialise these calls.
 */
#include "hal/Lt8668sxFlash.h"

#include "hal/DataConvertor.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Bus path and 7-bit address of the chip. The tables carry 0x86, which is 0x43 shifted left one
// bit.
constexpr LtFlash::Bus_t BUS = {"/dev/i2c-1", 0x43, ""};
constexpr uint8_t A = 0x86; // the chip's write address, as the tables carry it
constexpr uint8_t W = LtFlash::OP_WRITE;
// An OP_WAIT entry carries its delay in the value field (50, 60 or 7 below); its register field is
// 0.
constexpr uint8_t D = LtFlash::OP_WAIT;
constexpr char READBACK_FILE[] = "/tmp/lt8668_fw_readback.bin";

} // namespace

// Three-byte big-endian flash base of each region. The erase tables write the same three bytes to
// 0x5B-0x5D; the block erases pulse 0x5A with 0x01 and the sector erases with 0x02.
const uint8_t fw_key_addr[3] = {0x00, 0x00, 0x00};
const uint8_t edid_key_addr[3] = {0x07, 0x00, 0x00};
const uint8_t osd_color_key_addr[3] = {0x05, 0x40, 0x00};
const uint8_t osd_cmd_key_addr[3] = {0x06, 0x00, 0x00};
const uint8_t osd_font_key_addr[3] = {0x06, 0x80, 0x00};

// Every table ends with an all-zero entry. This one opens bank access in 0xE0 and is run before
// every erase.
const LtFlashTableEntry_t lt8668sx_ConfigureParaTable[] = {
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5E, 0xC1, W}, {A, 0x58, 0x00, W}, {A, 0x59, 0x50, W},
    {A, 0x5A, 0x10, W}, {A, 0x5A, 0x00, W}, {A, 0x58, 0x21, W}, {A, 0x00, 50, D},   {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt8668sx_WrenTable[] = {
    {A, 0xFF, 0xE1, W}, {A, 0x03, 0x2E, W}, {A, 0x03, 0xEE, W}, {A, 0xFF, 0xE0, W},
    {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt8668sx_I2cData2FifoTable[] = {
    {A, 0x5E, 0xDF, W}, {A, 0x5A, 0x20, W}, {A, 0x5A, 0x00, W}, {A, 0x58, 0x21, W}, {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt8668sx_WrdiTable[] = {
    {A, 0x5A, 0x08, W}, {A, 0x5A, 0x00, W}, {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt8668sx_Flash2FifoTable_1[] = {
    {A, 0x5E, 0x5F, W}, {A, 0x5A, 0x20, W}, {A, 0x5A, 0x00, W}, {0, 0, 0, 0},
};
const LtFlashTableEntry_t lt8668sx_Flash2FifoTable_2[] = {
    {A, 0x5A, 0x10, W}, {A, 0x5A, 0x00, W}, {0, 0, 0, 0},
};
// Block erases at 0x0000 and 0x8000.
const LtFlashTableEntry_t lt8668sx_Fw_BlockEraseTable[] = {
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {A, 0x5B, 0x00, W},
    {A, 0x5C, 0x00, W}, {A, 0x5D, 0x00, W}, {A, 0x5A, 0x01, W}, {A, 0x5A, 0x00, W}, {A, 0x00, 60, D},
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {A, 0x5B, 0x00, W},
    {A, 0x5C, 0x80, W}, {A, 0x5D, 0x00, W}, {A, 0x5A, 0x01, W}, {A, 0x5A, 0x00, W}, {A, 0x00, 60, D},
    {0, 0, 0, 0},
};
// Sector erase at 0x70000.
const LtFlashTableEntry_t lt8668sx_Edid_SectorEraseTable[] = {
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {A, 0x5B, 0x07, W},
    {A, 0x5C, 0x00, W}, {A, 0x5D, 0x00, W}, {A, 0x5A, 0x02, W}, {A, 0x5A, 0x00, W}, {A, 0x00, 7, D},
    {0, 0, 0, 0},
};
// Sector erase at 0x54000.
const LtFlashTableEntry_t lt8668sx_OsdColor_SectorEraseTable[] = {
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {A, 0x5B, 0x05, W},
    {A, 0x5C, 0x40, W}, {A, 0x5D, 0x00, W}, {A, 0x5A, 0x02, W}, {A, 0x5A, 0x00, W}, {A, 0x00, 7, D},
    {0, 0, 0, 0},
};
// Sector erase at 0x60000.
const LtFlashTableEntry_t lt8668sx_OsdCmd_SectorEraseTable[] = {
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {A, 0x5B, 0x06, W},
    {A, 0x5C, 0x00, W}, {A, 0x5D, 0x00, W}, {A, 0x5A, 0x02, W}, {A, 0x5A, 0x00, W}, {A, 0x00, 7, D},
    {0, 0, 0, 0},
};
// Block erase at 0x68000.
const LtFlashTableEntry_t lt8668sx_OsdFont_BlockEraseTable[] = {
    {A, 0xFF, 0xE0, W}, {A, 0xEE, 0x01, W}, {A, 0x5A, 0x04, W}, {A, 0x5A, 0x00, W}, {A, 0x5B, 0x06, W},
    {A, 0x5C, 0x80, W}, {A, 0x5D, 0x00, W}, {A, 0x5A, 0x01, W}, {A, 0x5A, 0x00, W}, {A, 0x00, 60, D},
    {0, 0, 0, 0},
};

// The loaded image and its size. lt8668sx_load_file sets them, and every exit of
// lt8668sx_flash_write frees the image.
uint8_t* lt8668sx_fw = nullptr;
uint32_t lt8668sx_fw_count = 0;
// CRC of the last firmware image programmed.
uint8_t lt8668sx_fw_crc = 0;
// Readback buffer shared by every read path; reads are clamped to its 64 KiB.
uint8_t fw_datas[65536];

int lt8668sx_read_reg(uint8_t reg, uint8_t* value)
{
    return LtFlash::ReadReg(BUS, reg, value);
}

int lt8668sx_write_reg(uint8_t reg, uint8_t value)
{
    return LtFlash::WriteReg8(BUS, reg, value);
}

int lt8668sx_read_reg_block(uint8_t reg, uint8_t length, uint8_t* buffer)
{
    return LtFlash::ReadRegBlock(BUS, reg, length, buffer);
}

int lt8668sx_write_reg_block(uint8_t reg, uint8_t length, const uint8_t* data)
{
    return LtFlash::WriteRegBlock(BUS, reg, length, data);
}

namespace {

// Hands the register helpers and the controller tables to LtFlash's page programming and page
// reading.
const LtFlash::TableChip_t CHIP = {
    lt8668sx_write_reg,          lt8668sx_write_reg_block,   lt8668sx_read_reg_block,
    lt8668sx_ConfigureParaTable, lt8668sx_WrenTable,         lt8668sx_I2cData2FifoTable,
    lt8668sx_WrdiTable,          lt8668sx_Flash2FifoTable_1, lt8668sx_Flash2FifoTable_2,
};

struct Region_t {
    const uint8_t* address;
    const LtFlashTableEntry_t* erase;
    bool firmware;
};

// Any region code not listed falls through to firmware, with its block erase and CRC.
Region_t FindRegion(uint8_t region)
{
    switch (region) {
    case RTEMS_UPDATE_EDID: return {edid_key_addr, lt8668sx_Edid_SectorEraseTable, false};
    case RTEMS_UPDATE_OSD_COLOR: return {osd_color_key_addr, lt8668sx_OsdColor_SectorEraseTable, false};
    case RTEMS_UPDATE_OSD_CMD: return {osd_cmd_key_addr, lt8668sx_OsdCmd_SectorEraseTable, false};
    case RTEMS_UPDATE_OSD_FONT: return {osd_font_key_addr, lt8668sx_OsdFont_BlockEraseTable, false};
    default: return {fw_key_addr, lt8668sx_Fw_BlockEraseTable, true};
    }
}

// osd_color_key_addr {0x05, 0x40, 0x00} gives 0x054000, and edid_key_addr gives 0x070000.
uint32_t Base(const Region_t& region)
{
    return static_cast<uint32_t>(region.address[0]) << 16 | static_cast<uint32_t>(region.address[1]) << 8 |
           region.address[2];
}

void ReleaseImage()
{
    delete[] lt8668sx_fw;
    lt8668sx_fw = nullptr;
}

} // namespace

void lt8668sx_run_table(const LtFlashTableEntry_t* table)
{
    LtFlash::RunTable(table, lt8668sx_write_reg);
}

void lt8668sx_version(uint8_t* version)
{
    uint8_t major = 0;
    uint8_t minor = 0;
    lt8668sx_write_reg(0xFF, 0xE0);
    XP::CThread::Sleep(500);
    lt8668sx_read_reg(0x82, &major);
    lt8668sx_read_reg(0x83, &minor);
    printf("%s:%d: fw version=0x%02x-0x%02x\n", "lt8668sx_version", __LINE__, major, minor);
    version[0] = major;
    version[1] = minor;
}

int lt8668sx_load_file(const char* path)
{
    // Frees any earlier image first. Returns 0 when the file loaded and 1 otherwise.
    ReleaseImage();
    return LtFlash::LoadFile(path, lt8668sx_fw, lt8668sx_fw_count) ? 0 : 1;
}

int lt8668sx_flash_write(uint8_t regionCode)
{
    const Region_t region = FindRegion(regionCode);
    const uint32_t base = Base(region);
    const uint32_t length = lt8668sx_fw_count;
    // The firmware area ends in the CRC byte; the other regions end where their erase ends.
    const uint32_t limit = region.firmware ? LtFlash::MAX_FIRMWARE_SIZE : LtFlash::FIRMWARE_AREA;
    // Checked before any erase, so a missing or oversized image leaves the flash untouched.
    if (!lt8668sx_fw || length > limit) {
        printf("\nFile size is out of range!");
        ReleaseImage();
        return 1;
    }

    lt8668sx_run_table(lt8668sx_ConfigureParaTable);
    lt8668sx_run_table(region.erase);
    LtFlash::Progress("erase ok");

    lt8668sx_write_reg(0xFE, 0xE0);
    lt8668sx_write_reg(0xEE, 0x01);
    {
        // The padded pages are scoped so they are released before the readback.
        const std::vector<uint8_t> pages = LtFlash::PadToPages(lt8668sx_fw, length);
        LtFlash::ProgramPages(CHIP, base, pages);
    }
    if (region.firmware) {
        lt8668sx_fw_crc = LtFlash::FirmwareCrc(lt8668sx_fw, length);
        LtFlash::ProgramCrc(CHIP, lt8668sx_fw_crc);
    }
    lt8668sx_run_table(lt8668sx_WrdiTable);
    LtFlash::Progress("fw write ok");

    // Compares length bytes of the readback with the image. The first mismatch fails the write,
    // and the image is freed either way.
    lt8668sx_flash_read(length, regionCode);
    for (uint32_t i = 0; i < length; ++i) {
        if (fw_datas[i] != lt8668sx_fw[i]) {
            printf("lt8668sx firmware check failed i=%d, fw_datas[i]=%x, lt8668sx_fw[i]=%x!!!\n", static_cast<int>(i),
                   fw_datas[i], lt8668sx_fw[i]);
            ReleaseImage();
            return 1;
        }
    }
    ReleaseImage();
    LtFlash::Progress("fw check ok");
    return 0;
}

void lt8668sx_flash_read(uint32_t length, uint8_t regionCode)
{
    // Clamps the length to fw_datas, zeroes that span, and reads enough whole pages to cover it.
    length = std::min<uint32_t>(length, sizeof(fw_datas));
    std::memset(fw_datas, 0, length);
    LtFlash::ReadPages(CHIP, Base(FindRegion(regionCode)), fw_datas, LtFlash::PageCount(length));
}

int lt8668sx_fw_upgrade(uint8_t region, const char* path, const uint8_t* version)
{
    uint8_t current[2] = {0, 0};
    lt8668sx_version(current);
    // Equal major and minor means no programming and result 2, kept apart from 0 for success and 1
    // for failure.
    if (current[0] == version[0] && current[1] == version[1]) {
        printf("LT8668SX firmware current version=%d.%d, it is the latest already!\n", current[0], current[1]);
        return 2;
    }
    printf("LT8668SX firmware current version=%d.%d, try to update the new firmware!\n", current[0], current[1]);
    if (lt8668sx_load_file(path) != 0) {
        return 1;
    }
    return lt8668sx_flash_write(region);
}

int lt8668sx_osd_upgrade(uint8_t region, const char* path)
{
    // Any code other than color or cmd is logged as font.
    const char* name = region == RTEMS_UPDATE_OSD_COLOR ? "color" : region == RTEMS_UPDATE_OSD_CMD ? "cmd" : "font";
    printf("update osd %s using bin file.\n", name);
    if (lt8668sx_load_file(path) != 0) {
        return 1;
    }
    return lt8668sx_flash_write(region);
}

int lt8668sx_edid_upgrade(const char* path)
{
    if (lt8668sx_load_file(path) != 0) {
        return 1;
    }
    return lt8668sx_flash_write(RTEMS_UPDATE_EDID);
}

void lt8668sx_edid_read(uint8_t* destination, uint32_t length)
{
    constexpr uint32_t EDID_SIZE = 256;
    // Sets the global count to 256 before reading, and copies at most 256 bytes even when length
    // is larger.
    lt8668sx_fw_count = EDID_SIZE;
    lt8668sx_flash_read(EDID_SIZE, RTEMS_UPDATE_EDID);
    if (destination) {
        std::memcpy(destination, fw_datas, std::min(length, EDID_SIZE));
    }
}

int lt8668sx_fw_readback()
{
    lt8668sx_fw_count = LtFlash::FIRMWARE_AREA;
    lt8668sx_flash_read(LtFlash::FIRMWARE_AREA, RTEMS_UPDATE_FW);
    const int fd = DataConvertor::CreateImageFile(XP::DeviceRoot::Resolve(READBACK_FILE));
    if (fd < 0) {
        printf("Error: Open file fail!");
        return 1;
    }
    size_t done = 0;
    // Writes the whole 64 KiB buffer, looping over partial writes. A zero or negative write result
    // fails.
    while (done < sizeof(fw_datas)) {
        const ssize_t n = ::write(fd, fw_datas + done, sizeof(fw_datas) - done);
        if (n <= 0) {
            printf("Error: Write file fail!");
            ::close(fd);
            return 1;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return 0;
}

namespace {

int Reserved()
{
    return 0;
}

// Entries are positional. The Reserved slots do nothing and return 0.
const Lt8668sxDriverTable_t DRIVER_TABLE = {
    Reserved,        Reserved, Reserved, lt8668sx_fw_readback, Reserved, lt8668sx_fw_upgrade, lt8668sx_osd_upgrade,
    lt8668sx_edid_upgrade, lt8668sx_edid_read,
};

} // namespace

const Lt8668sxDriverTable_t* lt8668sx_get_driver_address_table()
{
    return &DRIVER_TABLE;
}
