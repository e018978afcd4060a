/*
 * Models two timestamp FIFOs: transmit at the base and receive RX_DISTANCE above it, with the same
 * register layout. PushTx and PushRx parse a frame as a PTP event message over UDP and IPv4. If
 * that FIFO's capture bit is set and there is room, they queue the frame's identity, sequence,
 * type and the given time. Writing a rising bit 0 to the advance register copies the oldest entry
 * into the seven entry words and removes it; status shows the count, empty and overflow. One lock
 * guards the registers, the FIFOs and the stuck flag, so pushes and register accesses can come
 * from different threads.
 */
#include "simlogic/MacTimestampBlock.h"

#include <nlohmann/json.hpp>

namespace SimLogic {

namespace {

// Offsets from the base; the receive registers are the transmit ones plus RX_DISTANCE.
constexpr uint32_t RX_DISTANCE = 0x100;
constexpr uint32_t REG_CONTROL = 0x24;
constexpr uint32_t REG_ADVANCE = 0x50;
constexpr uint32_t REG_ENTRY = 0x54; // seven words, 0x54-0x6C
constexpr uint32_t ENTRY_WORDS = 7;
constexpr uint32_t REG_STATUS = 0x70;
constexpr uint32_t CONTROL_CAPTURE = 1U << 0;
constexpr uint32_t STATUS_OVERFLOW = 1U << 17;
constexpr uint32_t STATUS_EMPTY = 1U << 16;
// The entry count sits in bit 8 and up of status, so three queued entries read as 0x300.
constexpr uint32_t STATUS_COUNT_SHIFT = 8;

constexpr uint32_t FIFO_TX = 0;
constexpr uint32_t FIFO_RX = 1;

// Frame layout.
constexpr size_t ETH_HEADER = 14;
constexpr uint16_t ETHERTYPE_VLAN = 0x8100;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr size_t VLAN_TAG = 4;
constexpr uint8_t IP_PROTOCOL_UDP = 17;
constexpr size_t UDP_HEADER = 8;
constexpr uint16_t PTP_EVENT_PORT = 319;
constexpr size_t PTP_HEADER = 34;
constexpr size_t PTP_SOURCE_PORT_IDENTITY = 20;
constexpr size_t PTP_SEQUENCE_ID = 30;

// Network byte order: bytes 0x81 0x00 give 0x8100.
uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint64_t Be64(const uint8_t* p)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

} // namespace

std::unique_ptr<ILogicModel> MacTimestampBlock::Create(const nlohmann::json&, std::string&)
{
    return std::make_unique<MacTimestampBlock>();
}

bool MacTimestampBlock::PushRx(const uint8_t* frame, size_t length, uint32_t seconds, uint32_t nanoseconds)
{
    return Push(FIFO_RX, frame, length, seconds, nanoseconds);
}

bool MacTimestampBlock::PushTx(const uint8_t* frame, size_t length, uint32_t seconds, uint32_t nanoseconds)
{
    return Push(FIFO_TX, frame, length, seconds, nanoseconds);
}

void MacTimestampBlock::SetOverflowStuck(bool stuck)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OverflowStuck = stuck;
}

size_t MacTimestampBlock::RxCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Fifo[FIFO_RX].entries.size();
}

size_t MacTimestampBlock::TxCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Fifo[FIFO_TX].entries.size();
}

std::string MacTimestampBlock::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> MacTimestampBlock::Claims() const
{
    return {{BASE, SIZE}};
}

uint32_t MacTimestampBlock::Read(uint32_t offset)
{
    // Offsets at or above BASE + 0x100 address the receive FIFO, and reg is then the same offset
    // as in the transmit layout; for example, BASE + 0x170 is the receive status.
    const uint32_t rel = offset - BASE;
    const uint32_t fifo = rel >= RX_DISTANCE ? FIFO_RX : FIFO_TX;
    const uint32_t reg = rel - fifo * RX_DISTANCE;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (reg == REG_STATUS) {
        return StatusLocked(m_Fifo[fifo]);
    }
    // Only the seven aligned words 0x54 to 0x6C are entry words. They hold the last entry advanced
    // until the next advance. Any other offset reads back what was last written.
    if (reg >= REG_ENTRY && reg < REG_ENTRY + 4 * ENTRY_WORDS && reg % 4 == 0) {
        return m_Fifo[fifo].words[(reg - REG_ENTRY) / 4];
    }
    return Reg(rel);
}

void MacTimestampBlock::Write(uint32_t offset, uint32_t value)
{
    const uint32_t rel = offset - BASE;
    const uint32_t fifo = rel >= RX_DISTANCE ? FIFO_RX : FIFO_TX;
    std::lock_guard<std::mutex> lock(m_Lock);
    // The edge is judged against the value stored before this write, so writing 1 twice advances
    // once; bit 0 has to be written as 0 before the next advance.
    const bool rising = (Reg(rel) & 1U) == 0 && (value & 1U) != 0;
    m_Registers[rel] = value;
    // Every write is stored, including writes to the advance register, so reads return the last
    // value written.
    if (rel - fifo * RX_DISTANCE == REG_ADVANCE && rising) {
        AdvanceLocked(m_Fifo[fifo]);
    }
}

bool MacTimestampBlock::ParseEvent(const uint8_t* frame, size_t length, Entry_t& entry)
{
    // Only IPv4 UDP first fragments sent to port 319 with the full 34-byte PTP header count as
    // events. One 802.1Q tag is skipped; a second tag leaves 0x8100 as the type and is refused.
    if (!frame || length < ETH_HEADER) {
        return false;
    }
    size_t ip = ETH_HEADER;
    // The ethertype follows the two MAC addresses at bytes 12-13. With a tag, the real type is at
    // 16-17 and IP starts at 18.
    uint16_t ethertype = Be16(frame + 12);
    if (ethertype == ETHERTYPE_VLAN) {
        if (length < ETH_HEADER + VLAN_TAG) {
            return false;
        }
        ethertype = Be16(frame + 16);
        ip += VLAN_TAG;
    }
    if (ethertype != ETHERTYPE_IPV4 || length < ip + 20 || (frame[ip] >> 4) != 4) {
        return false;
    }
    const size_t ipHeader = static_cast<size_t>(frame[ip] & 0x0F) * 4;
    // The fragment offset is the low 13 bits of IP bytes 6-7; only offset 0 carries the UDP
    // header.
    const bool firstFragment = (Be16(frame + ip + 6) & 0x1FFF) == 0;
    if (ipHeader < 20 || frame[ip + 9] != IP_PROTOCOL_UDP || !firstFragment) {
        return false;
    }
    const size_t udp = ip + ipHeader;
    const size_t ptp = udp + UDP_HEADER;
    // The destination port is bytes 2-3 of the UDP header. For an untagged frame with a 20-byte IP
    // header, UDP starts at 34 and PTP at 42, so at least 76 bytes are needed.
    if (length < ptp + PTP_HEADER || Be16(frame + udp + 2) != PTP_EVENT_PORT) {
        return false;
    }
    entry = {};
    // The message type is the low nibble of the first PTP byte. The source port identity is the
    // 8-byte clock identity at 20, then the 2-byte port at 28; the sequence is at 30.
    entry.messageType = frame[ptp] & 0x0F;
    entry.clockIdentity = Be64(frame + ptp + PTP_SOURCE_PORT_IDENTITY);
    entry.portNumber = Be16(frame + ptp + PTP_SOURCE_PORT_IDENTITY + 8);
    entry.sequenceId = Be16(frame + ptp + PTP_SEQUENCE_ID);
    return true;
}

bool MacTimestampBlock::Push(uint32_t fifo, const uint8_t* frame, size_t length, uint32_t seconds, uint32_t nanoseconds)
{
    Entry_t entry;
    // Parsing happens before the lock is taken.
    if (!ParseEvent(frame, length, entry)) {
        return false;
    }
    entry.seconds = seconds;
    entry.nanoseconds = nanoseconds;
    std::lock_guard<std::mutex> lock(m_Lock);
    // A parsed frame that is not captured returns false, like a non-event, and does not set
    // overflow.
    if ((Reg(fifo * RX_DISTANCE + REG_CONTROL) & CONTROL_CAPTURE) == 0) {
        return false;
    }
    Fifo_t& f = m_Fifo[fifo];
    // A full FIFO drops the new entry and latches overflow.
    if (f.entries.size() >= FIFO_DEPTH) {
        f.overflow = true;
        return false;
    }
    f.entries.push_back(entry);
    return true;
}

void MacTimestampBlock::AdvanceLocked(Fifo_t& fifo)
{
    // Advancing an empty FIFO leaves the entry words as they were.
    if (!fifo.entries.empty()) {
        const Entry_t& e = fifo.entries.front();
        // Identity bits 79-48, 47-16 and 15-0 (the clock identity, then the port number).
        fifo.words[0] = static_cast<uint32_t>(e.clockIdentity >> 32);
        fifo.words[1] = static_cast<uint32_t>(e.clockIdentity);
        fifo.words[2] = e.portNumber;
        fifo.words[3] = e.sequenceId;
        fifo.words[4] = e.messageType;
        fifo.words[5] = e.seconds;
        fifo.words[6] = e.nanoseconds;
        fifo.entries.pop_front();
    }
    // Overflow clears only when the last entry is taken, so status keeps showing it while any
    // queued entry remains.
    if (fifo.entries.empty()) {
        fifo.overflow = false;
    }
}

uint32_t MacTimestampBlock::StatusLocked(const Fifo_t& fifo) const
{
    uint32_t status = static_cast<uint32_t>(fifo.entries.size()) << STATUS_COUNT_SHIFT;
    if (fifo.entries.empty()) {
        status |= STATUS_EMPTY;
    }
    // m_OverflowStuck forces the bit whatever the FIFO holds, and leaves the latched flag alone.
    if (fifo.overflow || m_OverflowStuck) {
        status |= STATUS_OVERFLOW;
    }
    return status;
}

// Registers never written read 0.
uint32_t MacTimestampBlock::Reg(uint32_t rel) const
{
    const auto it = m_Registers.find(rel);
    return it == m_Registers.end() ? 0 : it->second;
}

} // namespace SimLogic
