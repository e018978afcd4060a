#pragma once
// Driver of the Microchip KSZ9031RNX Ethernet PHY over clause-22 MDIO: reset,
// auto-negotiation, MMD register access through registers 0x0D / 0x0E, LED mode, and the
// bring-up sequence of one PHY. Its ports are the MDIO buses of MAC 0 and MAC 3.
//
// Register operations return 0 or the MDIO layer's error code (MdioCommunicator), and
// INVALID_ETH_TYPE for a bus other than 0 or 1.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

class MdioCommunicator;

namespace log4cpp {
class Category;
}

class CKSZ9031RnxControlHal {
public:
    enum EthType_e : uint32_t {
        ETH_TYPE_0 = 0, // MAC 0
        ETH_TYPE_1 = 1, // MAC 3
        ETH_TYPE_INVALID = 2,
    };

    static constexpr uint32_t INVALID_ETH_TYPE = 15;
    static constexpr uint32_t ETH_COUNT = 2;
    static constexpr uint32_t MAC_BASE_ADDR[ETH_COUNT] = {0xFF0B0000, 0xFF0E0000};

    static constexpr uint32_t REG_BASIC_CONTROL = 0x00;
    static constexpr uint16_t CONTROL_RESET = 0x8000;
    static constexpr uint16_t CONTROL_AUTO_NEGOTIATION = 0x1200; // enable and restart
    static constexpr uint32_t REG_PHY_ID_HIGH = 0x02;
    static constexpr uint32_t REG_PHY_ID_LOW = 0x03;
    static constexpr uint32_t REG_MMD_CONTROL = 0x0D;
    static constexpr uint32_t REG_MMD_ADDRESS_DATA = 0x0E;
    static constexpr uint16_t MMD_DATA_NO_POST_INCREMENT = 0x4000;
    static constexpr uint16_t MMD_DEV_COMMON = 2;
    static constexpr uint32_t MMD_REG_COMMON_CONTROL = 0;
    static constexpr uint16_t LED_MODE_SINGLE = 0x10;

    CKSZ9031RnxControlHal();
    ~CKSZ9031RnxControlHal();
    CKSZ9031RnxControlHal(const CKSZ9031RnxControlHal&) = delete;
    CKSZ9031RnxControlHal& operator=(const CKSZ9031RnxControlHal&) = delete;

    // "eth0", "eth1"; an empty text for anything else.
    std::string GetEthTypeName(EthType_e ethType) const;

    uint32_t PhyRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t& value) const;
    uint32_t PhyRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum, uint16_t value);
    uint32_t GetPhyId(EthType_e ethType, uint32_t phyAddress) const;
    uint32_t PhyRegisterReset(EthType_e ethType, uint32_t phyAddress);
    uint32_t PhyAutoNegotiation(EthType_e ethType, uint32_t phyAddress);
    uint32_t PhyMmdRegisterRead(EthType_e ethType, uint32_t phyAddress, uint16_t device, uint32_t registerNum,
                                uint16_t& value);
    uint32_t PhyMmdRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint16_t device, uint32_t registerNum,
                                 uint16_t value);
    uint32_t SetPhyLedMode(EthType_e ethType, uint32_t phyAddress, uint16_t mode);
    // Full bring-up: reset, LED mode, auto-negotiation, reset again; the OR of the four results.
    uint32_t SetPhyEth(EthType_e ethType, uint32_t phyAddress);

private:
    MdioCommunicator* Bus(EthType_e ethType) const;
    uint32_t SetControlBits(const char* operation, EthType_e ethType, uint32_t phyAddress, uint16_t bits);
    uint32_t SelectMmdRegister(EthType_e ethType, uint32_t phyAddress, uint16_t device, uint32_t registerNum);

    std::array<std::unique_ptr<MdioCommunicator>, ETH_COUNT> m_Mdio;
    log4cpp::Category& m_Log;
};
