/*
 * Emulates a register-addressed I2C chip whose registers are split into banks, with one register
 * selecting the bank. A write transaction sets the register pointer from its first byte and stores
 * each following byte; a read transaction returns bytes from the pointer onward. Each byte passes
 * through HandleWrite or HandleRead, which try the hooks before the register file, and each is
 * logged through Record. One recursive lock guards all state, so hooks and overrides can call the
 * public accessors while a transfer runs.
 */
#include "simchips/FakeI2cBankedChip.h"

#include <cstdio>

namespace SimChips {

FakeI2cBankedChip::FakeI2cBankedChip(int bankRegister, uint8_t initialBank)
    : m_BankRegister(bankRegister), m_Bank(bankRegister < 0 ? 0 : initialBank)
{
}

std::array<uint8_t, 256>& FakeI2cBankedChip::Registers(uint8_t bank)
{
    // A bank is created zero-filled on first use, so an untouched register reads 0.
    auto it = m_Registers.find(bank);
    if (it == m_Registers.end()) {
        it = m_Registers.emplace(bank, std::array<uint8_t, 256>{}).first;
    }
    return it->second;
}

void FakeI2cBankedChip::Set(uint8_t bank, uint8_t reg, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    Registers(bank)[reg] = value;
}

void FakeI2cBankedChip::Set(uint8_t bank, uint8_t firstReg, const std::vector<uint8_t>& values)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    auto& registers = Registers(bank);
    // Values that would run past register 0xFF are dropped rather than wrapped: with firstReg 0xFE
    // and three values, only 0xFE and 0xFF are set.
    for (size_t i = 0; i < values.size() && firstReg + i < registers.size(); ++i) {
        registers[firstReg + i] = values[i];
    }
}

uint8_t FakeI2cBankedChip::Get(uint8_t bank, uint8_t reg) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The bank register reads as the current bank in every bank, whatever bank is passed in.
    if (m_BankRegister >= 0 && reg == m_BankRegister) {
        return m_Bank;
    }
    // A lookup that does not create the bank, so this const read leaves the map unchanged.
    auto it = m_Registers.find(bank);
    return it == m_Registers.end() ? 0 : it->second[reg];
}

uint8_t FakeI2cBankedChip::Bank() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Bank;
}

void FakeI2cBankedChip::SetBank(uint8_t bank)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_BankRegister >= 0) {
        m_Bank = bank;
    }
}

void FakeI2cBankedChip::OnWrite(uint8_t bank, uint8_t reg, WriteHook hook)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A second hook on the same bank and register replaces the first.
    m_WriteHooks[{bank, reg}] = std::move(hook);
}

void FakeI2cBankedChip::OnRead(uint8_t bank, uint8_t reg, ReadHook hook)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_ReadHooks[{bank, reg}] = std::move(hook);
}

void FakeI2cBankedChip::OnAnyWrite(WriteHook hook)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Hooks of this kind accumulate and are tried in the order they were added.
    m_AnyWriteHooks.push_back(std::move(hook));
}

void FakeI2cBankedChip::OnAnyRead(ReadHook hook)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_AnyReadHooks.push_back(std::move(hook));
}

void FakeI2cBankedChip::SetFifo(uint8_t bank, uint8_t reg)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Fifos.insert({bank, reg});
}

void FakeI2cBankedChip::SetNack(bool nack)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Nack = nack;
}

std::vector<FakeI2cBankedChip::Access_t> FakeI2cBankedChip::Accesses() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Accesses;
}

std::vector<FakeI2cBankedChip::Access_t> FakeI2cBankedChip::Writes() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    std::vector<Access_t> result;
    for (const auto& access : m_Accesses) {
        if (access.kind == Kind_e::WRITE) {
            result.push_back(access);
        }
    }
    return result;
}

std::vector<FakeI2cBankedChip::Access_t> FakeI2cBankedChip::Reads() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    std::vector<Access_t> result;
    for (const auto& access : m_Accesses) {
        if (access.kind == Kind_e::READ) {
            result.push_back(access);
        }
    }
    return result;
}

void FakeI2cBankedChip::SetAccessLimit(size_t limit)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_AccessLimit = limit;
}

void FakeI2cBankedChip::ClearAccesses()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Accesses.clear();
}

std::string FakeI2cBankedChip::Format(const Access_t& access)
{
    char text[32];
    // The longest line, such as "W FF:FF=FF nack", fits well within the buffer.
    std::snprintf(text, sizeof(text), "%c %02X:%02X=%02X%s", access.kind == Kind_e::WRITE ? 'W' : 'R', access.bank,
                  access.reg, access.value, access.acked ? "" : " nack");
    return text;
}

std::vector<std::string> FakeI2cBankedChip::Trace() const
{
    std::vector<std::string> lines;
    // Works on a copy taken under the lock, so the lock is not held while formatting.
    for (const auto& access : Accesses()) {
        lines.push_back(Format(access));
    }
    return lines;
}

bool FakeI2cBankedChip::IsFifo(uint8_t bank, uint8_t reg) const
{
    // Takes no lock; it is only called from Write and Read, which already hold it.
    return m_Fifos.count({bank, reg}) != 0;
}

void FakeI2cBankedChip::Record(Kind_e kind, uint8_t bank, uint8_t reg, uint8_t value, bool acked)
{
    m_Accesses.push_back(Access_t{kind, bank, reg, value, acked, std::this_thread::get_id()});
    // Trimming only when the log reaches twice the limit keeps the cost of erasing low: with a
    // limit of 3, the sixth access drops the oldest three.
    if (m_AccessLimit != 0 && m_Accesses.size() >= 2 * m_AccessLimit) {
        m_Accesses.erase(m_Accesses.begin(), m_Accesses.begin() + static_cast<std::ptrdiff_t>(m_AccessLimit));
    }
}

bool FakeI2cBankedChip::Write(const uint8_t* data, size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // An address-only transaction carries no register pointer and leaves the pointer unchanged.
    if (length == 0) {
        return !m_Nack;
    }
    if (m_Nack) {
        // A refused transfer logs the registers the bytes would have reached, computed from the
        // first byte with 8-bit wraparound, without moving the pointer.
        for (size_t i = 1; i < length; ++i) {
            Record(Kind_e::WRITE, m_Bank, static_cast<uint8_t>(data[0] + i - 1), data[i], false);
        }
        return false;
    }
    m_Pointer = data[0];
    for (size_t i = 1; i < length; ++i) {
        // The bank is read again for each byte, so a write to the bank register in the middle of a
        // transfer sends the later bytes to the new bank.
        const uint8_t bank = m_Bank;
        const uint8_t reg = m_Pointer;
        const bool ok = HandleWrite(bank, reg, data[i]);
        Record(Kind_e::WRITE, bank, reg, data[i], ok);
        if (!ok) {
            // Bytes before the refused one stay applied and the remaining bytes are not processed.
            return false;
        }
        if (!IsFifo(bank, reg)) {
            // The pointer is 8-bit, so a transfer running past register 0xFF continues at 0x00.
            ++m_Pointer;
        }
    }
    return true;
}

bool FakeI2cBankedChip::Read(uint8_t* data, size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_Nack) {
        for (size_t i = 0; i < length; ++i) {
            // Uses the pointer left by the last write or read, since a read transaction carries no
            // register number.
            Record(Kind_e::READ, m_Bank, static_cast<uint8_t>(m_Pointer + i), 0, false);
        }
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const uint8_t bank = m_Bank;
        const uint8_t reg = m_Pointer;
        uint8_t value = 0;
        const bool ok = HandleRead(bank, reg, value);
        Record(Kind_e::READ, bank, reg, value, ok);
        if (!ok) {
            return false;
        }
        data[i] = value;
        if (!IsFifo(bank, reg)) {
            ++m_Pointer;
        }
    }
    return true;
}

bool FakeI2cBankedChip::HandleWrite(uint8_t bank, uint8_t reg, uint8_t value)
{
    auto specific = m_WriteHooks.find({bank, reg});
    if (specific != m_WriteHooks.end()) {
        // A specific hook that returns PASS falls through to the hooks on every write, and then to
        // the register file.
        const Hook_e result = specific->second(*this, bank, reg, value);
        if (result != Hook_e::PASS) {
            return result == Hook_e::HANDLED;
        }
    }
    for (auto& hook : m_AnyWriteHooks) {
        const Hook_e result = hook(*this, bank, reg, value);
        if (result != Hook_e::PASS) {
            return result == Hook_e::HANDLED;
        }
    }
    if (m_BankRegister >= 0 && reg == m_BankRegister) {
        m_Bank = value;
        return true;
    }
    // The store goes to the bank given, which is the bank selected before this byte.
    Registers(bank)[reg] = value;
    return true;
}

bool FakeI2cBankedChip::HandleRead(uint8_t bank, uint8_t reg, uint8_t& value)
{
    auto specific = m_ReadHooks.find({bank, reg});
    if (specific != m_ReadHooks.end()) {
        const Hook_e result = specific->second(*this, bank, reg, value);
        if (result != Hook_e::PASS) {
            return result == Hook_e::HANDLED;
        }
    }
    for (auto& hook : m_AnyReadHooks) {
        const Hook_e result = hook(*this, bank, reg, value);
        if (result != Hook_e::PASS) {
            return result == Hook_e::HANDLED;
        }
    }
    // Through Get, so a read of the bank register returns the current bank.
    value = Get(bank, reg);
    return true;
}

} // namespace SimChips
