/*
 * Accesses the KSZ9031RNX PHYs of the two Ethernet ports over MDIO, one communicator per port.
 * Plain register reads and writes are the base, and every higher operation builds on them:
 * read-modify-write of the basic control register for reset and auto-negotiation, and indirect MMD
 * access for the LED mode. Each layer logs its own failure and passes the bus status code up
 * unchanged.
 */
#include "hal/CKSZ9031RnxControlHal.h"

#include "mdio/MdioCommunicator.h"

#include <log4cpp/Category.hh>

CKSZ9031RnxControlHal::CKSZ9031RnxControlHal() : m_Log(log4cpp::Category::getInstance("sollwind.ksz9031rnx"))
{
    m_Log.debug("CKSZ9031RnxControlHal:: %s", "CKSZ9031RnxControlHal");
    for (uint32_t i = 0; i < ETH_COUNT; ++i) {
        // Each port gets its own communicator, at the base address that MAC_BASE_ADDR holds for
        // that port index.
        m_Mdio[i] = std::make_unique<MdioCommunicator>(MAC_BASE_ADDR[i], MdioCommunicator::MAC_WINDOW_SIZE);
    }
}

CKSZ9031RnxControlHal::~CKSZ9031RnxControlHal()
{
    m_Log.debug("CKSZ9031RnxControlHal:: %s", "~CKSZ9031RnxControlHal");
}

std::string CKSZ9031RnxControlHal::GetEthTypeName(EthType_e ethType) const
{
    switch (ethType) {
    case ETH_TYPE_0:
        return "eth0";
    case ETH_TYPE_1:
        return "eth1";
    default:
        // Port types outside the known ones get an empty name, so their log lines show no port.
        return "";
    }
}

MdioCommunicator* CKSZ9031RnxControlHal::Bus(EthType_e ethType) const
{
    // Any type at or beyond ETH_COUNT gives null, and the callers then return INVALID_ETH_TYPE
    // without touching a bus.
    return ethType < ETH_COUNT ? m_Mdio[ethType].get() : nullptr;
}

uint32_t CKSZ9031RnxControlHal::PhyRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                uint16_t& value) const
{
    MdioCommunicator* bus = Bus(ethType);
    const uint32_t result = bus ? bus->XEmacPsPhyRead(phyAddress, registerNum, value) : INVALID_ETH_TYPE;
    // An unknown port type also lands here and is logged like a bus failure.
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CKSZ9031RnxControlHal:: %s XEmacPs_PhyRead %s registerAddr[0x%x] failed", __func__,
                    GetEthTypeName(ethType).c_str(), registerNum);
    }
    return result;
}

uint32_t CKSZ9031RnxControlHal::PhyRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                 uint16_t value)
{
    MdioCommunicator* bus = Bus(ethType);
    const uint32_t result = bus ? bus->XEmacPsPhyWrite(phyAddress, registerNum, value) : INVALID_ETH_TYPE;
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CKSZ9031RnxControlHal:: %s XEmacPs_PhyWrite %s registerAddr[0x%x] registerVal[0x%x] failed",
                    __func__, GetEthTypeName(ethType).c_str(), registerNum, value);
    }
    return result;
}

uint32_t CKSZ9031RnxControlHal::GetPhyId(EthType_e ethType, uint32_t phyAddress) const
{
    uint16_t high = 0;
    uint16_t low = 0;
    PhyRegisterRead(ethType, phyAddress, REG_PHY_ID_HIGH, high);
    PhyRegisterRead(ethType, phyAddress, REG_PHY_ID_LOW, low);
    // A read failure is only logged inside PhyRegisterRead, and the id is built from whatever the
    // two halves hold; for example, high 0x1234 and low 0x5678 give 0x12345678.
    return static_cast<uint32_t>(high) << 16 | low;
}

uint32_t CKSZ9031RnxControlHal::SetControlBits(const char* operation, EthType_e ethType, uint32_t phyAddress,
                                               uint16_t bits)
{
    uint16_t control = 0;
    // Read-modify-write keeps every control bit that is already set and only ORs in the new ones.
    uint32_t result = PhyRegisterRead(ethType, phyAddress, REG_BASIC_CONTROL, control);
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CKSZ9031RnxControlHal:: %s PhyRegisterRead %s failed", operation, GetEthTypeName(ethType).c_str());
        // If the read fails, nothing is written, so a stale or zero value never overwrites the
        // control register.
        return result;
    }
    result = PhyRegisterWrite(ethType, phyAddress, REG_BASIC_CONTROL, static_cast<uint16_t>(control | bits));
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CKSZ9031RnxControlHal:: %s PhyRegisterWrite %s failed", operation,
                    GetEthTypeName(ethType).c_str());
    }
    return result;
}

uint32_t CKSZ9031RnxControlHal::PhyRegisterReset(EthType_e ethType, uint32_t phyAddress)
{
    return SetControlBits(__func__, ethType, phyAddress, CONTROL_RESET);
}

uint32_t CKSZ9031RnxControlHal::PhyAutoNegotiation(EthType_e ethType, uint32_t phyAddress)
{
    return SetControlBits(__func__, ethType, phyAddress, CONTROL_AUTO_NEGOTIATION);
}

uint32_t CKSZ9031RnxControlHal::SelectMmdRegister(EthType_e ethType, uint32_t phyAddress, uint16_t device,
                                                  uint32_t registerNum)
{
    // The standard indirect MMD access takes three writes in a fixed order: select the device,
    // latch the register number through the address/data register, then switch the control
    // register to data mode without post-increment, so the next access to the address/data
    // register moves that register's value.
    const uint32_t writes[3][2] = {{REG_MMD_CONTROL, device},
                                   {REG_MMD_ADDRESS_DATA, registerNum},
                                   {REG_MMD_CONTROL, static_cast<uint32_t>(device | MMD_DATA_NO_POST_INCREMENT)}};
    for (const auto& write : writes) {
        const uint32_t result = PhyRegisterWrite(ethType, phyAddress, write[0], static_cast<uint16_t>(write[1]));
        if (result != MdioCommunicator::MDIO_SUCCESS) {
            // The sequence stops at the first failed write, leaving the MMD selection half done.
            return result;
        }
    }
    return MdioCommunicator::MDIO_SUCCESS;
}

uint32_t CKSZ9031RnxControlHal::PhyMmdRegisterRead(EthType_e ethType, uint32_t phyAddress, uint16_t device,
                                                   uint32_t registerNum, uint16_t& value)
{
    uint32_t result = SelectMmdRegister(ethType, phyAddress, device, registerNum);
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CKSZ9031RnxControlHal:: %s PhyRegisterWrite %s devAddr[0x%x] registerAddr[0x%x] failed", __func__,
                    GetEthTypeName(ethType).c_str(), device, registerNum);
        return result;
    }
    // Only valid after SelectMmdRegister has finished, because the address/data register now holds
    // data instead of an address.
    result = PhyRegisterRead(ethType, phyAddress, REG_MMD_ADDRESS_DATA, value);
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CKSZ9031RnxControlHal:: %s PhyRegisterRead %s devAddr[0x%x] registerAddr[0x%x] failed", __func__,
                    GetEthTypeName(ethType).c_str(), device, registerNum);
    }
    return result;
}

uint32_t CKSZ9031RnxControlHal::PhyMmdRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint16_t device,
                                                    uint32_t registerNum, uint16_t value)
{
    uint32_t result = SelectMmdRegister(ethType, phyAddress, device, registerNum);
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CKSZ9031RnxControlHal:: %s PhyRegisterWrite %s devAddr[0x%x] registerAddr[0x%x] failed", __func__,
                    GetEthTypeName(ethType).c_str(), device, registerNum);
        return result;
    }
    result = PhyRegisterWrite(ethType, phyAddress, REG_MMD_ADDRESS_DATA, value);
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CKSZ9031RnxControlHal:: %s PhyRegisterWrite %s devAddr[0x%x] registerAddr[0x%x] "
                    "registerVal[0x%x] failed",
                    __func__, GetEthTypeName(ethType).c_str(), device, registerNum, value);
    }
    return result;
}

uint32_t CKSZ9031RnxControlHal::SetPhyLedMode(EthType_e ethType, uint32_t phyAddress, uint16_t mode)
{
    uint16_t control = 0;
    uint32_t result = PhyMmdRegisterRead(ethType, phyAddress, MMD_DEV_COMMON, MMD_REG_COMMON_CONTROL, control);
    if (result == MdioCommunicator::MDIO_SUCCESS) {
        // The mode is ORed into the common control register, so this can set LED bits but never
        // clear ones already set.
        result = PhyMmdRegisterWrite(ethType, phyAddress, MMD_DEV_COMMON, MMD_REG_COMMON_CONTROL,
                                     static_cast<uint16_t>(control | mode));
    }
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CKSZ9031RnxControlHal:: %s PhyMmdRegisterRead %s failed", __func__,
                    GetEthTypeName(ethType).c_str());
    }
    return result;
}

uint32_t CKSZ9031RnxControlHal::SetPhyEth(EthType_e ethType, uint32_t phyAddress)
{
    uint16_t high = 0;
    uint16_t low = 0;
    PhyRegisterRead(ethType, phyAddress, REG_PHY_ID_HIGH, high);
    PhyRegisterRead(ethType, phyAddress, REG_PHY_ID_LOW, low);
    m_Log.debug("CKSZ9031RnxControlHal:: %s %s phyId[0x%x]", __func__, GetEthTypeName(ethType).c_str(),
                static_cast<uint32_t>(high) << 16 | low);
    // Every step runs even after a failure: a later one may still bring the PHY up.
    uint32_t result = PhyRegisterReset(ethType, phyAddress);
    // The combined result is MDIO_SUCCESS only if every step returned it; otherwise it mixes the
    // codes of the failed steps.
    result |= SetPhyLedMode(ethType, phyAddress, LED_MODE_SINGLE);
    result |= PhyAutoNegotiation(ethType, phyAddress);
    result |= PhyRegisterReset(ethType, phyAddress);
    return result;
}
