/*
 * Decodes each strobe of the recording window's table registers into an ordered write list and a
 * map keyed by port, channel and kind, and renders a channel from that map as text. The
 * constructor hooks the strobe register's write callback, so decoding runs inside the window's
 * Write, and only a written value of 1 counts. Writes() and Sequence() see every decoded write,
 * while Channel() sees only the latest words per key.
 */
#include "support/FakeIpTables.h"

#include "support/FakeMemAdapter.h"

#include <cstdio>

namespace TestSupport {

namespace {

constexpr uint32_t TABLE_STROBE = 0x90220;
constexpr uint32_t TABLE_ADDRESS = 0x90224;
constexpr uint32_t TABLE_WORD1 = 0x90228;
constexpr uint32_t TABLE_WORD2 = 0x9022C;

// Dotted quad, most significant byte first: 0xC0A80164 gives 192.168.1.100.
std::string Ip(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                  value & 0xFF);
    return text;
}

// A MAC word pair: octets 0-3 in the high word, octets 4-5 in the top half of the low word.
std::string Mac(uint32_t high, uint32_t low)
{
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", high >> 24, (high >> 16) & 0xFF,
                  (high >> 8) & 0xFF, high & 0xFF, low >> 24, (low >> 16) & 0xFF);
    return text;
}

// An all-zero word means untagged; otherwise the id is the low 12 bits and the tpid the top 16
// bits, so 0x81000064 gives "100 tpid 0x8100".
std::string Vlan(uint32_t word)
{
    if (word == 0) {
        return "-";
    }
    char text[24];
    std::snprintf(text, sizeof(text), "%u tpid 0x%04x", word & 0xFFF, word >> 16);
    return text;
}

// Indexed by the kind's two bits, in the order of Kind_e's values.
const char* KindName(uint32_t kind)
{
    static const char* const NAMES[] = {"dst-ip", "dst-port-mac", "src-ip", "src-port-mac"};
    return NAMES[kind & 3];
}

} // namespace

FakeIpTables::FakeIpTables(FakeMemAdapter& window) : m_Window(window)
{
    m_Window.OnWrite(TABLE_STROBE, [this](uint32_t value) {
        if (value == 1) {
            OnStrobe();
        }
    });
}

void FakeIpTables::OnStrobe()
{
    // Peek reads the words without logging, so decoding adds nothing to the window's log. Example:
    // address 0x4B gives port 2, channel 3 and kind 1 (dst-port-mac).
    const uint32_t address = m_Window.Peek(TABLE_ADDRESS);
    Write_t write{(address >> 5) & 3, address & 7, static_cast<Kind_e>((address >> 3) & 3), m_Window.Peek(TABLE_WORD1),
                  m_Window.Peek(TABLE_WORD2)};
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Writes.push_back(write);
    // A later write of the same port, channel and kind replaces the earlier words.
    m_Entries[{write.port, write.channel, write.kind}] = {write.word1, write.word2};
}

std::vector<FakeIpTables::Write_t> FakeIpTables::Writes() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Writes;
}

std::string FakeIpTables::Channel(uint32_t port, uint32_t channel) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto word = [&](Kind_e kind) -> const std::pair<uint32_t, uint32_t>* {
        auto it = m_Entries.find({port, channel, kind});
        return it != m_Entries.end() ? &it->second : nullptr;
    };
    const auto* srcIp = word(KIND_SRC_IP);
    const auto* srcPortMac = word(KIND_SRC_PORT_MAC);
    const auto* dstIp = word(KIND_DST_IP);
    const auto* dstPortMac = word(KIND_DST_PORT_MAC);
    // All four kinds must have been written; a channel with only some of them still reads
    // unwritten.
    if (!srcIp || !srcPortMac || !dstIp || !dstPortMac) {
        return "unwritten";
    }
    char tos[8];
    std::snprintf(tos, sizeof(tos), "0x%x", srcIp->first & 0xFF);
    // The version is the top 4 bits and the tos is the low byte of the source IP entry's first
    // word. Each port is the low 16 bits of a port-MAC entry's second word, and the VLAN comes
    // from the destination IP entry's first word.
    return Ip(srcIp->second) + ":" + std::to_string(srcPortMac->second & 0xFFFF) + " " +
           Mac(srcPortMac->first, srcPortMac->second) + " v" + std::to_string(srcIp->first >> 28) + " tos " + tos +
           " -> " + Ip(dstIp->second) + ":" + std::to_string(dstPortMac->second & 0xFFFF) + " " +
           Mac(dstPortMac->first, dstPortMac->second) + " vlan " + Vlan(dstIp->first);
}

std::string FakeIpTables::Cleared(const std::string& vlan)
{
    return "0.0.0.0:0 00:00:00:00:00:00 v4 tos 0x0 -> 0.0.0.0:0 00:00:00:00:00:00 vlan " + vlan;
}

std::vector<std::string> FakeIpTables::Sequence() const
{
    std::vector<std::string> out;
    for (const Write_t& w : Writes()) {
        out.push_back("p" + std::to_string(w.port) + " c" + std::to_string(w.channel) + " " + KindName(w.kind));
    }
    return out;
}

void FakeIpTables::ClearWrites()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Writes.clear();
}

} // namespace TestSupport
