/*
 * Programs the logic's network block through the shared register window. Transmit and receive
 * table entries are set by writing an entry address and data words, then pulsing a strobe high and
 * low. Status reads first write a port and channel select, then read a status register. Forwarder
 * changes read, modify and rewrite one shared control word. Connectors reach the hardware only
 * through GetTranslatePortValue, which maps ETH0-ETH2 to 0-2. Each multi-register sequence holds
 * the window's lock, so one caller's selects and strobes never interleave with another's. The
 * constructor sets the remove-local-MAC bit, and no method here clears it.
 */
#include "hal/IpFpgaHal.h"

#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// Register offsets in the logic window.
constexpr uint32_t REG_FORWARD_CONTROL = 0x9020C;
// The transmit side has its own port select; the receive table, receive status and mDNS writes all
// share REG_RX_PORT instead.
constexpr uint32_t REG_TX_STATUS_PORT = 0x90210;
constexpr uint32_t REG_TX_TABLE_STROBE = 0x90220;
constexpr uint32_t REG_TX_TABLE_ADDRESS = 0x90224;
constexpr uint32_t REG_TX_TABLE_DATA1 = 0x90228;
constexpr uint32_t REG_TX_TABLE_DATA2 = 0x9022C;
constexpr uint32_t REG_TX_STATUS_CHANNEL = 0x90274;
constexpr uint32_t REG_TX_STATUS = 0x90278;
constexpr uint32_t REG_RX_PORT = 0x90310;
constexpr uint32_t REG_MDNS_MAC_STROBE = 0x9031C;
constexpr uint32_t REG_MDNS_MAC_HIGH = 0x90320;
constexpr uint32_t REG_MDNS_MAC_LOW = 0x90324;
constexpr uint32_t REG_MDNS_IP_STROBE = 0x90330;
constexpr uint32_t REG_MDNS_IP = 0x90334;
constexpr uint32_t REG_RX_TABLE_STROBE = 0x90340;
constexpr uint32_t REG_RX_TABLE_ADDRESS = 0x90344;
constexpr uint32_t REG_RX_TABLE_WORD0 = 0x90348;
constexpr uint32_t REG_RX_TABLE_WORD1 = 0x9034C;
constexpr uint32_t REG_RX_TABLE_WORD2 = 0x90350;
constexpr uint32_t REG_RX_TABLE_WORD3 = 0x90354;
constexpr uint32_t REG_RX_STATUS_CHANNEL = 0x90374;
constexpr uint32_t REG_RX_STATUS = 0x90378;
constexpr uint32_t REG_VIDEO_SSRC = 0x91214;
constexpr uint32_t REG_VIDEO_PACING_INTERVAL = 0x91250;
constexpr uint32_t REG_VIDEO_PACING_CONSTANT = 0x91254;
constexpr uint32_t REG_AUDIO_SSRC = 0x91314;
constexpr uint32_t REG_DATA_SSRC = 0x9150C;
constexpr uint32_t REG_SECOND_PACING_INTERVAL = 0x91628;
// Channel select for the continuity monitor; unlike the receive status, the monitor takes no port
// select.
constexpr uint32_t REG_RX_MONITOR_CHANNEL = 0x92090;
constexpr uint32_t REG_RX_CONTINUITY_CLEAR = 0x920A4;
constexpr uint32_t REG_RX_CONTINUITY = 0x920A8;

// Transmit table entry kinds (bits 3-4 of the entry address).
constexpr uint32_t TX_ENTRY_DST_IP = 0x00;
constexpr uint32_t TX_ENTRY_DST_PORT_MAC = 0x08;
constexpr uint32_t TX_ENTRY_SRC_IP = 0x10;
constexpr uint32_t TX_ENTRY_SRC_PORT_MAC = 0x18;

// Bits of REG_FORWARD_CONTROL: bit 31 enable, bit 30 remove local MAC, bits 28-29 mode, and the
// low byte holding the base port index in bits 0-3 and the bridged port index in bits 4-7.
constexpr uint32_t FORWARD_ENABLE = 0x80000000;
constexpr uint32_t FORWARD_REMOVE_LOCAL_MAC = 0x40000000;
constexpr uint32_t FORWARD_MODE_MASK = 0x30000000;
constexpr uint32_t FORWARD_NICS_MASK = 0xFF;

// Bit 31 of both the transmit and receive status registers.
constexpr uint32_t CONNECTED = 0x80000000;
constexpr uint32_t CONTINUITY_NO_READING = 0xDEADBEEF;
// Divided by a rate in whole units per second to give the pacing interval; 10000 units gives
// 200000000 / 10000 = 20000.
constexpr uint32_t PACING_CLOCK = 200000000;
constexpr uint32_t PACING_CONSTANT = 172;

// Values returned by the connection status reads.
constexpr uint32_t STATUS_CONNECTED = 1;
constexpr uint32_t STATUS_NOT_CONNECTED = 2;

// Octets 0-3 of the MAC, with octet 0 in the top byte; this is the first data word of both
// port-and-MAC transmit entries.
uint32_t MacWordHigh(const XP::CMacAddress& mac)
{
    return static_cast<uint32_t>(mac.GetOctet(0)) << 24 | static_cast<uint32_t>(mac.GetOctet(1)) << 16 |
           static_cast<uint32_t>(mac.GetOctet(2)) << 8 | mac.GetOctet(3);
}

// Octets 4 and 5 of the MAC fill the top half and the port fills the low half; octets 0x12, 0x34
// with port 5004 give 0x1234138C.
uint32_t MacWordLowWithPort(const XP::CMacAddress& mac, uint16_t port)
{
    return static_cast<uint32_t>(mac.GetOctet(4)) << 24 | static_cast<uint32_t>(mac.GetOctet(5)) << 16 | port;
}

} // namespace

IpFpgaHal::IpFpgaHal(IMemAdapter& memAdapter)
    : m_Log(log4cpp::Category::getInstance("sollwind.ipfpgahal")), m_MemAdapter(memAdapter)
{
    // Read-modify-write, so any other forwarder bits already in the register survive construction.
    SetForwardControlRemoveLocalMac();
}

IpFpgaHal::~IpFpgaHal() = default;

// ETH0, ETH1 and ETH2 map to port indexes 0, 1 and 2. NONE and INVALID log an error and fall back
// to 0, so they address ETH0's port. A value outside the enum also returns 0, without logging.
uint32_t IpFpgaHal::GetTranslatePortValue(NetworkConnector_e connector)
{
    switch (connector) {
    case NETWORK_CONNECTOR_ETH0: return 0;
    case NETWORK_CONNECTOR_ETH1: return 1;
    case NETWORK_CONNECTOR_ETH2: return 2;
    case NETWORK_CONNECTOR_NONE:
    case NETWORK_CONNECTOR_INVALID:
        SW_LOG_ERROR(m_Log, "invalid nic %u", static_cast<uint32_t>(connector));
        return 0;
    }
    return 0;
}

// The port index sits at bit 5 of a transmit entry address, above the channel (bits 0-2) and the
// entry kind (bits 3-4); ETH2 gives 2 << 5 = 0x40.
uint32_t IpFpgaHal::GetTxPortValue(NetworkConnector_e connector)
{
    return GetTranslatePortValue(connector) << 5;
}

// The address and both data words must be written before the strobe pulse, which latches them into
// the entry. The lock keeps another caller's writes out of the sequence. Always returns true.
bool IpFpgaHal::SetTxCpuRegister(uint32_t entryAddress, uint32_t word1, uint32_t word2)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_TX_TABLE_ADDRESS, entryAddress);
    m_MemAdapter.Write(REG_TX_TABLE_DATA1, word1);
    m_MemAdapter.Write(REG_TX_TABLE_DATA2, word2);
    m_MemAdapter.Write(REG_TX_TABLE_STROBE, 1);
    m_MemAdapter.Write(REG_TX_TABLE_STROBE, 0);
    return true;
}

bool IpFpgaHal::SetTxDestinationIp(NetworkConnector_e connector, uint32_t channel, const XP::CIpAddress& address,
                                   uint32_t vlanId)
{
    m_Log.debug("%s() nic %d, channel %u, dst ip %s vlanId %u", __func__, static_cast<int>(connector), channel,
                address.ToString().c_str(), vlanId);
    // The entry address is kind | port << 5 | channel modulo 8; for ETH1 and channel 9 it is 0x00
    // | 0x20 | 1 = 0x21.
    const uint32_t entry = TX_ENTRY_DST_IP | GetTxPortValue(connector) | (channel & 7);
    // A nonzero VLAN ID gives 0x8100 in the top half and the ID's low 12 bits below, so VLAN 100
    // gives 0x81000064; VLAN 0 writes a zero word.
    const uint32_t tag = vlanId != 0 ? (0x81000000u | (vlanId & 0xFFF)) : 0;
    return SetTxCpuRegister(entry, tag, address.ToUInt32());
}

bool IpFpgaHal::SetTxDestinationPortAndMac(NetworkConnector_e connector, uint32_t channel, uint16_t port,
                                           const XP::CMacAddress& mac)
{
    m_Log.debug("%s() nic %d, channel %u, dst port %u dst mac %s", __func__, static_cast<int>(connector), channel,
                static_cast<unsigned>(port), mac.ToString().c_str());
    const uint32_t entry = TX_ENTRY_DST_PORT_MAC | GetTxPortValue(connector) | (channel & 7);
    // Uses the same data layout as the source port-and-MAC entry; only the entry kind bits differ.
    return SetTxCpuRegister(entry, MacWordHigh(mac), MacWordLowWithPort(mac, port));
}

bool IpFpgaHal::SetTxSourceIp(NetworkConnector_e connector, uint32_t channel, const XP::CIpAddress& address,
                              uint32_t ipVersion, uint32_t typeOfService)
{
    m_Log.debug("%s() nic %d, channel %u, src ip %s", __func__, static_cast<int>(connector), channel,
                address.ToString().c_str());
    const uint32_t entry = TX_ENTRY_SRC_IP | GetTxPortValue(connector) | (channel & 7);
    // The version goes in bits 28-31 and the type of service in the low byte, so version 4 with
    // 0xB8 gives 0x400000B8. ipVersion is not masked, so any bits above its lowest four are lost
    // to the shift.
    return SetTxCpuRegister(entry, ipVersion << 28 | (typeOfService & 0xFF), address.ToUInt32());
}

bool IpFpgaHal::SetTxSourcePortAndMac(NetworkConnector_e connector, uint32_t channel, uint16_t port,
                                      const XP::CMacAddress& mac)
{
    m_Log.debug("%s() nic %d, channel %u, src port %u", __func__, static_cast<int>(connector), channel,
                static_cast<unsigned>(port));
    const uint32_t entry = TX_ENTRY_SRC_PORT_MAC | GetTxPortValue(connector) | (channel & 7);
    return SetTxCpuRegister(entry, MacWordHigh(mac), MacWordLowWithPort(mac, port));
}

// Follows the same address, data, strobe sequence as the transmit table, with four data words. The
// entry lands in whichever port REG_RX_PORT currently selects. Always returns true.
bool IpFpgaHal::SetRxCpuRegister(uint32_t entry, uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RX_TABLE_ADDRESS, entry);
    m_MemAdapter.Write(REG_RX_TABLE_WORD0, word0);
    m_MemAdapter.Write(REG_RX_TABLE_WORD1, word1);
    m_MemAdapter.Write(REG_RX_TABLE_WORD2, word2);
    m_MemAdapter.Write(REG_RX_TABLE_WORD3, word3);
    m_MemAdapter.Write(REG_RX_TABLE_STROBE, 1);
    m_MemAdapter.Write(REG_RX_TABLE_STROBE, 0);
    return true;
}

bool IpFpgaHal::SetRxDestinationIpAndPort(NetworkConnector_e connector, Enable_e enable, uint32_t entry,
                                          uint32_t channel, uint32_t thirdCode, uint32_t secondCode,
                                          const XP::CIpAddress& address, uint16_t port, uint32_t firstCode)
{
    const std::string text = address.ToString();
    m_Log.debug("%s() nic %d, enable %u, cpu %u, channel %u, dst ip %s, dst port %u", __func__,
                static_cast<int>(connector), static_cast<uint32_t>(enable), entry, channel, text.c_str(),
                static_cast<unsigned>(port));
    const uint32_t ip = address.ToUInt32();
    // The codes and the channel are not masked, so each code must fit in 4 bits and the channel in
    // 19 bits to keep the fields apart. firstCode 1, secondCode 2, thirdCode 3, channel 4 with
    // enable on gives 0x80004321.
    const uint32_t word0 = firstCode | secondCode << 4 | thirdCode << 8 | channel << 12 |
                           (enable == ENABLE_ON ? 0x80000000u : 0u);
    const uint32_t word1 = 0;
    // The IP is split across two words: ip 0xC0A8010A with port 5004 gives word2 0x0000C0A8 and
    // word3 0x010A138C.
    const uint32_t word2 = ip >> 16;
    const uint32_t word3 = (ip & 0xFFFF) << 16 | port;

    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The port select is written under the lock before the table write, so the entry goes to this
    // connector's port.
    m_MemAdapter.Write(REG_RX_PORT, GetTranslatePortValue(connector));
    m_Log.debug("%s() addr %02x chan %02x: %08x %08x %08x %08x %s:%u", __func__, entry, channel, word0, word1, word2,
                word3, text.c_str(), static_cast<unsigned>(port));
    return SetRxCpuRegister(entry, word0, word1, word2, word3);
}

// Writes only the port select and takes no lock. The table, mDNS and status sequences each write
// the select themselves.
void IpFpgaHal::SetRxPort(NetworkConnector_e connector)
{
    m_MemAdapter.Write(REG_RX_PORT, GetTranslatePortValue(connector));
}

// portIndex goes to the port select as given, not through GetTranslatePortValue. The IP is then
// latched by pulsing its strobe.
bool IpFpgaHal::SetMdnsLocalIp(uint32_t portIndex, const XP::CIpAddress& address)
{
    const uint32_t ip = address.ToUInt32();
    SW_LOG_DEBUG(m_Log, "destIp %s data1 %u", address.ToString().c_str(), ip);
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RX_PORT, portIndex);
    m_MemAdapter.Write(REG_MDNS_IP, ip);
    m_MemAdapter.Write(REG_MDNS_IP_STROBE, 1);
    m_MemAdapter.Write(REG_MDNS_IP_STROBE, 0);
    return true;
}

bool IpFpgaHal::SetMdnsLocalMac(uint32_t portIndex, const XP::CMacAddress& mac)
{
    // Splits the 64-bit value into bits 24-47 and bits 0-23, each written as a 24-bit word; bits
    // above 47 are dropped.
    const uint64_t value = mac.ToUInt64();
    const uint32_t high = static_cast<uint32_t>(value >> 24) & 0xFFFFFF;
    const uint32_t low = static_cast<uint32_t>(value) & 0xFFFFFF;
    SW_LOG_DEBUG(m_Log, "mac %s dataH %u dataL %u", mac.ToString().c_str(), high, low);
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RX_PORT, portIndex);
    m_MemAdapter.Write(REG_MDNS_MAC_HIGH, high);
    m_MemAdapter.Write(REG_MDNS_MAC_LOW, low);
    m_MemAdapter.Write(REG_MDNS_MAC_STROBE, 1);
    m_MemAdapter.Write(REG_MDNS_MAC_STROBE, 0);
    return true;
}

// Each RTP channel type has its own SSRC register. A value outside the enum writes nothing but
// still returns true.
bool IpFpgaHal::SetTxRtpSsrc(RtpChannelType_e type, uint32_t ssrc)
{
    switch (type) {
    case RTP_CHANNEL_VIDEO:
        m_Log.debug("%s() video ssrc 0x%x", __func__, ssrc);
        m_MemAdapter.Write(REG_VIDEO_SSRC, ssrc);
        break;
    case RTP_CHANNEL_AUDIO:
        m_Log.debug("%s() audio ssrc 0x%x", __func__, ssrc);
        m_MemAdapter.Write(REG_AUDIO_SSRC, ssrc);
        break;
    case RTP_CHANNEL_DATA:
        m_Log.debug("%s() data ssrc 0x%x", __func__, ssrc);
        m_MemAdapter.Write(REG_DATA_SSRC, ssrc);
        break;
    }
    return true;
}

void IpFpgaHal::SetTxRtpMaxBitrate(uint32_t firstRate, uint32_t secondRate)
{
    m_Log.debug("%s() %ubps %ubps", __func__, firstRate, secondRate);
    // Whole 11008-bit and 64-bit units per second; a rate below one unit gives interval 0.
    const uint32_t firstUnits = firstRate / 11008;
    const uint32_t secondUnits = secondRate / 64;
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The constant register is rewritten on every call along with both intervals. 110080000 bit/s
    // gives 10000 units and an interval of 20000; 64000 bit/s gives 1000 units and an interval of
    // 200000.
    m_MemAdapter.Write(REG_VIDEO_PACING_CONSTANT, PACING_CONSTANT);
    m_MemAdapter.Write(REG_VIDEO_PACING_INTERVAL, firstUnits ? PACING_CLOCK / firstUnits : 0);
    m_MemAdapter.Write(REG_SECOND_PACING_INTERVAL, secondUnits ? PACING_CLOCK / secondUnits : 0);
}

// The transmit port and channel selects are written and the status is read under one lock, so the
// read reflects this selection. Bit 31 set returns 1; otherwise the result is 2.
uint32_t IpFpgaHal::GetTxConnectionStatus(NetworkConnector_e connector, uint32_t channel)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_TX_STATUS_PORT, GetTranslatePortValue(connector));
    m_MemAdapter.Write(REG_TX_STATUS_CHANNEL, channel);
    return (m_MemAdapter.Read(REG_TX_STATUS) & CONNECTED) ? STATUS_CONNECTED : STATUS_NOT_CONNECTED;
}

// Works like the transmit read, but through the receive port select that the receive table also
// uses.
uint32_t IpFpgaHal::GetRxConnectionStatus(NetworkConnector_e connector, uint32_t channel)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RX_PORT, GetTranslatePortValue(connector));
    m_MemAdapter.Write(REG_RX_STATUS_CHANNEL, channel);
    return (m_MemAdapter.Read(REG_RX_STATUS) & CONNECTED) ? STATUS_CONNECTED : STATUS_NOT_CONNECTED;
}

// A reading of 0 and a reading of CONTINUITY_NO_READING both count as continuous and return 1; any
// other value returns 2.
uint32_t IpFpgaHal::GetRxContinuityStatus(bool clear, uint32_t channel)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RX_MONITOR_CHANNEL, channel);
    const uint32_t value = m_MemAdapter.Read(REG_RX_CONTINUITY);
    const uint32_t result = (value != 0 && value != CONTINUITY_NO_READING) ? 2 : 1;
    // The clear pulse comes after the read, so the returned status reflects the reading taken
    // before clearing.
    if (clear) {
        m_MemAdapter.Write(REG_RX_CONTINUITY_CLEAR, 1);
        m_MemAdapter.Write(REG_RX_CONTINUITY_CLEAR, 0);
    }
    return result;
}

// Read-modify-write under the lock, so only bit 31 changes; any Enable_e value other than
// ENABLE_ON clears it.
void IpFpgaHal::SetForwardControlEnable(Enable_e enable)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    const uint32_t value = m_MemAdapter.Read(REG_FORWARD_CONTROL);
    m_MemAdapter.Write(REG_FORWARD_CONTROL,
                       enable == ENABLE_ON ? (value | FORWARD_ENABLE) : (value & ~FORWARD_ENABLE));
}

// The check compares mapped indexes, so NONE or INVALID paired with ETH0 is also refused, since
// both map to 0. Only the low byte changes; base ETH0 with bridged ETH2 gives 0x20 there.
void IpFpgaHal::SetForwardControlNics(NetworkConnector_e base, NetworkConnector_e bridged)
{
    const uint32_t baseIndex = GetTranslatePortValue(base);
    const uint32_t bridgedIndex = GetTranslatePortValue(bridged);
    if (baseIndex == bridgedIndex) {
        m_Log.error("%s(): base and bridged connectors cannot be the same (base=%u, bridge=%u)", __func__,
                    static_cast<uint32_t>(base), static_cast<uint32_t>(bridged));
        return;
    }
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    const uint32_t value = m_MemAdapter.Read(REG_FORWARD_CONTROL);
    m_MemAdapter.Write(REG_FORWARD_CONTROL, (value & ~FORWARD_NICS_MASK) | bridgedIndex << 4 | baseIndex);
}

// Mode 1 clears bits 28-29, mode 2 sets bit 29 alone, and mode 3 sets bit 28 alone; every other
// forwarder bit is kept.
void IpFpgaHal::SetForwardControlMode(TrafficForwardMode_e mode)
{
    if (mode == TRAFFIC_FORWARD_MODE_NONE || mode == TRAFFIC_FORWARD_MODE_INVALID) {
        SW_LOG_ERROR(m_Log, "invalid traffic forward mode %u", static_cast<uint32_t>(mode));
        return;
    }
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    uint32_t value = m_MemAdapter.Read(REG_FORWARD_CONTROL);
    switch (mode) {
    case TRAFFIC_FORWARD_MODE_1: value &= ~FORWARD_MODE_MASK; break;
    case TRAFFIC_FORWARD_MODE_2: value = (value & ~FORWARD_MODE_MASK) | 0x20000000; break;
    case TRAFFIC_FORWARD_MODE_3: value = (value & ~FORWARD_MODE_MASK) | 0x10000000; break;
    default: break; // an unknown mode rewrites the register unchanged
    }
    m_MemAdapter.Write(REG_FORWARD_CONTROL, value);
}

// Only ORs bit 30 in; nothing in this class clears it.
void IpFpgaHal::SetForwardControlRemoveLocalMac()
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_FORWARD_CONTROL, m_MemAdapter.Read(REG_FORWARD_CONTROL) | FORWARD_REMOVE_LOCAL_MAC);
}
