#pragma once
// Reads the logic's transmit channel table back out of a recording register window: every
// strobe of the table (1 written to 0x90220) is decoded from the entry address (0x90224: kind
// in bits 3-4, port in bits 5-6, channel in bits 0-2) and the two data words (0x90228,
// 0x9022C) into "port, channel, kind -> words", so sender tests compare what a channel holds
// as readable text instead of register sequences:
//
//   TestSupport::FakeMemAdapter window;
//   TestSupport::FakeIpTables tables(window);
//   ... EXPECT_EQ(tables.Channel(0, 0), "192.168.1.100:5004 02:00:00:00:00:01 v4 tos 0x90 -> ...");
//
// The decoding is written from the table's layout, not from the driver's code.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace TestSupport {

class FakeMemAdapter;

class FakeIpTables {
public:
    enum Kind_e : uint32_t { KIND_DST_IP = 0, KIND_DST_PORT_MAC = 1, KIND_SRC_IP = 2, KIND_SRC_PORT_MAC = 3 };

    struct Write_t {
        uint32_t port; // 0-3, the network port's index
        uint32_t channel;
        Kind_e kind;
        uint32_t word1;
        uint32_t word2;
    };

    explicit FakeIpTables(FakeMemAdapter& window);
    FakeIpTables(const FakeIpTables&) = delete;
    FakeIpTables& operator=(const FakeIpTables&) = delete;

    // Every entry written, in order.
    std::vector<Write_t> Writes() const;
    // What one channel of a port holds now, as
    // "<src ip>:<src port> <src mac> v<version> tos 0x<tos> -> <dst ip>:<dst port> <dst mac> vlan <tag>",
    // where tag is the VLAN word's id or "-" when untagged; "unwritten" when no entry was written.
    std::string Channel(uint32_t port, uint32_t channel) const;
    // The channel as a cleared entry reads (VLAN word as given).
    static std::string Cleared(const std::string& vlan = "-");
    // "p<port> c<channel> <kind>" for each write in order, for sequence checks.
    std::vector<std::string> Sequence() const;
    // Forgets the writes so far; the channels keep what they hold, as the logic does.
    void ClearWrites();

private:
    void OnStrobe();

    FakeMemAdapter& m_Window;
    mutable std::mutex m_Lock;
    std::vector<Write_t> m_Writes;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> m_Entries;
};

} // namespace TestSupport
