/*
 * Tests IpFpgaHal through a fake register window. Table entries are written by loading select and
 * data registers and pulsing a strobe, each whole sequence inside one hold of the window's lock.
 * Forwarding settings are read-modify-write fields of 0x9020C. Status getters select a port and
 * channel before reading. The cases pin each entry's bit layout, the connector-to-port translation
 * and its error logs, and a two-thread run checks that entries never interleave.
 */
#include "hal/IpFpgaHal.h"

#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace IpFpgaHalTestFile {

using TestSupport::FakeMemAdapter;
using TestSupport::LogCapture;
using Log = std::vector<FakeMemAdapter::Access_t>;

namespace {

constexpr auto W = FakeMemAdapter::W;
constexpr auto R = FakeMemAdapter::R;

class IpFpgaHalTest : public ::testing::Test {
protected:
    // Constructing m_Hal already reads and writes 0x9020C, so the log is cleared and each test
    // sees only its own accesses.
    void SetUp() override { m_Fake.ClearLog(); }

    FakeMemAdapter m_Fake;
    IpFpgaHal m_Hal{m_Fake};
};

struct SequenceCase {
    const char* name;
    std::function<void(IpFpgaHal&)> call;
    Log expected;
};

// A transmit table entry: the address, two data words, then a 1, 0 pulse on 0x90220.
Log TxEntry(uint32_t address, uint32_t word1, uint32_t word2)
{
    return {W(0x90224, address), W(0x90228, word1), W(0x9022C, word2), W(0x90220, 1), W(0x90220, 0)};
}

// A receive table entry: a port select at 0x90310, the entry number, four data words with the
// second always 0, then a 1, 0 pulse on 0x90340.
Log RxEntry(uint32_t port, uint32_t entry, uint32_t word0, uint32_t word2, uint32_t word3)
{
    return {W(0x90310, port),  W(0x90344, entry), W(0x90348, word0), W(0x9034C, 0),
            W(0x90350, word2), W(0x90354, word3), W(0x90340, 1),     W(0x90340, 0)};
}

} // namespace

TEST(IpFpgaHalConstructionTest, SetsTheRemoveLocalMacBitAndKeepsTheRest)
{
    FakeMemAdapter fake;
    // Construction ORs in bit 0x40000000 and keeps every other bit: 0x80000012 becomes 0xC0000012.
    fake.Poke(0x9020C, 0x80000012);
    IpFpgaHal hal(fake);
    EXPECT_EQ(fake.Log(), (Log{R(0x9020C, 0x80000012), W(0x9020C, 0xC0000012)}));
}

TEST_F(IpFpgaHalTest, RegisterSequences)
{
    const XP::CMacAddress mac("00:11:22:33:44:55");
    // A transmit address adds three parts: the port value (translated index times 32), a field
    // offset and the channel modulo 8. The field offset is 0 for destination IP, 0x08 for
    // destination port and MAC, 0x10 for source IP and 0x18 for source port and MAC. Connector
    // ETH1 with channel 9 gives 0x20 + 0x08 + 1 = 0x29.
    const std::vector<SequenceCase> cases = {
        {"destination IP without VLAN",
         [](IpFpgaHal& h) { h.SetTxDestinationIp(NETWORK_CONNECTOR_ETH0, 2, XP::CIpAddress("239.192.1.1"), 0); },
         TxEntry(0x02, 0, 0xEFC00101)},
        {"destination IP with VLAN 0x1064 keeps 12 bits",
         [](IpFpgaHal& h) { h.SetTxDestinationIp(NETWORK_CONNECTOR_ETH2, 1, XP::CIpAddress("10.0.0.2"), 0x1064); },
         TxEntry(0x41, 0x81000064, 0x0A000002)},
        {"destination port and MAC, channel taken modulo 8",
         [&](IpFpgaHal& h) { h.SetTxDestinationPortAndMac(NETWORK_CONNECTOR_ETH1, 9, 5004, mac); },
         TxEntry(0x29, 0x00112233, 0x4455138C)},
        {"source IP on connector 3, channel 9, TOS masked to 8 bits",
         [](IpFpgaHal& h) {
             // Source IP word1 holds the fourth argument shifted to bit 28 and the TOS masked to
             // its low byte, so 0x190 becomes 0x90. With a VLAN, destination word1 is 0x81000000
             // plus its low 12 bits. For port and MAC entries, word1 is the first four MAC bytes
             // and word2 the last two above the port, e.g. 0x4455 then 5004 = 0x138C.
             h.SetTxSourceIp(NETWORK_CONNECTOR_ETH2, 9, XP::CIpAddress("192.168.1.10"), 4, 0x190);
         },
         TxEntry(0x51, 0x40000090, 0xC0A8010A)},
        {"source port and MAC",
         [&](IpFpgaHal& h) { h.SetTxSourcePortAndMac(NETWORK_CONNECTOR_ETH0, 0, 0x1234, mac); },
         TxEntry(0x18, 0x00112233, 0x44551234)},
        {"stopping a channel writes zero entries",
         [](IpFpgaHal& h) { h.SetTxSourcePortAndMac(NETWORK_CONNECTOR_ETH0, 3, 0, XP::CMacAddress()); },
         TxEntry(0x1B, 0, 0)},
        {"receive entry of the mDNS filter, enabled",
         [](IpFpgaHal& h) {
             // Receive word0 is the enable in bit 31, then the repeated entry value shifted by 12,
             // the next two arguments shifted by 8 and 4, and the last argument in the low bits.
             // Enabled 6, 1, 0, 1 gives 0x80006101. Word2 is the IP's top 16 bits (0xE000), and
             // word3 its low 16 bits above the port: 0x00FB, then 5353 = 0x14E9.
             h.SetRxDestinationIpAndPort(NETWORK_CONNECTOR_ETH2, ENABLE_ON, 6, 6, 1, 0, XP::CIpAddress("224.0.0.251"),
                                         5353, 1);
         },
         RxEntry(2, 6, 0x80006101, 0xE000, 0x00FB14E9)},
        {"receive entry of the Dante input, disabled",
         [](IpFpgaHal& h) {
             // A disabled entry clears bit 31 but still writes the full entry: 4, 1, 0, 5 give
             // 0x00004105.
             h.SetRxDestinationIpAndPort(NETWORK_CONNECTOR_ETH0, ENABLE_OFF, 4, 4, 1, 0, XP::CIpAddress("239.255.0.0"),
                                         4321, 5);
         },
         RxEntry(0, 4, 0x00004105, 0xEFFF, 0x000010E1)},
        {"receive entry of an IPMX receiver",
         [](IpFpgaHal& h) {
             // Connector ETH1 selects receive port 1, unlike the transmit side, where the port
             // value is the index times 32.
             h.SetRxDestinationIpAndPort(NETWORK_CONNECTOR_ETH1, ENABLE_ON, 3, 3, 5, 5, XP::CIpAddress("239.193.1.1"),
                                         5004, 1);
         },
         RxEntry(1, 3, 0x80003551, 0xEFC1, 0x0101138C)},
        {"mDNS local IP", [](IpFpgaHal& h) { h.SetMdnsLocalIp(1, XP::CIpAddress("10.0.0.61")); },
         {W(0x90310, 1), W(0x90334, 0x0A00003D), W(0x90330, 1), W(0x90330, 0)}},
        {"mDNS local MAC", [&](IpFpgaHal& h) { h.SetMdnsLocalMac(2, mac); },
         {W(0x90310, 2), W(0x90320, 0x001122), W(0x90324, 0x334455), W(0x9031C, 1), W(0x9031C, 0)}},
        {"video SSRC", [](IpFpgaHal& h) { h.SetTxRtpSsrc(IpFpgaHal::RTP_CHANNEL_VIDEO, 0xABCD); },
         {W(0x91214, 0xABCD)}},
        {"audio SSRC", [](IpFpgaHal& h) { h.SetTxRtpSsrc(IpFpgaHal::RTP_CHANNEL_AUDIO, 7); }, {W(0x91314, 7)}},
        {"data SSRC", [](IpFpgaHal& h) { h.SetTxRtpSsrc(IpFpgaHal::RTP_CHANNEL_DATA, 8); }, {W(0x9150C, 8)}},
        {"unknown SSRC type writes nothing",
         [](IpFpgaHal& h) { EXPECT_TRUE(h.SetTxRtpSsrc(static_cast<IpFpgaHal::RtpChannelType_e>(3), 9)); },
         {}},
        {"pacing of the IPMX output", [](IpFpgaHal& h) { h.SetTxRtpMaxBitrate(820000000, 820000000); },
         {W(0x91254, 172), W(0x91250, 2684), W(0x91628, 15)}},
        {"pacing below one unit gives 0", [](IpFpgaHal& h) { h.SetTxRtpMaxBitrate(10000, 63); },
         {W(0x91254, 172), W(0x91250, 0), W(0x91628, 0)}},
    };
    // Each case starts from an empty log. A single write has no sequence to hold, so only longer
    // sequences are checked for one hold.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Fake.ClearLog();
        c.call(m_Hal);
        EXPECT_EQ(m_Fake.Log(), c.expected);
        if (c.expected.size() > 1) {
            EXPECT_TRUE(m_Fake.AllInOneHold()) << "the sequence must hold the window's lock throughout";
        }
    }
}

TEST_F(IpFpgaHalTest, ConnectionAndContinuityStatus)
{
    struct Case {
        const char* name;
        uint32_t reading;
        uint32_t expected;
    };
    // Only bit 31 of the status word counts: 0x80000001 gives 1, and 0x7FFFFFFF, with every other
    // bit set, gives 2.
    for (const Case& c : {Case{"connected", 0x80000001, 1}, Case{"not connected", 0x7FFFFFFF, 2}}) {
        SCOPED_TRACE(c.name);
        m_Fake.ClearLog();
        // Both registers are poked because the transmit getter reads 0x90278 and the receive
        // getter reads 0x90378.
        m_Fake.Poke(0x90278, c.reading);
        m_Fake.Poke(0x90378, c.reading);
        EXPECT_EQ(m_Hal.GetTxConnectionStatus(NETWORK_CONNECTOR_ETH2, 5), c.expected);
        EXPECT_TRUE(m_Fake.AllInOneHold());
        m_Fake.ClearLog();
        EXPECT_EQ(m_Hal.GetRxConnectionStatus(NETWORK_CONNECTOR_ETH1, 4), c.expected);
        EXPECT_TRUE(m_Fake.AllInOneHold());
        // The receive getter selects the port at 0x90310 and the channel at 0x90374 before
        // reading; connector ETH1 is port 1.
        EXPECT_EQ(m_Fake.Log(), (Log{W(0x90310, 1), W(0x90374, 4), R(0x90378, c.reading)}));
    }
    m_Fake.ClearLog();
    m_Hal.GetTxConnectionStatus(NETWORK_CONNECTOR_ETH0, 3);
    // The transmit side selects at 0x90210 and 0x90274 instead. Connector ETH0 is port 0, and the
    // reading left from the last loop case comes back.
    EXPECT_EQ(m_Fake.Log(), (Log{W(0x90210, 0), W(0x90274, 3), R(0x90278, 0x7FFFFFFF)}));

    // Of these readings only 3 yields 2; 0 and 0xDEADBEEF yield 1.
    for (auto [reading, expected] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0xDEADBEEF, 1}, {3, 2}}) {
        SCOPED_TRACE(reading);
        m_Fake.Poke(0x920A8, reading);
        m_Fake.ClearLog();
        EXPECT_EQ(m_Hal.GetRxContinuityStatus(false, 2), expected);
        EXPECT_EQ(m_Fake.Log(), (Log{W(0x92090, 2), R(0x920A8, reading)}));
        m_Fake.ClearLog();
        EXPECT_EQ(m_Hal.GetRxContinuityStatus(true, 2), expected);
        // Passing true also pulses 0x920A4 with 1 then 0 after the read, inside the same hold.
        EXPECT_EQ(m_Fake.Log(), (Log{W(0x92090, 2), R(0x920A8, reading), W(0x920A4, 1), W(0x920A4, 0)}));
        EXPECT_TRUE(m_Fake.AllInOneHold());
    }
}

TEST_F(IpFpgaHalTest, PortTranslation)
{
    LogCapture log("sollwind.ipfpgahal");
    struct Case {
        uint32_t connector;
        uint32_t index;
        bool complains;
    };
    // Connectors 1, 2 and 3 translate to indices 0, 1 and 2, with transmit port values 0, 0x20 and
    // 0x40. Connectors 0 and 4 translate to 0 and log "invalid nic" once per call, so twice in
    // all.
    for (const Case& c : {Case{1, 0, false}, Case{2, 1, false}, Case{3, 2, false}, Case{0, 0, true},
                          Case{4, 0, true}, Case{7, 0, false}}) {
        SCOPED_TRACE(c.connector);
        log.Clear();
        const auto connector = static_cast<NetworkConnector_e>(c.connector);
        EXPECT_EQ(m_Hal.GetTranslatePortValue(connector), c.index);
        EXPECT_EQ(m_Hal.GetTxPortValue(connector), c.index << 5);
        EXPECT_EQ(log.Count("invalid nic"), c.complains ? 2u : 0u);
    }
}

TEST_F(IpFpgaHalTest, ForwarderFieldsKeepTheOtherBits)
{
    LogCapture log("sollwind.ipfpgahal");
    struct Case {
        const char* name;
        std::function<void(IpFpgaHal&)> call;
        uint32_t before;
        int64_t after; // -1: nothing written
        const char* logged;
    };
    // Fields of 0x9020C: the enable in bit 31, the mode in bits 28-29, the base index in bits 0-3
    // and the bridged index in bits 4-7. Mode 1 writes 0, mode 2 sets 0x20000000 and mode 3 sets
    // 0x10000000. Every bit outside the changed field is kept.
    const std::vector<Case> cases = {
        {"enable", [](IpFpgaHal& h) { h.SetForwardControlEnable(ENABLE_ON); }, 0x40000021, 0xC0000021, nullptr},
        {"disable", [](IpFpgaHal& h) { h.SetForwardControlEnable(ENABLE_OFF); }, 0xC0000021, 0x40000021, nullptr},
        {"nics 1 and 3",
         [](IpFpgaHal& h) { h.SetForwardControlNics(NETWORK_CONNECTOR_ETH0, NETWORK_CONNECTOR_ETH2); }, 0xF0F0F0FF,
         0xF0F0F020, nullptr},
        {"nics 3 and 2",
         [](IpFpgaHal& h) { h.SetForwardControlNics(NETWORK_CONNECTOR_ETH2, NETWORK_CONNECTOR_ETH1); }, 0x40000000,
         0x40000012, nullptr},
        {"invalid nic collides with connector 1",
         [](IpFpgaHal& h) { h.SetForwardControlNics(NETWORK_CONNECTOR_ETH0, NETWORK_CONNECTOR_NONE); }, 0x40000021,
         -1, "base and bridged connectors cannot be the same (base=1, bridge=0)"},
        {"mode 1 clears the mode bits", [](IpFpgaHal& h) { h.SetForwardControlMode(TRAFFIC_FORWARD_MODE_1); },
         0xF0000021, 0xC0000021, nullptr},
        {"mode 2", [](IpFpgaHal& h) { h.SetForwardControlMode(TRAFFIC_FORWARD_MODE_2); }, 0xD0000021, 0xE0000021,
         nullptr},
        {"mode 3", [](IpFpgaHal& h) { h.SetForwardControlMode(TRAFFIC_FORWARD_MODE_3); }, 0xE0000021, 0xD0000021,
         nullptr},
        {"mode 0 is refused", [](IpFpgaHal& h) { h.SetForwardControlMode(TRAFFIC_FORWARD_MODE_NONE); }, 0x1, -1,
         "invalid traffic forward mode"},
        {"mode 4 is refused", [](IpFpgaHal& h) { h.SetForwardControlMode(TRAFFIC_FORWARD_MODE_INVALID); }, 0x1, -1,
         "invalid traffic forward mode"},
        {"a larger mode rewrites the register unchanged",
         [](IpFpgaHal& h) { h.SetForwardControlMode(static_cast<TrafficForwardMode_e>(9)); }, 0x30000001,
         0x30000001, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding the register before clearing the log leaves only the call's own read and write
        // to check.
        m_Fake.Poke(0x9020C, c.before);
        m_Fake.ClearLog();
        log.Clear();
        c.call(m_Hal);
        // A refused call must not write the register at all, and an accepted one does its read and
        // write in one hold.
        if (c.after < 0) {
            EXPECT_TRUE(m_Fake.WritesTo(0x9020C).empty());
        } else {
            EXPECT_EQ(m_Fake.WritesTo(0x9020C), std::vector<uint32_t>{static_cast<uint32_t>(c.after)});
            EXPECT_TRUE(m_Fake.AllInOneHold());
        }
        if (c.logged) {
            EXPECT_EQ(log.Count(c.logged), 1u);
        }
    }
    // Connector 0 is both an invalid nic and a collision.
    log.Clear();
    // ETH0 and NONE both translate to index 0, so the call logs the invalid nic once and then
    // refuses the collision.
    m_Hal.SetForwardControlNics(NETWORK_CONNECTOR_ETH0, NETWORK_CONNECTOR_NONE);
    EXPECT_EQ(log.Count("invalid nic"), 1u);
}

TEST_F(IpFpgaHalTest, TableWritesFromTwoThreadsDoNotInterleave)
{
    // Each thread writes 300 eight-access receive entries on its own port with a matching entry
    // number.
    auto writer = [this](NetworkConnector_e connector, uint32_t entry) {
        for (int i = 0; i < 300; ++i) {
            m_Hal.SetRxDestinationIpAndPort(connector, ENABLE_ON, entry, entry, 5, 5, XP::CIpAddress("239.192.1.1"),
                                            5004, 1);
        }
    };
    std::thread a(writer, NETWORK_CONNECTOR_ETH1, 1);
    std::thread b(writer, NETWORK_CONNECTOR_ETH2, 2);
    a.join();
    b.join();
    const Log log = m_Fake.Log();
    // With both threads joined, the log holds 600 entries of 8 accesses each. Every block of 8
    // starts at a multiple of 8 only if nothing interleaved.
    ASSERT_EQ(log.size(), 600u * 8u);
    for (size_t start = 0; start < log.size(); start += 8) {
        // Each eight-write entry is one hold; the entry number matches the selected port.
        for (size_t i = 1; i < 8; ++i) {
            ASSERT_EQ(log[start + i].hold, log[start].hold);
        }
        // Since each thread uses the same number for port and entry, an entry value equal to the
        // preceding select shows the pair came from one thread.
        ASSERT_EQ(log[start + 1].value, log[start].value);
    }
}

} // namespace IpFpgaHalTestFile
