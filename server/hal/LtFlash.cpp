/*
 * Implements the helpers the Lontium flash programmers share: a generic bitwise CRC, register
 * access through the I2C handle layer and a runner for register-sequence tables. Page programming,
 * read-back, padding and file loading are built on them. The table-driven functions only issue
 * writes through the chip's function pointers and ignore their results, so any check has to come
 * from reading the flash back.
 */
#include "hal/LtFlash.h"

#include "i2c/I2cHandle.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

uint32_t Reflect(uint32_t value, uint8_t width)
{
    // Mirrors the low width bits: Reflect(0x01, 8) is 0x80 and Reflect(0x3, 4) is 0xC; bits above
    // width are dropped.
    uint32_t result = 0;
    for (uint8_t i = 0; i < width; ++i) {
        if (value & (1u << i)) {
            result |= 1u << (width - 1 - i);
        }
    }
    return result;
}

} // namespace

uint32_t calc_crc(uint8_t width, uint32_t poly, uint32_t init, uint32_t xorout, bool refin, bool refout,
                  const uint8_t* data, uint32_t length)
{
    if (width == 0 || width > 32 || (!data && length)) {
        return 0;
    }
    // Width 32 gets its own mask because shifting 1u by 32 is undefined.
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    const uint32_t top = 1u << (width - 1);
    uint32_t crc = init & mask;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t byte = refin ? static_cast<uint8_t>(Reflect(data[i], 8)) : data[i];
        // Input bits enter most significant first. When the incoming bit differs from the bit
        // shifted out of the top, the polynomial is XORed in; with width 8 the top bit is 0x80 and
        // the mask 0xFF.
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = (byte >> bit) & 1u;
            const bool out = (crc & top) != 0;
            crc = (crc << 1) & mask;
            if (in != out) {
                crc ^= poly & mask;
            }
        }
    }
    if (refout) {
        crc = Reflect(crc, width);
    }
    return (crc ^ xorout) & mask;
}

namespace LtFlash {
namespace {

I2cHandle_t* Handle(const Bus_t& bus, int& index)
{
    // The bus is looked up by name on every call rather than cached; index is set even on failure
    // so that the caller's messages can show it.
    index = i2c_get_index(bus.devName);
    if (index < 0) {
        printf("index[%d] i2c_get_index Error%s", index, bus.lineEnd);
        return nullptr;
    }
    I2cHandle_t* handle = i2c_get_handle(index);
    if (!handle) {
        printf("index[%d] i2c_get_handle Error%s", index, bus.lineEnd);
    }
    return handle;
}

int Report(const Bus_t& bus, int index, bool read, uint8_t reg, int ret)
{
    if (ret != 0) {
        if (read) {
            printf("index[%d] i2c_read: read register 0x%x error, ret = 0x%x.%s", index, reg, static_cast<unsigned>(ret),
                   bus.lineEnd);
        } else {
            printf("index[%d] i2c_write: write register 0x%x error, ret = 0x%x.%s", index, reg,
                   static_cast<unsigned>(ret), bus.lineEnd);
        }
    }
    return ret;
}

} // namespace

int ReadReg(const Bus_t& bus, uint8_t reg, uint8_t* value)
{
    int index = -1;
    I2cHandle_t* handle = Handle(bus, index);
    if (!handle) {
        return -1;
    }
    if (!handle->read) {
        printf("index[%d] i2c_get_handle i2c_read Error%s", index, bus.lineEnd);
        return -1;
    }
    // Report prints a failure and passes the handle's result through unchanged.
    return Report(bus, index, true, reg, handle->read(handle, bus.device, reg, value, I2C_FORCE_FLAG));
}

int WriteReg8(const Bus_t& bus, uint8_t reg, uint8_t value)
{
    int index = -1;
    I2cHandle_t* handle = Handle(bus, index);
    if (!handle) {
        return -1;
    }
    if (!handle->write) {
        printf("index[%d] i2c_get_handle i2c_write Error%s", index, bus.lineEnd);
        return -1;
    }
    return Report(bus, index, false, reg, handle->write(handle, bus.device, reg, value, I2C_FORCE_FLAG));
}

int ReadRegBlock(const Bus_t& bus, uint8_t reg, uint8_t length, uint8_t* buffer)
{
    int index = -1;
    I2cHandle_t* handle = Handle(bus, index);
    if (!handle) {
        return -1;
    }
    if (!handle->read_block) {
        printf("index[%d] i2c_get_handle i2c_read Error%s", index, bus.lineEnd);
        return -1;
    }
    // The handle always fills a whole block.
    uint8_t block[I2C_BLOCK_MAX_BYTES] = {};
    const int ret = Report(bus, index, true, reg,
                           handle->read_block(handle, bus.device, reg, length, block, I2C_FORCE_FLAG));
    if (ret == 0) {
        // Only a successful read reaches buffer, and never more than one block, so a length above
        // 32 copies 32 bytes.
        std::copy_n(block, std::min<int>(length, I2C_BLOCK_MAX_BYTES), buffer);
    }
    return ret;
}

int WriteRegBlock(const Bus_t& bus, uint8_t reg, uint8_t length, const uint8_t* data)
{
    int index = -1;
    I2cHandle_t* handle = Handle(bus, index);
    if (!handle) {
        return -1;
    }
    if (!handle->write_block) {
        printf("index[%d] i2c_get_handle i2c_write Error%s", index, bus.lineEnd);
        return -1;
    }
    // Lengths above one block are cut to I2C_BLOCK_MAX_BYTES before the handle sees them.
    const int length32 = std::min<int>(length, I2C_BLOCK_MAX_BYTES);
    return Report(bus, index, false, reg,
                  handle->write_block(handle, bus.device, reg, length32, data, I2C_FORCE_FLAG));
}

void RunTable(const LtFlashTableEntry_t* table, WriteReg write)
{
    // A null table runs nothing, and an entry with addr 0 ends the run before its op is looked at;
    // a wait value of 5 sleeps 50 ms.
    for (const LtFlashTableEntry_t* entry = table; entry && entry->addr != 0; ++entry) {
        if (entry->op == OP_WRITE) {
            write(entry->reg, entry->value);
        } else if (entry->op == OP_WAIT) {
            XP::CThread::Sleep(entry->value * 10u);
        }
    }
}

void SetAddress(WriteReg write, uint32_t address)
{
    // Example: 0x012345 writes 0x01, 0x23 and 0x45; bits above 23 are dropped.
    write(REG_ADDR_HIGH, static_cast<uint8_t>(address >> 16));
    write(REG_ADDR_MID, static_cast<uint8_t>(address >> 8));
    write(REG_ADDR_LOW, static_cast<uint8_t>(address));
}

void ProgramPages(const TableChip_t& chip, uint32_t base, const std::vector<uint8_t>& pages)
{
    // Only whole pages are written, so a trailing partial page is skipped, which is why the pages
    // come from PadToPages. The page at offset 64 goes to base + 64, and 0x10 followed by 0x00 on
    // the command register forms the program pulse.
    for (size_t offset = 0; offset + PAGE_SIZE <= pages.size(); offset += PAGE_SIZE) {
        RunTable(chip.wren, chip.write);
        RunTable(chip.data2Fifo, chip.write);
        chip.writeBlock(REG_WRITE_FIFO, PAGE_SIZE, pages.data() + offset);
        SetAddress(chip.write, base + static_cast<uint32_t>(offset));
        chip.write(REG_COMMAND, 0x10);
        chip.write(REG_COMMAND, 0x00);
    }
}

void ProgramCrc(const TableChip_t& chip, uint8_t crc)
{
    RunTable(chip.wren, chip.write);
    RunTable(chip.data2Fifo, chip.write);
    // The CRC goes into the FIFO as a single byte rather than as a page.
    chip.write(REG_WRITE_FIFO, crc);
    SetAddress(chip.write, CRC_ADDRESS);
    chip.write(REG_COMMAND, 0x10);
    chip.write(REG_COMMAND, 0x00);
}

void ReadPages(const TableChip_t& chip, uint32_t base, uint8_t* buffer, uint32_t pages)
{
    // The configuration table runs once before all pages and the write-disable table once after
    // them; each page repeats both flash-to-FIFO tables around its address.
    RunTable(chip.configurePara, chip.write);
    for (uint32_t k = 0; k < pages; ++k) {
        RunTable(chip.flash2Fifo1, chip.write);
        SetAddress(chip.write, base + k * PAGE_SIZE);
        RunTable(chip.flash2Fifo2, chip.write);
        chip.write(REG_FIFO_SETUP, 0x21);
        chip.readBlock(REG_READ_FIFO, PAGE_SIZE, buffer + static_cast<size_t>(k) * PAGE_SIZE);
    }
    RunTable(chip.wrdi, chip.write);
}

uint8_t FirmwareCrc(const uint8_t* image, uint32_t length)
{
    std::vector<uint8_t> padded(MAX_FIRMWARE_SIZE, 0xFF);
    // Bytes past MAX_FIRMWARE_SIZE are ignored, so the CRC always covers exactly 65535 bytes.
    for (uint32_t i = 0; i < length && i < MAX_FIRMWARE_SIZE; ++i) {
        padded[i] = image[i];
    }
    return static_cast<uint8_t>(calc_crc(8, 0x31, 0x00, 0x00, false, false, padded.data(), MAX_FIRMWARE_SIZE));
}

uint32_t PageCount(uint32_t length)
{
    // Rounds up: 33 bytes need (33 + 31) / 32 = 2 pages, and 0 bytes need none.
    return (length + PAGE_SIZE - 1) / PAGE_SIZE;
}

std::vector<uint8_t> PadToPages(const uint8_t* image, uint32_t length)
{
    // For 33 bytes this is 64 bytes, of which bytes 33 to 63 stay 0xFF; an empty image gives an
    // empty vector.
    std::vector<uint8_t> pages(static_cast<size_t>(PageCount(length)) * PAGE_SIZE, 0xFF);
    for (uint32_t i = 0; i < length; ++i) {
        pages[i] = image[i];
    }
    return pages;
}

bool LoadFile(const char* path, uint8_t*& data, uint32_t& count)
{
    // data is cleared first, so it is null on every failure; count is set only once the size is
    // known.
    data = nullptr;
    const std::string resolved = XP::DeviceRoot::Resolve(path ? path : "");
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("Error: Open file fail!");
        return false;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    Progress(("file size=" + std::to_string(static_cast<int>(size))).c_str());
    if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        printf("Error: Read file fail!");
        ::close(fd);
        return false;
    }
    count = static_cast<uint32_t>(size);
    // One spare byte so that an empty file still gets a buffer.
    uint8_t* buffer = new uint8_t[static_cast<size_t>(size) + 1]();
    size_t done = 0;
    // A read interrupted by a signal is retried, while a zero-byte read before the size is reached
    // fails the load like an error.
    while (done < static_cast<size_t>(size)) {
        const ssize_t n = ::read(fd, buffer + done, static_cast<size_t>(size) - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            printf("Error: Read file fail!");
            delete[] buffer;
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    data = buffer;
    return true;
}

void Progress(const char* text)
{
    // The category is looked up on each call, and messages appear only when debug logging is
    // enabled for it.
    log4cpp::Category::getInstance("sollwind.ltflash").debug("%s", text);
}

} // namespace LtFlash
