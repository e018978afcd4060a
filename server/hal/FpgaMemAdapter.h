#pragma once
// The process-wide register window of the programmable logic (physical 0x80000000,
// 0x20000000 bytes). One re-entrant lock serialises every access made through it; it also
// offers single-bit read-modify-write and arbitrates shared switch registers that several
// components switch on and off independently (the register holds the OR or the AND of
// the votes of its named users).
#include "hal/MemAdapter.h"
#include "xp/CMutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

class FpgaMemAdapter : public MemAdapter {
public:
    static constexpr uint32_t FPGA_BASE_ADDR = 0x80000000;
    static constexpr uint32_t FPGA_WINDOW_SIZE = 0x20000000;

    static FpgaMemAdapter& Instance();

    ~FpgaMemAdapter() override;
    FpgaMemAdapter(const FpgaMemAdapter&) = delete;
    FpgaMemAdapter& operator=(const FpgaMemAdapter&) = delete;

    using MemAdapter::Read;
    using MemAdapter::Write;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;
    bool IsValid() const override;
    void Lock() override;
    void Unlock() override;

    uint32_t ReadPhysicalAddr(uint32_t address);
    void WritePhysicalAddr(uint32_t address, uint32_t value);

    // Sets (set true) or clears one bit in a single hold of the lock; a bit number above 31
    // writes nothing.
    void WriteBitField(uint32_t offset, uint32_t bit, bool set);

    // Makes the user a voter of the switch register at offset (first vote false; a second
    // registration keeps the vote) and sets how votes combine: AND when andMode, else OR.
    void RegisterCommonSwitchReg(uint32_t offset, const std::string& user, bool andMode);
    // Records the user's vote (only a registered user's vote is kept) and rewrites the
    // register from all votes. A register nobody registered is left alone.
    void WriteCommonSwitchReg(uint32_t offset, const std::string& user, bool vote);

    // Window seam: while a window is set, every access of the singleton (offset and physical
    // forms, bit fields, switch votes, the lock) goes to it instead of the device mapping.
    // Setting or clearing it forgets all switch voters, which belonged to the old window.
    // Tests set it through an RAII guard; outside tests only main sets it, once before the
    // drivers are built and cleared after they are gone, and only on a simulated unit whose
    // root names logic models (SimLogic::LogicWindow). A unit never sets it.
    void SetWindowOverride(IMemAdapter* window);
    IMemAdapter* GetWindowOverride();

private:
    FpgaMemAdapter();

    std::map<uint32_t, std::map<std::string, bool>> m_CommonSwitchUsers;
    std::map<uint32_t, bool> m_CommonSwitchAndMode;
    XP::CMutex m_Mutex;
    std::atomic<IMemAdapter*> m_Override{nullptr};
};
