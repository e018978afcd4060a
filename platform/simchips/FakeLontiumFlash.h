#pragma once
// A model of the flash controller inside the Lontium bridge chips (LT8668SX, LT86121EX,
// LT9611UXC), attached to a FakeI2cBankedChip through its hooks. It holds the SPI flash array
// and interprets the controller registers of its bank the way the flash programmers drive it:
//
//   0x5A  command, acted on as a pulse (value, then 0x00): 0x04 write enable, 0x08 write
//         disable, 0x20 FIFO reset, 0x01 block erase (32 KiB), 0x02 sector erase (4 KiB),
//         0x10 transfer: program the write FIFO at the address (mode 0xDF) or fill the read
//         FIFO with 32 bytes from it (mode 0x5F); any other mode sends a raw command (ignored)
//   0x5B-0x5D  flash address, bits 23-16, 15-8, 7-0
//   0x59  write FIFO, 0x5F read FIFO (block transfers stay on the register)
//   0x5E  transfer mode
//   0xEE  must be 0x01 in the controller's bank for any command to act
//
// Erase and program need write enable and clear it; an erase sets its area to 0xFF and keeps
// the flash busy for a while (block 200 ms, sector 70 ms of the toolkit's clock), during which
// erase, program and read commands are ignored; programming ANDs the data into the flash. A
// stuck bit stays 1 whatever is programmed. The flash starts filled with 0x00, so untouched
// areas are told apart from erased ones.
//
//   auto chip = std::make_shared<SimChips::FakeI2cBankedChip>();
//   SimChips::FakeLontiumFlash flash(chip, SimChips::FakeLontiumFlash::LT86121EX);
//   flash.SetVersion(1, 5);
//   bus.Attach(0, 0x4D, chip);
#include "simchips/FakeI2cBankedChip.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace SimChips {

class FakeLontiumFlash {
public:
    struct Config_t {
        const char* name;
        uint8_t controllerBank;
        uint32_t size;
        uint8_t versionBank;
        uint8_t versionRegs[2];
    };
    // LT8668SX: 512 KiB (firmware, OSD and EDID regions), version in E0:82 (major), E0:83.
    static const Config_t LT8668SX;
    // LT86121EX: 64 KiB firmware area, version in E0:83 (major), E0:84.
    static const Config_t LT86121EX;
    // LT9611UXC: controller in bank 0x80, 64 KiB, version in B0:20 (patch) and B0:21
    // (major in the high nibble, minor in the low one).
    static const Config_t LT9611UXC;

    static constexpr uint32_t BLOCK_SIZE = 0x8000;
    static constexpr uint32_t SECTOR_SIZE = 0x1000;
    static constexpr uint64_t BLOCK_ERASE_MS = 200;
    static constexpr uint64_t SECTOR_ERASE_MS = 70;

    enum class Op_e { BLOCK_ERASE, SECTOR_ERASE, PROGRAM, READ };
    struct Operation_t {
        Op_e op;
        uint32_t address;
        uint32_t length; // bytes programmed or read; the erased size
        bool done;       // false: refused (no write enable, or busy)
        uint64_t timeMs; // toolkit clock
    };

    FakeLontiumFlash(std::shared_ptr<FakeI2cBankedChip> chip, const Config_t& config);
    FakeLontiumFlash(const FakeLontiumFlash&) = delete;
    FakeLontiumFlash& operator=(const FakeLontiumFlash&) = delete;

    const std::shared_ptr<FakeI2cBankedChip>& Chip() const { return m_Chip; }
    const Config_t& Config() const;

    // The version registers as the chip reports them. LT9611UXC: major, minor, patch.
    void SetVersion(uint8_t major, uint8_t minor, uint8_t patch = 0);

    std::vector<uint8_t> Contents(uint32_t address, uint32_t length) const;
    uint8_t At(uint32_t address) const;
    // Flash contents as an earlier programming left them.
    void Preset(uint32_t address, const std::vector<uint8_t>& bytes);
    // Bits (mask) of the byte at address that stay 1 whatever is programmed.
    void StickBit(uint32_t address, uint8_t mask);

    std::vector<Operation_t> Operations() const;
    // Operations of one kind that acted.
    size_t Count(Op_e op) const;
    void ClearOperations();

private:
    struct State;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    std::shared_ptr<State> m_State;
};

} // namespace SimChips
