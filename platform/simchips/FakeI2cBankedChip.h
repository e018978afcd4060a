#pragma once
// The shared fake banked I2C chip: a register file per bank, where writing the bank-select
// register (0xFF on the Lontium bridge chips) switches the page that later register numbers
// address. Every byte access is recorded as (read or write, bank, register, value, thread).
// A chip without banks (LED drivers, I/O expanders) passes NO_BANK_REGISTER and always uses
// bank 0.
//
// Chip models extend it either by deriving (override HandleWrite / HandleRead) or by hooks
// on a register or on every access. A hook returns PASS to let the register file act as
// usual, HANDLED when it consumed the write or supplied the read value itself, or NACK to
// refuse the transfer. Registers marked as FIFOs keep the register pointer in place during a
// multi-byte transfer (a 32-byte block write to 0x59 is 32 writes to 0x59).
//
//   auto chip = std::make_shared<SimChips::FakeI2cBankedChip>();
//   chip->Set(0xE1, 0x00, 0x19);
//   chip->OnRead(0xE0, 0x5F, [&](auto&, uint8_t, uint8_t, uint8_t& v) { v = flash[i++]; return Hook_e::HANDLED; });
//   bus.Attach(1, 0x43, chip);
#include "simchips/FakeI2c.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace SimChips {

class FakeI2cBankedChip : public FakeI2cDevice {
public:
    static constexpr int NO_BANK_REGISTER = -1;

    enum class Hook_e { PASS, HANDLED, NACK };
    enum class Kind_e { READ, WRITE };

    struct Access_t {
        Kind_e kind;
        uint8_t bank; // the bank selected when the access happened (before a bank switch)
        uint8_t reg;
        uint8_t value; // written, or returned by the read
        bool acked;
        std::thread::id thread;
        bool operator==(const Access_t& other) const
        {
            return kind == other.kind && bank == other.bank && reg == other.reg && value == other.value &&
                   acked == other.acked;
        }
    };

    using WriteHook = std::function<Hook_e(FakeI2cBankedChip& chip, uint8_t bank, uint8_t reg, uint8_t value)>;
    using ReadHook = std::function<Hook_e(FakeI2cBankedChip& chip, uint8_t bank, uint8_t reg, uint8_t& value)>;

    explicit FakeI2cBankedChip(int bankRegister = 0xFF, uint8_t initialBank = 0);

    // Register file, outside of any transfer (not recorded).
    void Set(uint8_t bank, uint8_t reg, uint8_t value);
    void Set(uint8_t bank, uint8_t firstReg, const std::vector<uint8_t>& values);
    uint8_t Get(uint8_t bank, uint8_t reg) const;
    uint8_t Bank() const;
    void SetBank(uint8_t bank);
    int BankRegister() const { return m_BankRegister; }

    // Hooks on one (bank, register), or on every access (tried after the specific ones).
    // For a chip without banks, bank is 0.
    void OnWrite(uint8_t bank, uint8_t reg, WriteHook hook);
    void OnRead(uint8_t bank, uint8_t reg, ReadHook hook);
    void OnAnyWrite(WriteHook hook);
    void OnAnyRead(ReadHook hook);
    // A FIFO register: multi-byte transfers starting at it do not advance the pointer.
    void SetFifo(uint8_t bank, uint8_t reg);
    // A chip that does not answer at all.
    void SetNack(bool nack);

    std::vector<Access_t> Accesses() const;
    std::vector<Access_t> Writes() const;
    std::vector<Access_t> Reads() const;
    void ClearAccesses();
    // Keeps at least the last limit accesses and at most twice as many (0: every access, the
    // default).
    void SetAccessLimit(size_t limit);
    // One line per access, such as "W E0:EE=01", "R E1:00=19", "W E0:FF=E1" (a bank switch),
    // "W 00:3F=FF nack"; easy to compare and to read in a failure.
    std::vector<std::string> Trace() const;
    static std::string Format(const Access_t& access);

    // FakeI2cDevice
    bool Write(const uint8_t* data, size_t length) override;
    bool Read(uint8_t* data, size_t length) override;

protected:
    // One byte written to / read from reg in bank; the default runs the hooks and then the
    // register file (a write to the bank register switches the bank). False: no acknowledge.
    // Called with the chip's (re-entrant) lock held, so overrides and hooks may use the public
    // accessors.
    virtual bool HandleWrite(uint8_t bank, uint8_t reg, uint8_t value);
    virtual bool HandleRead(uint8_t bank, uint8_t reg, uint8_t& value);
    std::array<uint8_t, 256>& Registers(uint8_t bank);
    uint8_t& CurrentBank() { return m_Bank; }

private:
    bool IsFifo(uint8_t bank, uint8_t reg) const;
    void Record(Kind_e kind, uint8_t bank, uint8_t reg, uint8_t value, bool acked);

    mutable std::recursive_mutex m_Lock;
    int m_BankRegister;
    uint8_t m_Bank;
    uint8_t m_Pointer = 0;
    bool m_Nack = false;
    std::map<uint8_t, std::array<uint8_t, 256>> m_Registers;
    std::map<std::pair<uint8_t, uint8_t>, WriteHook> m_WriteHooks;
    std::map<std::pair<uint8_t, uint8_t>, ReadHook> m_ReadHooks;
    std::vector<WriteHook> m_AnyWriteHooks;
    std::vector<ReadHook> m_AnyReadHooks;
    std::set<std::pair<uint8_t, uint8_t>> m_Fifos;
    std::vector<Access_t> m_Accesses;
    size_t m_AccessLimit = 0;
};

} // namespace SimChips
