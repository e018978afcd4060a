#pragma once
// Driver of the Motorcomm YT8521S Ethernet PHY over clause-22 MDIO: plain MII registers,
// the extended registers behind the 0x1E / 0x1F address and data pair, the LDS and SerDes
// register sets (selected through extended registers and restored after each access), link
// status and the CRC error counters. One instance serves every port: it holds the MDIO bus
// of MAC blocks 0, 1 and 2.
//
// Register operations return 0 or the MDIO layer's error code (MdioCommunicator), and
// INVALID_ETH_TYPE for a bus other than 0, 1 or 2. No PHY state is kept; every query reads
// the PHY again. Not thread-safe: one bus, one thread.
#include "hal/PhyControlHal.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class MdioCommunicator;

namespace log4cpp {
class Category;
}

class CYt8521SControlHal : public PhyControlHal {
public:
    // Xilinx "invalid parameter".
    static constexpr uint32_t INVALID_ETH_TYPE = 15;
    static constexpr uint32_t ETH_COUNT = 3;
    static constexpr uint32_t MAC_BASE_ADDR[ETH_COUNT] = {0xFF0B0000, 0xFF0C0000, 0xFF0D0000};

    // MII registers.
    static constexpr uint32_t REG_PHY_ID_HIGH = 0x02;
    static constexpr uint32_t REG_PHY_ID_LOW = 0x03;
    static constexpr uint32_t REG_SPECIFIC_STATUS = 0x11;
    static constexpr uint32_t REG_EXT_ADDRESS = 0x1E;
    static constexpr uint32_t REG_EXT_DATA = 0x1F;
    // Extended registers.
    static constexpr uint32_t EXT_CRC_CHECK = 0xA0;
    static constexpr uint32_t EXT_RX_CRC_ERR_0 = 0xA9;
    static constexpr uint32_t EXT_RX_CRC_ERR_1 = 0xAA;
    static constexpr uint32_t EXT_TX_CRC_ERR_0 = 0xB3;
    static constexpr uint32_t EXT_TX_CRC_ERR_1 = 0xB4;
    static constexpr uint32_t EXT_LDS_SELECT = 0x100;
    static constexpr uint16_t LDS_SELECT_ON = 5;
    static constexpr uint16_t LDS_SELECT_OFF = 7;
    static constexpr uint32_t EXT_SDS_SELECT = 0xA000;
    static constexpr uint16_t SDS_SELECT_ON = 2;
    static constexpr uint16_t SDS_SELECT_OFF = 0;

    CYt8521SControlHal();
    ~CYt8521SControlHal() override;
    CYt8521SControlHal(const CYt8521SControlHal&) = delete;
    CYt8521SControlHal& operator=(const CYt8521SControlHal&) = delete;

    // "eth0", "eth1", "eth2"; an empty text for anything else (3 is logged).
    std::string GetEthTypeName(EthType_e ethType) const;
    // 0, 1, 2 for "eth0", "eth1", "eth2"; 0 for any other name.
    EthType_e GetEthTypeByName(const std::string& name) const;

    uint32_t PhyRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t& value) const;
    uint32_t PhyRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t value);
    uint32_t PhyExtRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t& value);
    uint32_t PhyExtRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t value);
    uint32_t PhyLdsMiiRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t& value);
    uint32_t PhyLdsMiiRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t value);
    uint32_t PhySdsMiiRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t& value);
    uint32_t PhySdsMiiRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t value);
    uint32_t PhySdsExtRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t& value);
    uint32_t PhySdsExtRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t value);

    // Identifier registers 0x02 << 16 | 0x03; a failed read contributes 0.
    uint32_t GetPhyId(EthType_e ethType, uint32_t phyAddress) const;

    // A failed status read decodes as link down at 10 Mbit/s half duplex.
    void GetLinkStatus(EthType_e ethType, uint32_t phyAddress, LinkSpeed_e& speed, LinkStatus_e& status,
                       Duplex_e& duplex) override;

    // Sum of the two 16-bit counter words; the result is the OR of the two read results.
    uint32_t GetRxCrcErrorCount(EthType_e ethType, uint32_t phyAddress, uint32_t& count);
    uint32_t GetTxCrcErrorCount(EthType_e ethType, uint32_t phyAddress, uint32_t& count);
    uint32_t OpenCrcCheck(EthType_e ethType, uint32_t phyAddress);
    uint32_t CloseCrcCheck(EthType_e ethType, uint32_t phyAddress);

private:
    MdioCommunicator* Bus(EthType_e ethType) const;
    uint32_t ReadCounterPair(EthType_e ethType, uint32_t phyAddress, uint32_t first, uint32_t second,
                             uint32_t& count);
    uint32_t SetCrcCheckBit(const char* operation, EthType_e ethType, uint32_t phyAddress, uint16_t bit);

    std::array<std::unique_ptr<MdioCommunicator>, ETH_COUNT> m_Mdio;
    log4cpp::Category& m_Log;
};
