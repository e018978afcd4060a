/*
 * Register access for the YT8521S PHY on three MDIO buses, one per MAC block, built in layers.
 * PhyRegisterRead/Write reach the plain MII registers, and PhyExtRegisterRead/Write reach extended
 * registers by writing the address to 0x1E and then using 0x1F for the data. The LDS and SerDes
 * variants run one of those calls between a select write and a restore write. The ID, link status,
 * CRC counters and CRC check control are built on those layers. Every failing operation logs and
 * returns the MDIO result, and no register value is cached between calls.
 */
#include "hal/CYt8521SControlHal.h"

#include "mdio/MdioCommunicator.h"

#include <log4cpp/Category.hh>

namespace {

// Values of the two-bit speed field in bits 15:14 of REG_SPECIFIC_STATUS.
constexpr uint32_t SPEED_CODE_10 = 0;
constexpr uint32_t SPEED_CODE_100 = 1;
constexpr uint32_t SPEED_CODE_1000 = 2;
// Single-bit flags in the specific status word: bit 13 for full duplex and bit 10 for link up.
constexpr uint16_t STATUS_DUPLEX_FULL = 1u << 13;
constexpr uint16_t STATUS_LINK_UP = 1u << 10;
// Bits ORed into the EXT_CRC_CHECK control word by OpenCrcCheck (bit 15) and CloseCrcCheck (bit
// 14).
constexpr uint16_t CRC_CHECK_OPEN = 1u << 15;
constexpr uint16_t CRC_CHECK_CLOSE = 1u << 14;

} // namespace

// Builds one MdioCommunicator per MAC base address. Index i equals the EthType value, and Bus
// relies on this to map a port straight onto its bus.
CYt8521SControlHal::CYt8521SControlHal() : m_Log(log4cpp::Category::getInstance("sollwind.yt8521s"))
{
    for (uint32_t i = 0; i < ETH_COUNT; ++i) {
        m_Mdio[i] = std::make_unique<MdioCommunicator>(MAC_BASE_ADDR[i], MdioCommunicator::MAC_WINDOW_SIZE);
    }
}

CYt8521SControlHal::~CYt8521SControlHal() = default;

// Used in every error message. ETH_TYPE_INVALID is logged, but other out-of-range values silently
// give an empty name, so an error on a bad port prints an empty name.
std::string CYt8521SControlHal::GetEthTypeName(EthType_e ethType) const
{
    switch (ethType) {
    case ETH_TYPE_0:
        return "eth0";
    case ETH_TYPE_1:
        return "eth1";
    case ETH_TYPE_2:
        return "eth2";
    case ETH_TYPE_INVALID:
        m_Log.error("%s(%u) Invalid EthType: %u", __func__, __LINE__, static_cast<uint32_t>(ethType));
        return "";
    default:
        return "";
    }
}

// Exact, case-sensitive match. "eth0" and every unknown name, such as "ETH1" or "", all map to
// ETH_TYPE_0.
EthType_e CYt8521SControlHal::GetEthTypeByName(const std::string& name) const
{
    if (name == "eth1") {
        return ETH_TYPE_1;
    }
    if (name == "eth2") {
        return ETH_TYPE_2;
    }
    return ETH_TYPE_0;
}

MdioCommunicator* CYt8521SControlHal::Bus(EthType_e ethType) const
{
    // Any value from ETH_COUNT (3) upward, ETH_TYPE_INVALID included, gives null. Callers turn
    // null into INVALID_ETH_TYPE without touching hardware.
    return ethType < ETH_COUNT ? m_Mdio[ethType].get() : nullptr;
}

uint32_t CYt8521SControlHal::PhyRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                             uint16_t& value) const
{
    MdioCommunicator* bus = Bus(ethType);
    const uint32_t result = bus ? bus->XEmacPsPhyRead(phyAddress, registerNum, value) : INVALID_ETH_TYPE;
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CYt8521SControlHal::%s %s registerAddr[0x%x] failed", __func__,
                    GetEthTypeName(ethType).c_str(), registerNum);
    }
    return result;
}

uint32_t CYt8521SControlHal::PhyRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                              uint16_t value)
{
    MdioCommunicator* bus = Bus(ethType);
    const uint32_t result = bus ? bus->XEmacPsPhyWrite(phyAddress, registerNum, value) : INVALID_ETH_TYPE;
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CYt8521SControlHal::%s %s registerAddr[0x%x] registerVal[0x%x] failed", __func__,
                    GetEthTypeName(ethType).c_str(), registerNum, value);
    }
    return result;
}

uint32_t CYt8521SControlHal::PhyExtRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                uint16_t& value)
{
    MdioCommunicator* bus = Bus(ethType);
    uint32_t result = INVALID_ETH_TYPE;
    if (bus) {
        // The address write must come first and succeed, or the data access would hit whatever
        // extended register was last selected. registerNum is cut to 16 bits: 0xA000 passes as is,
        // while 0x1A000 would become 0xA000. The two accesses are not atomic, so another access to
        // 0x1E between them would redirect the read.
        result = bus->XEmacPsPhyWrite(phyAddress, REG_EXT_ADDRESS, static_cast<uint16_t>(registerNum));
        if (result == MdioCommunicator::MDIO_SUCCESS) {
            result = bus->XEmacPsPhyRead(phyAddress, REG_EXT_DATA, value);
        }
    }
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CYt8521SControlHal::%s %s registerAddr[0x%x] failed", __func__,
                    GetEthTypeName(ethType).c_str(), registerNum);
    }
    return result;
}

uint32_t CYt8521SControlHal::PhyExtRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                 uint16_t value)
{
    MdioCommunicator* bus = Bus(ethType);
    uint32_t result = INVALID_ETH_TYPE;
    if (bus) {
        // Same address-then-data order as the read path. If the address write fails, the value is
        // never written.
        result = bus->XEmacPsPhyWrite(phyAddress, REG_EXT_ADDRESS, static_cast<uint16_t>(registerNum));
        if (result == MdioCommunicator::MDIO_SUCCESS) {
            result = bus->XEmacPsPhyWrite(phyAddress, REG_EXT_DATA, value);
        }
    }
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CYt8521SControlHal::%s %s registerAddr[0x%x] failed", __func__,
                    GetEthTypeName(ethType).c_str(), registerNum);
    }
    return result;
}

namespace {

// Select a register set, access it, select the default set again. A failed access leaves the
// selection as it is and reports the access's result.
template <typename Access>
uint32_t WithRegisterSet(CYt8521SControlHal& phy, EthType_e ethType, uint32_t phyAddress, uint32_t selectReg,
                         uint16_t on, uint16_t off, Access access)
{
    uint32_t result = phy.PhyExtRegisterWrite(ethType, phyAddress, selectReg, on);
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        return result;
    }
    result = access();
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        return result;
    }
    // The default set is restored only after the access succeeds. The restore write's result
    // becomes the overall result.
    return phy.PhyExtRegisterWrite(ethType, phyAddress, selectReg, off);
}

} // namespace

uint32_t CYt8521SControlHal::PhyLdsMiiRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                   uint16_t& value)
{
    // For example, this writes 5 to extended register 0x100, reads the MII register, then writes 7
    // to 0x100.
    return WithRegisterSet(*this, ethType, phyAddress, EXT_LDS_SELECT, LDS_SELECT_ON, LDS_SELECT_OFF,
                           [&] { return PhyRegisterRead(ethType, phyAddress, registerNum, value); });
}

uint32_t CYt8521SControlHal::PhyLdsMiiRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                    uint16_t value)
{
    return WithRegisterSet(*this, ethType, phyAddress, EXT_LDS_SELECT, LDS_SELECT_ON, LDS_SELECT_OFF,
                           [&] { return PhyRegisterWrite(ethType, phyAddress, registerNum, value); });
}

uint32_t CYt8521SControlHal::PhySdsMiiRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                   uint16_t& value)
{
    return WithRegisterSet(*this, ethType, phyAddress, EXT_SDS_SELECT, SDS_SELECT_ON, SDS_SELECT_OFF,
                           [&] { return PhyRegisterRead(ethType, phyAddress, registerNum, value); });
}

uint32_t CYt8521SControlHal::PhySdsMiiRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                    uint16_t value)
{
    return WithRegisterSet(*this, ethType, phyAddress, EXT_SDS_SELECT, SDS_SELECT_ON, SDS_SELECT_OFF,
                           [&] { return PhyRegisterWrite(ethType, phyAddress, registerNum, value); });
}

uint32_t CYt8521SControlHal::PhySdsExtRegisterRead(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                   uint16_t& value)
{
    // The selection itself goes through the 0x1E/0x1F pair, so the extended address register is
    // written three times: select 0xA000, the target register, then 0xA000 again for the restore.
    return WithRegisterSet(*this, ethType, phyAddress, EXT_SDS_SELECT, SDS_SELECT_ON, SDS_SELECT_OFF,
                           [&] { return PhyExtRegisterRead(ethType, phyAddress, registerNum, value); });
}

uint32_t CYt8521SControlHal::PhySdsExtRegisterWrite(EthType_e ethType, uint32_t phyAddress, uint32_t registerNum,
                                                    uint16_t value)
{
    return WithRegisterSet(*this, ethType, phyAddress, EXT_SDS_SELECT, SDS_SELECT_ON, SDS_SELECT_OFF,
                           [&] { return PhyExtRegisterWrite(ethType, phyAddress, registerNum, value); });
}

uint32_t CYt8521SControlHal::GetPhyId(EthType_e ethType, uint32_t phyAddress) const
{
    uint16_t high = 0;
    uint16_t low = 0;
    // Read results are ignored, and a failed read leaves its half at 0. For example, high 0x1234
    // and low 0x5678 give 0x12345678.
    PhyRegisterRead(ethType, phyAddress, REG_PHY_ID_HIGH, high);
    PhyRegisterRead(ethType, phyAddress, REG_PHY_ID_LOW, low);
    const uint32_t id = static_cast<uint32_t>(high) << 16 | low;
    m_Log.debug("%s phy id = 0x%x", GetEthTypeName(ethType).c_str(), id);
    return id;
}

void CYt8521SControlHal::GetLinkStatus(EthType_e ethType, uint32_t phyAddress, LinkSpeed_e& speed,
                                       LinkStatus_e& status, Duplex_e& duplex)
{
    uint16_t value = 0;
    if (PhyRegisterRead(ethType, phyAddress, REG_SPECIFIC_STATUS, value) != MdioCommunicator::MDIO_SUCCESS) {
        // Whatever a failed read left behind is no status word; report the port as down.
        value = 0;
    }
    const Duplex_e newDuplex = (value & STATUS_DUPLEX_FULL) ? DUPLEX_FULL : DUPLEX_HALF;
    LinkSpeed_e newSpeed = LINK_SPEED_INVALID;
    // Speed code 3 matches no case and stays LINK_SPEED_INVALID.
    switch ((value >> 14) & 0x3) {
    case SPEED_CODE_1000:
        newSpeed = LINK_SPEED_1000M;
        break;
    case SPEED_CODE_100:
        newSpeed = static_cast<LinkSpeed_e>(6 - newDuplex);
        break;
    case SPEED_CODE_10:
        newSpeed = static_cast<LinkSpeed_e>(8 - newDuplex);
        break;
    default:
        break;
    }
    // All three outputs are written only after decoding, so the caller's variables are always
    // replaced, even after a failed read.
    speed = newSpeed;
    status = (value & STATUS_LINK_UP) ? LINK_STATUS_UP : LINK_STATUS_DOWN;
    duplex = newDuplex;
}

uint32_t CYt8521SControlHal::ReadCounterPair(EthType_e ethType, uint32_t phyAddress, uint32_t first,
                                             uint32_t second, uint32_t& count)
{
    uint16_t a = 0;
    uint16_t b = 0;
    // Bitwise OR rather than ||, so both reads always run. The OR is nonzero if either read
    // failed, but its bits may mix two error codes.
    const uint32_t result = PhyExtRegisterRead(ethType, phyAddress, first, a) |
                            PhyExtRegisterRead(ethType, phyAddress, second, b);
    // Summed in 32 bits, so no overflow: for example, a = 0xFFFF and b = 1 give 65536.
    count = static_cast<uint32_t>(a) + b;
    return result;
}

uint32_t CYt8521SControlHal::GetRxCrcErrorCount(EthType_e ethType, uint32_t phyAddress, uint32_t& count)
{
    return ReadCounterPair(ethType, phyAddress, EXT_RX_CRC_ERR_0, EXT_RX_CRC_ERR_1, count);
}

uint32_t CYt8521SControlHal::GetTxCrcErrorCount(EthType_e ethType, uint32_t phyAddress, uint32_t& count)
{
    return ReadCounterPair(ethType, phyAddress, EXT_TX_CRC_ERR_0, EXT_TX_CRC_ERR_1, count);
}

uint32_t CYt8521SControlHal::SetCrcCheckBit(const char* operation, EthType_e ethType, uint32_t phyAddress,
                                            uint16_t bit)
{
    // Read-modify-write: the requested bit is ORed into the current word and the other bits are
    // kept. For example, 0x0003 with CRC_CHECK_OPEN becomes 0x8003.
    uint16_t value = 0;
    // A control word that could not be read is not written back: that would clear its other bits.
    uint32_t result = PhyExtRegisterRead(ethType, phyAddress, EXT_CRC_CHECK, value);
    if (result == MdioCommunicator::MDIO_SUCCESS) {
        result = PhyExtRegisterWrite(ethType, phyAddress, EXT_CRC_CHECK, static_cast<uint16_t>(value | bit));
    }
    if (result != MdioCommunicator::MDIO_SUCCESS) {
        m_Log.error("CYt8521SControlHal::%s %s failed", operation, GetEthTypeName(ethType).c_str());
    }
    return result;
}

uint32_t CYt8521SControlHal::OpenCrcCheck(EthType_e ethType, uint32_t phyAddress)
{
    return SetCrcCheckBit(__func__, ethType, phyAddress, CRC_CHECK_OPEN);
}

uint32_t CYt8521SControlHal::CloseCrcCheck(EthType_e ethType, uint32_t phyAddress)
{
    return SetCrcCheckBit(__func__, ethType, phyAddress, CRC_CHECK_CLOSE);
}
