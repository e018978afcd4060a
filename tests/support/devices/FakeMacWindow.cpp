/*
 * Models a MAC's MDIO management registers on a FakeMemAdapter window. A clause-22 frame written
 * to PHY_MAINT becomes pending. NET_STATUS then reads not idle for a set number of polls, forever
 * when stuck, and always while the bus is busy. The read that finds it idle completes the frame
 * and logs it in m_Ops; for a read, it also pokes the answer into PHY_MAINT. Each PHY keeps MII
 * and extended registers per space. ScopedMacWindows installs a window factory that hands out one
 * model per base address.
 */
#include "support/devices/FakeMacWindow.h"

#include "mdio/MdioCommunicator.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace TestSupport {

namespace {

constexpr uint32_t NET_STATUS = MdioCommunicator::NET_STATUS_OFFSET;
constexpr uint32_t PHY_MAINT = MdioCommunicator::PHY_MAINT_OFFSET;
constexpr uint32_t IDLE = MdioCommunicator::NET_STATUS_MGMT_IDLE;
// An extended register is reached by writing its address to 0x1E, then reading or writing 0x1F.
constexpr uint32_t EXT_ADDRESS_REG = 0x1E;
constexpr uint32_t EXT_DATA_REG = 0x1F;
// Selector registers live in the UTP extended space: 5 at 0x100 picks LDS, and 2 at 0xA000 picks
// SDS. SDS wins when both are set.
constexpr uint32_t LDS_SELECT_REG = 0x100;
constexpr uint32_t SDS_SELECT_REG = 0xA000;

} // namespace

FakeMacWindow::FakeMacWindow() : m_Window(std::make_shared<FakeMemAdapter>(MdioCommunicator::MAC_WINDOW_SIZE))
{
    m_Window->OnRead(NET_STATUS, [this](uint32_t stored) { return OnStatusRead(stored); });
    m_Window->OnWrite(PHY_MAINT, [this](uint32_t word) { OnFrameWritten(word); });
}

FakeMacWindow::~FakeMacWindow()
{
    // The window may outlive this model inside a communicator; it must not call back here.
    m_Window->OnRead(NET_STATUS, {});
    m_Window->OnWrite(PHY_MAINT, {});
}

void FakeMacWindow::SetMii(uint32_t phy, uint32_t reg, uint16_t value, Space_e space)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Setting any register creates the PHY; after that, its unset registers read 0 rather than
    // 0xFFFF.
    m_Phys[phy].mii[{space, reg}] = value;
}

uint16_t FakeMacWindow::GetMii(uint32_t phy, uint32_t reg, Space_e space) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto p = m_Phys.find(phy);
    if (p == m_Phys.end()) {
        // An unknown PHY reads 0xFFFF, while a known PHY's unset register reads 0.
        return 0xFFFF;
    }
    auto r = p->second.mii.find({space, reg});
    return r == p->second.mii.end() ? 0 : r->second;
}

void FakeMacWindow::SetExt(uint32_t phy, uint32_t reg, uint16_t value, Space_e space)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Phys[phy].ext[{space, reg}] = value;
}

uint16_t FakeMacWindow::GetExt(uint32_t phy, uint32_t reg, Space_e space) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto p = m_Phys.find(phy);
    if (p == m_Phys.end()) {
        return 0xFFFF;
    }
    auto r = p->second.ext.find({space, reg});
    return r == p->second.ext.end() ? 0 : r->second;
}

void FakeMacWindow::SetBusBusy(bool busy)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_BusBusy = busy;
}

void FakeMacWindow::SetStuck(bool stuck)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Stuck = stuck;
}

void FakeMacWindow::SetCompletionPolls(uint32_t polls)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_CompletionPolls = polls;
}

void FakeMacWindow::SetBusyAfter(uint32_t operations)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_BusyAfter = operations;
    // Zero makes the bus busy at once. A count n leaves it free for n completed frames, and
    // Complete sets it busy after the nth.
    m_BusBusy = operations == 0;
}

std::vector<FakeMacWindow::MdioOp_t> FakeMacWindow::Ops() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Ops;
}

void FakeMacWindow::ClearOps()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Ops.clear();
}

std::vector<std::string> FakeMacWindow::Trace() const
{
    std::vector<std::string> lines;
    // Ops() copies the log under the lock, and the formatting runs without it. For example, a read
    // of PHY 1 register 2 giving 0x141 becomes "R 1:02=0141".
    for (const auto& op : Ops()) {
        char line[32];
        std::snprintf(line, sizeof line, "%c %u:%02X=%04X", op.write ? 'W' : 'R', op.phy, op.reg, op.value);
        lines.emplace_back(line);
    }
    return lines;
}

uint32_t FakeMacWindow::OnStatusRead(uint32_t stored)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // While the bus is busy, the status never shows idle and a pending frame never completes.
    if (m_BusBusy) {
        return stored & ~IDLE;
    }
    if (m_Pending) {
        // With m_CompletionPolls at 2, two status reads show not idle; the third completes the
        // frame and shows idle.
        if (m_Stuck || m_PollsLeft > 0) {
            if (!m_Stuck) {
                --m_PollsLeft;
            }
            return stored & ~IDLE;
        }
        Complete();
    }
    return stored | IDLE;
}

void FakeMacWindow::OnFrameWritten(uint32_t word)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Clause-22 layout: start bits 31-30 must be 01, and op bits 29-28 are 01 for a write or 10
    // for a read. The PHY is in bits 27-23 and the register in 22-18. Turnaround bits 17-16 must
    // be 10, and the data is in 15-0.
    const uint32_t start = word >> 30;
    const uint32_t operation = (word >> 28) & 0x3;
    const uint32_t turnaround = (word >> 16) & 0x3;
    if (start != 1 || turnaround != 2 || (operation != 1 && operation != 2)) {
        // A malformed frame fails the test and is dropped, leaving any pending frame in place.
        ADD_FAILURE() << "malformed clause-22 frame 0x" << std::hex << word;
        return;
    }
    if (m_Pending) {
        // A frame written over a pending one fails the test but still replaces it, so only the
        // later frame completes.
        ADD_FAILURE() << "MDIO frame 0x" << std::hex << word << " written while an operation is in progress";
    }
    m_Pending = true;
    m_PendingWord = word;
    m_PollsLeft = m_CompletionPolls;
}

void FakeMacWindow::Complete()
{
    const uint32_t word = m_PendingWord;
    m_Pending = false;
    const uint32_t phy = (word >> 23) & 0x1F;
    const uint32_t reg = (word >> 18) & 0x1F;
    if (((word >> 28) & 0x3) == 2) {
        const uint16_t value = AnswerRead(phy, reg);
        m_Ops.push_back(R(phy, reg, value));
        // The read result replaces the low 16 bits of PHY_MAINT and keeps the frame's upper half.
        m_Window->Poke(PHY_MAINT, (word & 0xFFFF0000) | value);
    } else {
        const uint16_t value = static_cast<uint16_t>(word & 0xFFFF);
        m_Ops.push_back(W(phy, reg, value));
        AnswerWrite(phy, reg, value);
    }
    // A count of 0 means no limit; the count goes down only on completed frames.
    if (m_BusyAfter > 0 && --m_BusyAfter == 0) {
        m_BusBusy = true;
    }
}

FakeMacWindow::Space_e FakeMacWindow::MiiSpace(const Phy_t& phy) const
{
    auto sds = phy.ext.find({SPACE_UTP, SDS_SELECT_REG});
    if (sds != phy.ext.end() && sds->second == 2) {
        return SPACE_SDS;
    }
    auto lds = phy.ext.find({SPACE_UTP, LDS_SELECT_REG});
    if (lds != phy.ext.end() && lds->second == 5) {
        return SPACE_LDS;
    }
    return SPACE_UTP;
}

FakeMacWindow::Space_e FakeMacWindow::ExtSpace(const Phy_t& phy, uint32_t reg) const
{
    // The selector registers always sit in UTP space, so they can be switched back from SDS. Other
    // extended registers follow SDS but never LDS.
    if (reg == SDS_SELECT_REG || reg == LDS_SELECT_REG) {
        return SPACE_UTP;
    }
    return MiiSpace(phy) == SPACE_SDS ? SPACE_SDS : SPACE_UTP;
}

uint16_t FakeMacWindow::AnswerRead(uint32_t phy, uint32_t reg)
{
    // A read of an unknown PHY does not create it, whereas a write does through m_Phys[phy].
    auto p = m_Phys.find(phy);
    if (p == m_Phys.end()) {
        return 0xFFFF;
    }
    Phy_t& state = p->second;
    if (reg == EXT_ADDRESS_REG) {
        return state.extAddress;
    }
    if (reg == EXT_DATA_REG) {
        // The data register maps to the extended register whose address was last written to 0x1E.
        return state.ext[{ExtSpace(state, state.extAddress), state.extAddress}];
    }
    return state.mii[{MiiSpace(state), reg}];
}

void FakeMacWindow::AnswerWrite(uint32_t phy, uint32_t reg, uint16_t value)
{
    Phy_t& state = m_Phys[phy];
    if (reg == EXT_ADDRESS_REG) {
        state.extAddress = value;
    } else if (reg == EXT_DATA_REG) {
        state.ext[{ExtSpace(state, state.extAddress), state.extAddress}] = value;
    } else {
        state.mii[{MiiSpace(state), reg}] = value;
    }
}

std::ostream& operator<<(std::ostream& os, const FakeMacWindow::MdioOp_t& op)
{
    char line[32];
    std::snprintf(line, sizeof line, "%c %u:%02X=%04X", op.write ? 'W' : 'R', op.phy, op.reg, op.value);
    return os << line;
}

ScopedMacWindows::ScopedMacWindows()
{
    // Each window asked for is logged with its base and size, then served by that base's model,
    // made on first use. The model's window is always MAC_WINDOW_SIZE, whatever size was asked.
    MdioCommunicator::SetWindowFactory([this](uint32_t base, uint32_t size) -> std::shared_ptr<IMemAdapter> {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requests.emplace_back(base, size);
        }
        // The inner scope has released m_Mutex before Mac locks it again, because a std::mutex
        // cannot be locked twice by one thread.
        return Mac(base).Window();
    });
}

ScopedMacWindows::~ScopedMacWindows()
{
    // The factory captures this, so it is cleared before the object goes.
    MdioCommunicator::SetWindowFactory({});
}

FakeMacWindow& ScopedMacWindows::Mac(uint32_t base)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The reference stays valid after the lock is released, because each model is held by a
    // unique_ptr and never removed.
    auto& mac = m_Macs[base];
    if (!mac) {
        mac = std::make_unique<FakeMacWindow>();
    }
    return *mac;
}

std::vector<std::pair<uint32_t, uint32_t>> ScopedMacWindows::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

} // namespace TestSupport
