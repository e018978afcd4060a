/*
 * Serialises access to the logic's register window with one mutex and sends each access either to
 * an installed override window or to the base MemAdapter mapping. Read and Write take the mutex
 * per call, while Lock and Unlock hold it across several calls; WriteBitField and
 * WriteCommonSwitchReg hold a ScopedLock on the adapter itself and then call Read and Write, which
 * lock the mutex again, so they depend on it being re-entrant. Switch-register state is kept in
 * two maps keyed by offset. RegisterCommonSwitchReg fills them, WriteCommonSwitchReg reads them,
 * and SetWindowOverride empties them.
 */
#include "hal/FpgaMemAdapter.h"

FpgaMemAdapter& FpgaMemAdapter::Instance()
{
    static FpgaMemAdapter instance;
    return instance;
}

FpgaMemAdapter::FpgaMemAdapter() : MemAdapter(FPGA_BASE_ADDR, FPGA_WINDOW_SIZE), m_Mutex("FpgaMemAdapter") {}

FpgaMemAdapter::~FpgaMemAdapter() = default;

uint32_t FpgaMemAdapter::Read(uint32_t offset)
{
    XP::CMutexLocker lock(m_Mutex);
    IMemAdapter* window = m_Override;
    // The override is loaded once, so the null check and the call both use the same window.
    return window ? window->Read(offset) : MemAdapter::Read(offset);
}

void FpgaMemAdapter::Write(uint32_t offset, uint32_t value)
{
    XP::CMutexLocker lock(m_Mutex);
    if (IMemAdapter* window = m_Override) {
        window->Write(offset, value);
    } else {
        MemAdapter::Write(offset, value);
    }
}

bool FpgaMemAdapter::IsValid() const
{
    // Takes no mutex. The atomic load alone picks the target.
    IMemAdapter* window = m_Override;
    return window ? window->IsValid() : MemAdapter::IsValid();
}

void FpgaMemAdapter::Lock()
{
    m_Mutex.Lock();
    // The mutex is taken before the window's lock, and Unlock releases them in the reverse order.
    if (IMemAdapter* window = m_Override) {
        window->Lock();
    }
}

void FpgaMemAdapter::Unlock()
{
    if (IMemAdapter* window = m_Override) {
        window->Unlock();
    }
    m_Mutex.Unlock();
}

uint32_t FpgaMemAdapter::ReadPhysicalAddr(uint32_t address)
{
    XP::CMutexLocker lock(m_Mutex);
    return MemAdapter::ReadPhysicalAddr(address);
}

void FpgaMemAdapter::WritePhysicalAddr(uint32_t address, uint32_t value)
{
    XP::CMutexLocker lock(m_Mutex);
    MemAdapter::WritePhysicalAddr(address, value);
}

void FpgaMemAdapter::WriteBitField(uint32_t offset, uint32_t bit, bool set)
{
    // Shifting 1u by 32 or more is undefined, so such bit numbers return before the shift.
    if (bit > 31) {
        return;
    }
    ScopedLock lock(*this);
    const uint32_t mask = 1u << bit;
    const uint32_t old = Read(offset);
    // Example: bit 3 cleared in 0x0F writes 0x07, and bit 4 set in it writes 0x1F.
    Write(offset, set ? (old | mask) : (old & ~mask));
}

void FpgaMemAdapter::RegisterCommonSwitchReg(uint32_t offset, const std::string& user, bool andMode)
{
    XP::CMutexLocker lock(m_Mutex);
    // emplace leaves an existing user's vote unchanged, while andMode is overwritten on every
    // registration.
    m_CommonSwitchUsers[offset].emplace(user, false);
    m_CommonSwitchAndMode[offset] = andMode;
}

void FpgaMemAdapter::WriteCommonSwitchReg(uint32_t offset, const std::string& user, bool vote)
{
    // The vote, its evaluation and the register write are one step: two voters on different
    // threads must leave the register holding the result of the latest votes.
    ScopedLock lock(*this);
    auto users = m_CommonSwitchUsers.find(offset);
    if (users == m_CommonSwitchUsers.end()) {
        return;
    }
    auto voter = users->second.find(user);
    if (voter != users->second.end()) {
        voter->second = vote;
    }
    auto mode = m_CommonSwitchAndMode.find(offset);
    const bool andMode = mode != m_CommonSwitchAndMode.end() && mode->second;
    // AND starts at 1 and drops to 0 at the first false vote; OR starts at 0 and rises to 1 at the
    // first true vote. Example: in AND mode, votes {a:true, b:false} write 0.
    uint32_t result = andMode ? 1 : 0;
    for (const auto& [name, userVote] : users->second) {
        if (andMode && !userVote) {
            result = 0;
            break;
        }
        if (!andMode && userVote) {
            result = 1;
            break;
        }
    }
    // Written even when the result is unchanged, including after a vote from an unregistered user.
    Write(offset, result);
}

void FpgaMemAdapter::SetWindowOverride(IMemAdapter* window)
{
    XP::CMutexLocker lock(m_Mutex);
    m_Override = window;
    m_CommonSwitchUsers.clear();
    m_CommonSwitchAndMode.clear();
}

IMemAdapter* FpgaMemAdapter::GetWindowOverride()
{
    XP::CMutexLocker lock(m_Mutex);
    return m_Override;
}
