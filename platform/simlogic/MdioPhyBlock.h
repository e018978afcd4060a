#pragma once
// The management registers of one of the SoC's Ethernet MAC blocks on a simulated unit, with
// Motorcomm YT8521S PHYs on its MDIO bus: the network status register always shows the bus
// idle, and a clause-22 frame written to the PHY-maintenance register is answered at once, a
// read's data in bits 15:0. The PHYs hold the MII registers (identifier 0x0000 / 0x011A, a
// 1000 Mbit/s full-duplex link up) and the extended registers behind the 0x1E / 0x1F address
// and data pair; a PHY address with no PHY reads 0xFFFF, as an empty bus does. Writes to the
// writable MII and extended registers are kept and read back, less the self-clearing reset bit.
// Any thread may call it; one lock guards the registers.
#include "mem/IMemAdapter.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace SimLogic {

class MdioPhyBlock : public IMemAdapter {
public:
    static constexpr uint32_t PHY_ID_HIGH = 0x0000;
    static constexpr uint32_t PHY_ID_LOW = 0x011A;

    // PHYs at the given bus addresses (0-31).
    explicit MdioPhyBlock(std::set<uint32_t> phyAddresses);

    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;
    bool IsValid() const override { return true; }

    // A PHY's MII register as the driver would read it (0xFFFF where there is no PHY).
    uint16_t Mii(uint32_t phy, uint32_t reg) const;

private:
    uint16_t ReadMiiLocked(uint32_t phy, uint32_t reg) const;
    void WriteMiiLocked(uint32_t phy, uint32_t reg, uint16_t value);

    mutable std::mutex m_Lock;
    std::set<uint32_t> m_Phys;
    std::map<std::pair<uint32_t, uint32_t>, uint16_t> m_Mii; // (phy, register) -> value
    std::map<std::pair<uint32_t, uint32_t>, uint16_t> m_Ext;
    uint32_t m_Maintenance = 0;
};

} // namespace SimLogic
