/*
 * Emulates the flash controller of a banked bridge chip on top of a FakeI2cBankedChip, by
 * installing hooks on the controller bank's command and FIFO registers. A command register write
 * stores a command, and a following zero write runs it against the enable, address and mode
 * registers. Erase and program act only after a write-enable command and only while no earlier
 * erase is still in progress. A read transfer fills a FIFO that reads of the read-FIFO register
 * drain. Each command that reaches an operation is logged, and test-side accessors share one mutex
 * with the hooks.
 */
#include "simchips/FakeLontiumFlash.h"

#include "xp/CClock.h"

#include <deque>
#include <map>
#include <mutex>

namespace SimChips {

const FakeLontiumFlash::Config_t FakeLontiumFlash::LT8668SX = {"LT8668SX", 0xE0, 0x80000, 0xE0, {0x82, 0x83}};
const FakeLontiumFlash::Config_t FakeLontiumFlash::LT86121EX = {"LT86121EX", 0xE0, 0x10000, 0xE0, {0x83, 0x84}};
const FakeLontiumFlash::Config_t FakeLontiumFlash::LT9611UXC = {"LT9611UXC", 0x80, 0x10000, 0xB0, {0x20, 0x21}};

namespace {

constexpr uint8_t REG_ENABLE = 0xEE;
constexpr uint8_t REG_WRITE_FIFO = 0x59;
constexpr uint8_t REG_COMMAND = 0x5A;
constexpr uint8_t REG_ADDR_HIGH = 0x5B;
constexpr uint8_t REG_ADDR_MID = 0x5C;
constexpr uint8_t REG_ADDR_LOW = 0x5D;
constexpr uint8_t REG_MODE = 0x5E;
constexpr uint8_t REG_READ_FIFO = 0x5F;

constexpr uint8_t CMD_BLOCK_ERASE = 0x01;
constexpr uint8_t CMD_SECTOR_ERASE = 0x02;
constexpr uint8_t CMD_WRITE_ENABLE = 0x04;
constexpr uint8_t CMD_WRITE_DISABLE = 0x08;
constexpr uint8_t CMD_TRANSFER = 0x10;
constexpr uint8_t CMD_FIFO_RESET = 0x20;

constexpr uint8_t MODE_PROGRAM = 0xDF;
constexpr uint8_t MODE_READ = 0x5F;
constexpr uint32_t READ_CHUNK = 32;

} // namespace

struct FakeLontiumFlash::State {
    // Flash starts all zero, so a program before an erase can clear no bits.
    explicit State(const Config_t& c) : config(c), flash(c.size, 0x00) {}

    // Called from the chip's hooks, with the chip's lock held.
    void Command(FakeI2cBankedChip& chip, uint8_t value)
    {
        // Taken while the chip's lock is held; the test-side accessors take only this mutex, so
        // the two locks are always taken in the same order.
        std::lock_guard<std::mutex> lock(mutex);
        // A nonzero write only arms the command; the later zero write runs it, and a zero write
        // with nothing armed does nothing.
        if (value != 0) {
            pending = value;
            return;
        }
        const uint8_t command = pending;
        pending = 0;
        const uint8_t bank = config.controllerBank;
        // The pending command is used up even when the enable register does not hold 0x01 and
        // nothing runs.
        if (command == 0 || chip.Get(bank, REG_ENABLE) != 0x01) {
            return;
        }
        // The 24-bit address wraps to the flash size: address 0x90000 in a 0x80000 flash becomes
        // 0x10000.
        const uint32_t address =
            (static_cast<uint32_t>(chip.Get(bank, REG_ADDR_HIGH)) << 16 |
             static_cast<uint32_t>(chip.Get(bank, REG_ADDR_MID)) << 8 | chip.Get(bank, REG_ADDR_LOW)) %
            config.size;
        const uint64_t now = XP::CClock::NowMs();
        // busyUntil is set only by a completed erase; until then program and erase are logged as
        // not done, and reads return 0xFF.
        const bool busy = now < busyUntil;
        switch (command) {
        case CMD_WRITE_ENABLE: writeEnabled = true; break;
        case CMD_WRITE_DISABLE: writeEnabled = false; break;
        case CMD_FIFO_RESET:
            writeFifo.clear();
            readFifo.clear();
            break;
        case CMD_BLOCK_ERASE: Erase(address, BLOCK_SIZE, BLOCK_ERASE_MS, Op_e::BLOCK_ERASE, busy, now); break;
        case CMD_SECTOR_ERASE: Erase(address, SECTOR_SIZE, SECTOR_ERASE_MS, Op_e::SECTOR_ERASE, busy, now); break;
        case CMD_TRANSFER: Transfer(chip.Get(bank, REG_MODE), address, busy, now); break;
        default: break;
        }
    }

    void Erase(uint32_t address, uint32_t size, uint64_t durationMs, Op_e op, bool busy, uint64_t now)
    {
        // Rounds down to the start of the unit: for a size of 4096, address 5000 erases from 4096.
        const uint32_t start = address / size * size;
        const bool act = writeEnabled && !busy;
        operations.push_back({op, start, size, act, now});
        if (!act) {
            return;
        }
        for (uint32_t i = 0; i < size && start + i < config.size; ++i) {
            flash[start + i] = 0xFF;
        }
        // Each erase or program needs a fresh write-enable command.
        writeEnabled = false;
        busyUntil = now + durationMs;
    }

    void Transfer(uint8_t mode, uint32_t address, bool busy, uint64_t now)
    {
        if (mode == MODE_PROGRAM) {
            const bool act = writeEnabled && !busy;
            operations.push_back({Op_e::PROGRAM, address, static_cast<uint32_t>(writeFifo.size()), act, now});
            if (act) {
                for (size_t i = 0; i < writeFifo.size(); ++i) {
                    const uint32_t at = static_cast<uint32_t>((address + i) % config.size);
                    // Programming can only clear bits, and stuck bits stay set: 0xFF programmed
                    // with 0x5A gives 0x5A, and with a stuck mask of 0x01 it gives 0x5B.
                    flash[at] = static_cast<uint8_t>((flash[at] & writeFifo[i]) | Stuck(at));
                }
                writeEnabled = false;
            }
            // The write FIFO is emptied even when the program is refused, so its data is lost.
            writeFifo.clear();
        } else if (mode == MODE_READ) {
            operations.push_back({Op_e::READ, address, READ_CHUNK, !busy, now});
            readFifo.clear();
            // A read always loads a fixed 32-byte chunk, wrapping at the end of the flash, and
            // discards what is left in the FIFO.
            for (uint32_t i = 0; i < READ_CHUNK; ++i) {
                readFifo.push_back(busy ? 0xFF : flash[(address + i) % config.size]);
            }
        } else {
            writeFifo.clear(); // a raw command to the flash (status register set-up)
        }
    }

    uint8_t Stuck(uint32_t address) const
    {
        auto it = stuck.find(address);
        return it == stuck.end() ? 0 : it->second;
    }

    Config_t config;
    mutable std::mutex mutex;
    std::vector<uint8_t> flash;
    std::map<uint32_t, uint8_t> stuck;
    std::vector<uint8_t> writeFifo;
    std::deque<uint8_t> readFifo;
    uint8_t pending = 0;
    bool writeEnabled = false;
    uint64_t busyUntil = 0;
    std::vector<Operation_t> operations;
};

FakeLontiumFlash::FakeLontiumFlash(std::shared_ptr<FakeI2cBankedChip> chip, const Config_t& config)
    : m_Chip(std::move(chip)), m_State(std::make_shared<State>(config))
{
    const uint8_t bank = config.controllerBank;
    // The hooks hold the state by shared pointer, so they remain valid for as long as the chip
    // keeps them, even after this object is gone.
    std::shared_ptr<State> state = m_State;
    m_Chip->SetFifo(bank, REG_WRITE_FIFO);
    m_Chip->SetFifo(bank, REG_READ_FIFO);
    m_Chip->OnWrite(bank, REG_COMMAND, [state](FakeI2cBankedChip& c, uint8_t, uint8_t, uint8_t value) {
        state->Command(c, value);
        // PASS also stores the value in the register file, so the command register reads back the
        // last value written.
        return FakeI2cBankedChip::Hook_e::PASS;
    });
    m_Chip->OnWrite(bank, REG_WRITE_FIFO, [state](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t value) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->writeFifo.push_back(value);
        return FakeI2cBankedChip::Hook_e::PASS;
    });
    m_Chip->OnRead(bank, REG_READ_FIFO, [state](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t& value) {
        std::lock_guard<std::mutex> lock(state->mutex);
        // An empty FIFO reads as 0x00.
        value = 0x00;
        if (!state->readFifo.empty()) {
            value = state->readFifo.front();
            state->readFifo.pop_front();
        }
        return FakeI2cBankedChip::Hook_e::HANDLED;
    });
}

const FakeLontiumFlash::Config_t& FakeLontiumFlash::Config() const
{
    return m_State->config;
}

void FakeLontiumFlash::SetVersion(uint8_t major, uint8_t minor, uint8_t patch)
{
    const Config_t& c = m_State->config;
    // Configs with the same controller bank as the 0x80 preset pack major and minor into one
    // register: version 2.3.7 writes 0x07 and then 0x23; only the low nibble of major survives the
    // shift.
    if (c.controllerBank == LT9611UXC.controllerBank) {
        m_Chip->Set(c.versionBank, c.versionRegs[0], patch);
        m_Chip->Set(c.versionBank, c.versionRegs[1], static_cast<uint8_t>(major << 4 | (minor & 0x0F)));
    } else {
        m_Chip->Set(c.versionBank, c.versionRegs[0], major);
        m_Chip->Set(c.versionBank, c.versionRegs[1], minor);
    }
}

std::vector<uint8_t> FakeLontiumFlash::Contents(uint32_t address, uint32_t length) const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    std::vector<uint8_t> bytes;
    // Reads are cut off at the end of the flash, so fewer bytes than length may come back.
    for (uint32_t i = 0; i < length && address + i < m_State->flash.size(); ++i) {
        bytes.push_back(m_State->flash[address + i]);
    }
    return bytes;
}

uint8_t FakeLontiumFlash::At(uint32_t address) const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // An address past the end throws std::out_of_range.
    return m_State->flash.at(address);
}

void FakeLontiumFlash::Preset(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    for (size_t i = 0; i < bytes.size() && address + i < m_State->flash.size(); ++i) {
        m_State->flash[address + i] = bytes[i];
    }
}

void FakeLontiumFlash::StickBit(uint32_t address, uint8_t mask)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // Masks accumulate across calls and apply only when a program lands on the address.
    m_State->stuck[address] |= mask;
}

std::vector<FakeLontiumFlash::Operation_t> FakeLontiumFlash::Operations() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->operations;
}

size_t FakeLontiumFlash::Count(Op_e op) const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    size_t count = 0;
    for (const Operation_t& operation : m_State->operations) {
        // Operations that were refused, because write was not enabled or the flash was busy, are
        // not counted.
        if (operation.op == op && operation.done) {
            ++count;
        }
    }
    return count;
}

void FakeLontiumFlash::ClearOperations()
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->operations.clear();
}

} // namespace SimChips
