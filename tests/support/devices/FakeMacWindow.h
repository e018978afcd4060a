#pragma once
// The shared fake Ethernet MAC window for MDIO tests. It sits on the recording fake register
// window and models the PHY-maintenance register (0x34) with the management-idle bit of the
// network status register (0x08): a written clause-22 frame is decoded (a malformed frame
// fails the running test), answered from a fake PHY register file, and the idle bit drops
// for a chosen number of status reads before the operation completes and a read's data
// appears in bits 15:0.
//
// The PHYs on the bus follow the YT8521S register layout: MII registers 0x1E / 0x1F are the
// extended-register address and data pair; extended register 0xA000 = 2 switches MII and
// extended accesses to the SerDes space, extended 0x100 = 5 switches MII accesses to the
// LDS space (both selectors live in the common space). A PHY address nobody set answers
// 0xFFFF, as an empty bus does.
//
//   TestSupport::ScopedMacWindows macs;        // every MdioCommunicator built now gets a fake
//   macs.Mac(0xFF0B0000).SetMii(3, 0x11, 0xAC00);
//   CYt8521SControlHal phy;
#include "support/FakeMemAdapter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace TestSupport {

class FakeMacWindow {
public:
    enum Space_e { SPACE_UTP = 0, SPACE_LDS = 1, SPACE_SDS = 2 };

    // One decoded MDIO operation. For a read, value is what the PHY answered.
    struct MdioOp_t {
        bool write;
        uint32_t phy;
        uint32_t reg;
        uint16_t value;
        bool operator==(const MdioOp_t&) const = default;
    };
    static MdioOp_t R(uint32_t phy, uint32_t reg, uint16_t value) { return {false, phy, reg, value}; }
    static MdioOp_t W(uint32_t phy, uint32_t reg, uint16_t value) { return {true, phy, reg, value}; }

    FakeMacWindow();
    ~FakeMacWindow();
    FakeMacWindow(const FakeMacWindow&) = delete;
    FakeMacWindow& operator=(const FakeMacWindow&) = delete;

    // The register window, as the communicator holds it, and for inspecting accesses.
    std::shared_ptr<FakeMemAdapter> Window() const { return m_Window; }
    FakeMemAdapter& Regs() const { return *m_Window; }

    // PHY register file (not recorded).
    void SetMii(uint32_t phy, uint32_t reg, uint16_t value, Space_e space = SPACE_UTP);
    uint16_t GetMii(uint32_t phy, uint32_t reg, Space_e space = SPACE_UTP) const;
    void SetExt(uint32_t phy, uint32_t reg, uint16_t value, Space_e space = SPACE_UTP);
    uint16_t GetExt(uint32_t phy, uint32_t reg, Space_e space = SPACE_UTP) const;

    // An operation is in progress for good: the idle bit is never set.
    void SetBusBusy(bool busy);
    // Frames are accepted but never complete: the idle bit stays clear after a start.
    void SetStuck(bool stuck);
    // Status reads that still show the bus busy after each start (default 0).
    void SetCompletionPolls(uint32_t polls);
    // The bus turns busy for good once this many more operations have completed (a step
    // in the middle of a sequence fails).
    void SetBusyAfter(uint32_t operations);

    std::vector<MdioOp_t> Ops() const;
    void ClearOps();
    // One line per operation, such as "R 3:11=AC00" or "W 3:1E=00A0".
    std::vector<std::string> Trace() const;

private:
    struct Phy_t {
        std::map<std::pair<int, uint32_t>, uint16_t> mii;
        std::map<std::pair<int, uint32_t>, uint16_t> ext;
        uint16_t extAddress = 0;
    };

    uint32_t OnStatusRead(uint32_t stored);
    void OnFrameWritten(uint32_t word);
    void Complete();
    Space_e MiiSpace(const Phy_t& phy) const;
    Space_e ExtSpace(const Phy_t& phy, uint32_t reg) const;
    uint16_t AnswerRead(uint32_t phy, uint32_t reg);
    void AnswerWrite(uint32_t phy, uint32_t reg, uint16_t value);

    std::shared_ptr<FakeMemAdapter> m_Window;
    mutable std::recursive_mutex m_Mutex;
    std::map<uint32_t, Phy_t> m_Phys;
    bool m_BusBusy = false;
    bool m_Stuck = false;
    uint32_t m_CompletionPolls = 0;
    bool m_Pending = false;
    uint32_t m_PendingWord = 0;
    uint32_t m_PollsLeft = 0;
    int64_t m_BusyAfter = -1;
    std::vector<MdioOp_t> m_Ops;
};

std::ostream& operator<<(std::ostream& os, const FakeMacWindow::MdioOp_t& op);

// Every MdioCommunicator built while this lives gets a fake MAC window, one per physical
// base (made on first use); the "/dev/mem" mapping comes back afterwards.
class ScopedMacWindows {
public:
    ScopedMacWindows();
    ~ScopedMacWindows();
    ScopedMacWindows(const ScopedMacWindows&) = delete;
    ScopedMacWindows& operator=(const ScopedMacWindows&) = delete;

    FakeMacWindow& Mac(uint32_t base);
    // (base, size) of every window a communicator asked for, in order.
    std::vector<std::pair<uint32_t, uint32_t>> Requests() const;

private:
    mutable std::mutex m_Mutex;
    std::map<uint32_t, std::unique_ptr<FakeMacWindow>> m_Macs;
    std::vector<std::pair<uint32_t, uint32_t>> m_Requests;
};

} // namespace TestSupport
