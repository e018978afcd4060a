/*
 * Each test sets up a fake packet socket in place of a real one, calls the lookup or the
 * announcement, and then checks what the fake recorded. It checks the frames sent, through Sent(),
 * and the sockets still open, through Held(). Expected frames are built by Frame from the byte
 * constants below, so a mismatch shows the exact byte that differs. The fixture gives every test
 * an eth0 whose MAC and address match UNIT_MAC and UNIT_IP. The decode test needs no fixture: it
 * damages single header bytes of a valid reply and expects Decode to refuse each one.
 */
#include "cmf/Arp.h"

// Covers address resolution over the fake packet socket: the request a lookup sends byte for
// byte, the neighbour's answer, the frames a reader passes over, lookups that find nothing
// (silence, unknown interface, failed send, invalid address), the gratuitous announcement
// byte for byte, and that every socket opened is closed again. Real interfaces are covered by
// ArpNetnsTest.
#include "cmf/ArpFrame.h"
#include "support/FakePacketSocket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ArpTestFile {

namespace {

using Bytes = std::vector<uint8_t>;

class ArpTest : public ::testing::Test {
protected:
    // UNIT_MAC and UNIT_IP spell out this interface's MAC and address as bytes, so the expected
    // frames can name the unit as sender.
    ArpTest() { m_Net.AddInterface("eth0", "02:00:00:00:00:01", "192.168.1.100"); }

    TestSupport::FakePacketSocket m_Net;
};

// An ARP packet written out by hand: Ethernet header, then hardware 1, protocol 0x0800,
// sizes 6 and 4, the operation and the four addresses.
Bytes Frame(const Bytes& ethernetDst, const Bytes& ethernetSrc, uint8_t op, const Bytes& senderMac,
            const Bytes& senderIp, const Bytes& targetMac, const Bytes& targetIp)
{
    Bytes frame;
    auto add = [&frame](const Bytes& part) { frame.insert(frame.end(), part.begin(), part.end()); };
    add(ethernetDst);
    add(ethernetSrc);
    // From byte 12: ethertype 0x0806, hardware type at 14-15, protocol at 16-17, sizes at 18 and
    // 19, and the operation at 20-21 with a zero high byte. That gives 14 + 8 + 20 = 42 bytes in
    // all, which the short-frame check at the end relies on.
    add({0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, op});
    add(senderMac);
    add(senderIp);
    add(targetMac);
    add(targetIp);
    return frame;
}

const Bytes BROADCAST = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes ZERO_MAC = {0, 0, 0, 0, 0, 0};
const Bytes UNIT_MAC = {0x02, 0, 0, 0, 0, 0x01};
const Bytes UNIT_IP = {192, 168, 1, 100};
const Bytes PEER_MAC = {0x02, 0, 0, 0, 0, 0x50};
const Bytes PEER_IP = {192, 168, 1, 50};

TEST_F(ArpTest, LookupBroadcastsOneRequestAndGivesTheNeighboursMac)
{
    m_Net.SetNeighbour("eth0", "192.168.1.50", "02:00:00:00:00:50");

    const XP::CMacAddress mac = Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress("192.168.1.50"), "eth0");

    EXPECT_EQ(mac.ToString(), "02:00:00:00:00:50");
    ASSERT_EQ(m_Net.Sent().size(), 1u);
    EXPECT_EQ(m_Net.Sent()[0].interfaceName, "eth0");
    // The request goes to the broadcast MAC. The unit is the sender, the target MAC is all zeros,
    // and only the target IP is filled in.
    EXPECT_EQ(m_Net.Sent()[0].bytes, Frame(BROADCAST, UNIT_MAC, 1, UNIT_MAC, UNIT_IP, ZERO_MAC, PEER_IP));
    EXPECT_EQ(m_Net.Held(), 0);
}

TEST_F(ArpTest, LookupPassesOverFramesThatAreNotTheTargetsReply)
{
    m_Net.SetNeighbour("eth0", "192.168.1.50", "02:00:00:00:00:50");
    const Bytes otherMac = {0x02, 0, 0, 0, 0, 0x66};
    // A reply from another address, a request from the target itself, and a frame that is not ARP.
    m_Net.QueueFrame(Frame(UNIT_MAC, otherMac, 2, otherMac, {192, 168, 1, 66}, UNIT_MAC, UNIT_IP));
    // The sender here is the target's own address, but the operation is 1, a request, so the
    // lookup must not take it as the answer.
    m_Net.QueueFrame(Frame(BROADCAST, otherMac, 1, otherMac, PEER_IP, ZERO_MAC, UNIT_IP));
    Bytes ipv4 = Frame(UNIT_MAC, otherMac, 2, otherMac, PEER_IP, UNIT_MAC, UNIT_IP);
    // Overwriting the ethertype 0x0806 with 0x0800 leaves a frame that would be a perfect reply
    // from PEER_IP if it were ARP.
    ipv4[12] = 0x08;
    ipv4[13] = 0x00;
    m_Net.QueueFrame(ipv4);

    // Each queued frame carries otherMac, so any frame taken by mistake would give a MAC ending in
    // 66 instead of 50.
    EXPECT_EQ(Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress("192.168.1.50"), "eth0").ToString(), "02:00:00:00:00:50");
}

TEST_F(ArpTest, LookupThatFindsNothingGivesAnInvalidMacAndClosesItsSocket)
{
    struct Case {
        const char* what;
        const char* address;
        const char* interfaceName;
        bool failSend;
        size_t framesSent;
    };
    // Only the silent neighbour gets as far as a frame on the wire. A refused send, an unknown
    // interface or an unparsable address all leave Sent empty.
    const Case cases[] = {
        {"no neighbour answers", "192.168.1.51", "eth0", false, 1},
        {"unknown interface", "192.168.1.50", "eth9", false, 0},
        {"send refused", "192.168.1.50", "eth0", true, 0},
        {"not an address", "192.168.1", "eth0", false, 0},
    };
    for (const Case& c : cases) {
        // A fresh fake for each case keeps the Sent and Held counts of one case from adding to the
        // next.
        TestSupport::FakePacketSocket net;
        net.AddInterface("eth0", "02:00:00:00:00:01", "192.168.1.100");
        net.SetNeighbour("eth0", "192.168.1.50", "02:00:00:00:00:50");
        net.FailSends(c.failSend);

        const XP::CMacAddress mac = Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress(c.address), c.interfaceName);

        EXPECT_FALSE(mac.IsValid()) << c.what;
        EXPECT_EQ(net.Sent().size(), c.framesSent) << c.what;
        EXPECT_EQ(net.Held(), 0) << c.what;
    }
}

TEST_F(ArpTest, InterfaceWithoutAnAddressAsksFromTheZeroAddress)
{
    // An empty address string gives eth1 a MAC but no IPv4 address.
    m_Net.AddInterface("eth1", "02:00:00:00:00:02", "");
    m_Net.SetNeighbour("eth1", "192.168.1.50", "02:00:00:00:00:50");

    EXPECT_TRUE(Cmf::ArpMacAddressFromIpAddress(XP::CIpAddress("192.168.1.50"), "eth1").IsValid());
    const Bytes eth1Mac = {0x02, 0, 0, 0, 0, 0x02};
    ASSERT_EQ(m_Net.Sent().size(), 1u);
    EXPECT_EQ(m_Net.Sent()[0].bytes, Frame(BROADCAST, eth1Mac, 1, eth1Mac, {0, 0, 0, 0}, ZERO_MAC, PEER_IP));
}

TEST_F(ArpTest, GratuitousAnnouncementIsABroadcastRequestFromAndForTheAddress)
{
    const Bytes mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const Bytes ip = {192, 168, 1, 7};

    EXPECT_TRUE(Cmf::SendGratuitousArp(XP::CIpAddress("192.168.1.7"), "eth0", XP::CMacAddress("02:11:22:33:44:55")));

    ASSERT_EQ(m_Net.Sent().size(), 1u);
    EXPECT_EQ(m_Net.Sent()[0].bytes, Frame(BROADCAST, mac, 1, mac, ip, ZERO_MAC, ip));
    EXPECT_EQ(m_Net.Held(), 0);
}

TEST_F(ArpTest, GratuitousAnnouncementWithInvalidArgumentsSendsNothing)
{
    // An invalid MAC, then an invalid IP, then an unknown interface: each must fail before
    // anything is sent.
    EXPECT_FALSE(Cmf::SendGratuitousArp(XP::CIpAddress("192.168.1.7"), "eth0", XP::CMacAddress()));
    EXPECT_FALSE(Cmf::SendGratuitousArp(XP::CIpAddress(), "eth0", XP::CMacAddress("02:11:22:33:44:55")));
    EXPECT_FALSE(Cmf::SendGratuitousArp(XP::CIpAddress("192.168.1.7"), "eth9", XP::CMacAddress("02:11:22:33:44:55")));
    EXPECT_TRUE(m_Net.Sent().empty());
}

TEST(ArpFrameTest, DecodeRefusesWhatIsNotAnEthernetArpPacketForIpv4)
{
    const Bytes good = Frame(BROADCAST, UNIT_MAC, 2, UNIT_MAC, UNIT_IP, PEER_MAC, PEER_IP);
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // Each case overwrites one byte of the valid reply at the offsets from Frame; for example,
    // offset 18 turns hardware size 6 into 8.
    const Case cases[] = {
        {"IPv4 ethertype", 13, 0x00}, {"hardware type 6", 15, 6},   {"protocol IPv6", 16, 0x86},
        {"hardware size 8", 18, 8},   {"protocol size 16", 19, 16},
    };
    Cmf::ArpFrame frame;
    ASSERT_TRUE(Cmf::ArpFrame::Decode(good, frame));
    // In a decoded reply the sender is the unit and the target MAC is the peer's.
    EXPECT_EQ(frame.senderAddress.ToString(), "192.168.1.100");
    EXPECT_EQ(frame.targetMac.ToString(), "02:00:00:00:00:50");
    for (const Case& c : cases) {
        Bytes bad = good;
        bad[c.offset] = c.value;
        EXPECT_FALSE(Cmf::ArpFrame::Decode(bad, frame)) << c.what;
    }
    // At 41 bytes the frame is one short of the 42 a full ARP packet needs.
    EXPECT_FALSE(Cmf::ArpFrame::Decode(Bytes(good.begin(), good.end() - 1), frame)) << "one byte short";
}

} // namespace

} // namespace ArpTestFile
