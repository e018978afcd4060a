/*
 * Answers the MAC's management registers for a driver talking to PHYs over MDIO. Write decodes a
 * clause-22 frame written to the maintenance register and runs it at once against the per-PHY
 * register maps, so the next Read of that register already holds the result. The network status
 * register always reports the bus idle. ReadMiiLocked and WriteMiiLocked apply the PHY rules
 * (absent PHY, extended register window, read-only registers and the self-clearing reset bit) and
 * expect the caller to hold m_Lock. Mii gives tests the same view through the lock.
 */
#include "simlogic/MdioPhyBlock.h"

namespace SimLogic {

namespace {

// The MAC block's registers, byte offsets.
constexpr uint32_t REG_NET_STATUS = 0x08;
constexpr uint32_t NET_STATUS_MGMT_IDLE = 0x4;
constexpr uint32_t REG_PHY_MAINT = 0x34;

// The maintenance word: start of frame (bits 31:30 = 01 for clause 22), operation (29:28,
// 10 read, 01 write), PHY address (27:23), register (22:18), turnaround (17:16), data (15:0).
constexpr uint32_t FRAME_CLAUSE_22 = 0x1;
constexpr uint32_t OP_READ = 0x2;
constexpr uint32_t OP_WRITE = 0x1;

// MII registers of the YT8521S.
constexpr uint32_t MII_CONTROL = 0x00;
constexpr uint32_t MII_STATUS = 0x01;
constexpr uint32_t MII_ID_HIGH = 0x02;
constexpr uint32_t MII_ID_LOW = 0x03;
constexpr uint32_t MII_SPECIFIC_STATUS = 0x11;
constexpr uint32_t MII_EXT_ADDRESS = 0x1E;
constexpr uint32_t MII_EXT_DATA = 0x1F;
constexpr uint16_t CONTROL_RESET = 1u << 15;
constexpr uint16_t CONTROL_DEFAULT = 0x1140;         // auto-negotiation on, full duplex, 1000 Mbit/s
constexpr uint16_t STATUS_DEFAULT = 0x796D;          // capabilities, negotiation complete, link up
constexpr uint16_t SPECIFIC_LINK_1000_FULL = 0xAC00; // speed 10b, full duplex, resolved, link up
constexpr uint16_t NO_PHY = 0xFFFF;

} // namespace

MdioPhyBlock::MdioPhyBlock(std::set<uint32_t> phyAddresses) : m_Phys(std::move(phyAddresses))
{
    // Each listed PHY starts with control, status, identifier and specific status set, and every
    // other register reads 0 until written. Addresses above 31 are kept, but a frame's 5-bit field
    // can never select them.
    for (uint32_t phy : m_Phys) {
        m_Mii[{phy, MII_CONTROL}] = CONTROL_DEFAULT;
        m_Mii[{phy, MII_STATUS}] = STATUS_DEFAULT;
        m_Mii[{phy, MII_ID_HIGH}] = PHY_ID_HIGH;
        m_Mii[{phy, MII_ID_LOW}] = PHY_ID_LOW;
        m_Mii[{phy, MII_SPECIFIC_STATUS}] = SPECIFIC_LINK_1000_FULL;
    }
}

uint32_t MdioPhyBlock::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    switch (offset) {
    case REG_NET_STATUS: return NET_STATUS_MGMT_IDLE;
    case REG_PHY_MAINT: return m_Maintenance;
    default: return 0;
    }
}

void MdioPhyBlock::Write(uint32_t offset, uint32_t value)
{
    if (offset != REG_PHY_MAINT) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    const uint32_t frame = value >> 30;
    const uint32_t operation = (value >> 28) & 0x3;
    const uint32_t phy = (value >> 23) & 0x1F;
    const uint32_t reg = (value >> 18) & 0x1F;
    const auto data = static_cast<uint16_t>(value & 0xFFFF);
    // The word is kept as written, so a write frame, or one that is not clause 22, reads back
    // unchanged.
    m_Maintenance = value;
    if (frame != FRAME_CLAUSE_22) {
        return;
    }
    if (operation == OP_READ) {
        // A read keeps the upper half and puts the register in bits 15:0: reading register 3 of
        // PHY 1 with 0x608E0000 leaves 0x608E011A.
        m_Maintenance = (value & 0xFFFF0000u) | ReadMiiLocked(phy, reg);
    } else if (operation == OP_WRITE) {
        WriteMiiLocked(phy, reg, data);
    }
}

uint16_t MdioPhyBlock::Mii(uint32_t phy, uint32_t reg) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return ReadMiiLocked(phy, reg);
}

uint16_t MdioPhyBlock::ReadMiiLocked(uint32_t phy, uint32_t reg) const
{
    if (m_Phys.count(phy) == 0) {
        return NO_PHY;
    }
    if (reg == MII_EXT_DATA) {
        const auto address = m_Mii.find({phy, MII_EXT_ADDRESS});
        // This is the extended register chosen by the last write to register 0x1E, or 0 when there
        // was none; extended registers that were never written read 0.
        const auto it = m_Ext.find({phy, address == m_Mii.end() ? 0u : address->second});
        return it == m_Ext.end() ? 0 : it->second;
    }
    const auto it = m_Mii.find({phy, reg});
    return it == m_Mii.end() ? 0 : it->second;
}

void MdioPhyBlock::WriteMiiLocked(uint32_t phy, uint32_t reg, uint16_t value)
{
    if (m_Phys.count(phy) == 0) {
        return;
    }
    if (reg == MII_EXT_DATA) {
        const auto address = m_Mii.find({phy, MII_EXT_ADDRESS});
        m_Ext[{phy, address == m_Mii.end() ? 0u : address->second}] = value;
        return;
    }
    if (reg == MII_STATUS || reg == MII_ID_HIGH || reg == MII_ID_LOW || reg == MII_SPECIFIC_STATUS) {
        return; // read-only
    }
    if (reg == MII_CONTROL) {
        // The reset completes at once and clears itself.
        value = static_cast<uint16_t>(value & ~CONTROL_RESET);
    }
    m_Mii[{phy, reg}] = value;
}

} // namespace SimLogic
