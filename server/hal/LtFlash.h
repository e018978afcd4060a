#pragma once
// Pieces shared by the flash programmers of the Lontium bridge chips: the register-sequence
// table format, the flash-controller registers and the CRC routine.
#include <cstddef>
#include <cstdint>
#include <vector>

// One entry of a register-sequence table. addr is the chip's 8-bit I2C write address
// (informational; 0 ends the table); op 0x00 writes value to reg, op 0xD0 waits value x 10 ms,
// any other op is skipped.
struct LtFlashTableEntry_t {
    uint8_t addr;
    uint8_t reg;
    uint8_t value;
    uint8_t op;
};
static_assert(sizeof(LtFlashTableEntry_t) == 4);

namespace LtFlash {

constexpr uint8_t OP_WRITE = 0x00;
constexpr uint8_t OP_WAIT = 0xD0;

// Flash-controller registers (bank 0xE0 on the LT8668SX and LT86121EX, 0x80 on the LT9611UXC).
constexpr uint8_t REG_BANK = 0xFF;
constexpr uint8_t REG_FIFO_SETUP = 0x58;
constexpr uint8_t REG_WRITE_FIFO = 0x59;
constexpr uint8_t REG_COMMAND = 0x5A;
constexpr uint8_t REG_ADDR_HIGH = 0x5B;
constexpr uint8_t REG_ADDR_MID = 0x5C;
constexpr uint8_t REG_ADDR_LOW = 0x5D;
constexpr uint8_t REG_MODE = 0x5E;
constexpr uint8_t REG_READ_FIFO = 0x5F;

constexpr uint32_t PAGE_SIZE = 32;
// The 64 KiB firmware area ends in the CRC byte, so a firmware image holds at most 65535 bytes.
constexpr uint32_t FIRMWARE_AREA = 0x10000;
constexpr uint32_t CRC_ADDRESS = 0xFFFF;
constexpr uint32_t MAX_FIRMWARE_SIZE = FIRMWARE_AREA - 1;

using WriteReg = int (*)(uint8_t reg, uint8_t value);

using ReadBlock = int (*)(uint8_t reg, uint8_t length, uint8_t* buffer);
using WriteBlock = int (*)(uint8_t reg, uint8_t length, const uint8_t* data);

// A chip whose flash controller is driven by register-sequence tables (LT8668SX, LT86121EX).
struct TableChip_t {
    WriteReg write;
    WriteBlock writeBlock;
    ReadBlock readBlock;
    const LtFlashTableEntry_t* configurePara;
    const LtFlashTableEntry_t* wren;
    const LtFlashTableEntry_t* data2Fifo;
    const LtFlashTableEntry_t* wrdi;
    const LtFlashTableEntry_t* flash2Fifo1;
    const LtFlashTableEntry_t* flash2Fifo2;
};

// One chip on one bus, reached through the I2C handle layer with the address forced. Each
// access looks the bus up by name, so it works whenever the bus's communicator has opened it.
// Results: 0 success, non-zero failure, reported on standard output with the given line end.
struct Bus_t {
    const char* devName;
    uint32_t device;
    const char* lineEnd;
};
int ReadReg(const Bus_t& bus, uint8_t reg, uint8_t* value);
int WriteReg8(const Bus_t& bus, uint8_t reg, uint8_t value);
// At most 32 bytes; a read copies min(length, 32) bytes into buffer.
int ReadRegBlock(const Bus_t& bus, uint8_t reg, uint8_t length, uint8_t* buffer);
int WriteRegBlock(const Bus_t& bus, uint8_t reg, uint8_t length, const uint8_t* data);

// Runs a table up to its terminating entry with the chip's single-register write; the write
// results are ignored. Waits go through the toolkit's clock.
void RunTable(const LtFlashTableEntry_t* table, WriteReg write);

// 0x5B, 0x5C, 0x5D = address bits 23-16, 15-8, 7-0.
void SetAddress(WriteReg write, uint32_t address);
// Programs the padded pages from base on: per page write enable, data into the FIFO, the
// page's address and the program pulse.
void ProgramPages(const TableChip_t& chip, uint32_t base, const std::vector<uint8_t>& pages);
// Programs the CRC byte at 0xFFFF.
void ProgramCrc(const TableChip_t& chip, uint8_t crc);
// Reads pages x 32 bytes from base into buffer (which must hold them), between a
// configuration run and a write disable.
void ReadPages(const TableChip_t& chip, uint32_t base, uint8_t* buffer, uint32_t pages);

// The firmware CRC: CRC-8, polynomial 0x31, over the image padded with 0xFF to 65535 bytes.
uint8_t FirmwareCrc(const uint8_t* image, uint32_t length);

// Pages needed for length bytes, and the image padded with 0xFF to whole pages.
uint32_t PageCount(uint32_t length);
std::vector<uint8_t> PadToPages(const uint8_t* image, uint32_t length);

// Loads a whole file into a new buffer (the caller releases it with delete[]). Logs
// "file size=%d" (Progress) once the size is known. False, with "Error: Open file fail!" or
// "Error: Read file fail!", when it cannot be opened or read whole. The path is resolved under
// the device root.
bool LoadFile(const char* path, uint8_t*& data, uint32_t& count);

// A programmer's progress ("erase ok", "fw write ok", "fw check ok", the size of the file it
// loaded): debug lines on "sollwind.ltflash", never the terminal.
void Progress(const char* text);

} // namespace LtFlash

// General CRC: width 1 to 32 bits, polynomial, initial value, final XOR, reflected input and
// output; the result is masked to the width (0 for a width out of range).
uint32_t calc_crc(uint8_t width, uint32_t poly, uint32_t init, uint32_t xorout, bool refin, bool refout,
                  const uint8_t* data, uint32_t length);
