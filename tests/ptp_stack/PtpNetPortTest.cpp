// The PTP stack's packet port over the device port's models: the receive ring (order, a full
// ring, the interrupt, whole messages up to 512 bytes and nothing longer, the timestamps of
// Sync and Delay_Req), the send ring and its frames byte for byte (addresses, group, ports,
// lengths, identification, header checksum), event messages with their transmit timestamps,
// and lock failures with their codes and texts.
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include "ptp_stack/src/arch/ptp_sys_linux.h"
#include "support/PtpLockFault.h"
#include "support/PtpLogCapture.h"
#include "support/PtpNetPortRig.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace PtpNetPortTestFile {

using TestSupport::PtpLockFault;
using TestSupport::PtpLogCapture;
using TestSupport::PtpNetPortRig;
using TestSupport::WaitFor;

namespace {

// Message type values as they appear in the low nibble of byte 0 of a PTP message.
constexpr uint8_t SYNC = 0;
constexpr uint8_t DELAY_REQ = 1;
constexpr uint8_t FOLLOW_UP = 8;
constexpr uint8_t ANNOUNCE = 11;
constexpr uint8_t MANAGEMENT = 13;
constexpr uint32_t SENDER = 0xC0A80105; // 192.168.1.5
// Receive and transmit times come back as one nanosecond count in rcvTime.lo, e.g. 40 s and 101 ns
// give 40000000101.
constexpr uint64_t NS_PER_S = 1000000000ULL;

uint16_t Be16(const std::vector<uint8_t>& f, size_t at)
{
    return static_cast<uint16_t>((f[at] << 8) | f[at + 1]);
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& f, size_t at, size_t count)
{
    return std::vector<uint8_t>(f.begin() + at, f.begin() + at + count);
}

class PtpNetPort : public ::testing::Test {
protected:
    // Feeds a message into the port as if it had arrived from SENDER on network port ethNum;
    // returns 0 when it was queued, or a negative code when it was refused.
    static int Receive(const std::vector<uint8_t>& message, uint32_t ethNum = 0)
    {
        return ptp_net_novu_set_rcv_ptp_pkt(message.data(), static_cast<uint32_t>(message.size()), ethNum, SENDER);
    }
    // The next queued message; the ring must hold one (or an interrupt be raised).
    static ptp_net_rcv_t Take()
    {
        ptp_net_rcv_t record;
        // The 0xA5 fill makes any field that ptp_net_rcv_message leaves unset visible in the
        // comparisons.
        std::memset(&record, 0xA5, sizeof(record));
        EXPECT_EQ(ptp_net_rcv_message(&record), 0);
        return record;
    }
    static std::vector<uint8_t> MessageOf(const ptp_net_rcv_t& record)
    {
        return std::vector<uint8_t>(record.message, record.message + record.length);
    }
    // A null dest sends to the port's configured group address; a non-null one sets the frame's
    // destination addresses.
    static int SendGeneral(const std::vector<uint8_t>& message, const ptp_net_addr_t* dest = nullptr,
                           uint32_t ethNum = 0)
    {
        return ptp_net_snd_general_message(message.data(), static_cast<uint32_t>(message.size()), dest, ethNum);
    }

    // Whether an error line of the function in this port's source gave the reason.
    bool ErrFrom(const std::string& function, const std::string& reason) const
    {
        const std::string head = "[LIBPTP](ERR) func " + function + "() @ ptp_stack/src/arch/ptp_net_novu:";
        const std::string tail = "\n   ---> " + reason;
        for (const std::string& line : m_Log.Lines()) {
            if (line.rfind(head, 0) == 0 && line.size() > tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
                return true;
            }
        }
        return false;
    }

    // Declared before m_Rig, so it is constructed first and destroyed last, and it also captures
    // whatever the rig logs while opening and closing the port.
    PtpLogCapture m_Log{6};
    PtpNetPortRig m_Rig;
};

// The receive ring holds five messages: with no reader, the sixth is refused with -7 and an
// overflow error, and the first five still come out in order.
TEST_F(PtpNetPort, SixMessagesBeforeTheLoopTakesOneDropTheSixthAndDeliverTheFiveInOrder)
{
    for (uint16_t seq = 1; seq <= 5; ++seq) {
        ASSERT_EQ(Receive(PtpNetPortRig::Message(FOLLOW_UP, seq, 44)), 0);
    }
    EXPECT_EQ(Receive(PtpNetPortRig::Message(FOLLOW_UP, 6, 44)), -7);
    EXPECT_TRUE(ErrFrom("ptp_net_novu_set_rcv_ptp_pkt", "ptp_net_novu_set_rcv_ptp_pkt(): overflow!\n")) << m_Log.Text();
    for (uint16_t seq = 1; seq <= 5; ++seq) {
        EXPECT_EQ(MessageOf(Take()), PtpNetPortRig::Message(FOLLOW_UP, seq, 44));
    }
    // The ring is empty by now, so the interrupt makes Take return length 0 instead of waiting; a
    // sixth message kept by mistake would come out here instead.
    ptp_net_interrupt_rcv_message();
    EXPECT_EQ(Take().length, 0U) << "the sixth must not have been kept";
}

// An interrupt on an empty ring yields exactly one length-0 return, then leaves bit 0x20000 of the
// system event clear; after that a reader blocks until a message arrives.
TEST_F(PtpNetPort, AnInterruptOnAnEmptyRingReturnsLengthZeroOnceAndAMessageWakesTheWait)
{
    ptp_net_interrupt_rcv_message();
    EXPECT_EQ(Take().length, 0U);
    EXPECT_EQ(ptp_sys_get_event() & 0x20000U, 0U);

    std::atomic<int> taken{0};
    std::atomic<uint32_t> lengths[2] = {};
    // The first call returns because of the interrupt and the second blocks until the Announce is
    // received; the lengths 0 and 64 show which of the two ended each call.
    std::thread loop([&] {
        for (int i = 0; i < 2; ++i) {
            ptp_net_rcv_t record;
            (void)ptp_net_rcv_message(&record);
            lengths[i] = record.length;
            taken.fetch_add(1);
        }
    });
    ptp_net_interrupt_rcv_message();
    // Waiting for the first return before receiving ensures the Announce is what wakes the second
    // call, and not the same interrupt.
    ASSERT_TRUE(WaitFor([&] { return taken.load() == 1; }));
    ASSERT_EQ(Receive(PtpNetPortRig::Message(ANNOUNCE, 1, 64)), 0);
    ASSERT_TRUE(WaitFor([&] { return taken.load() == 2; }));
    loop.join();
    EXPECT_EQ(lengths[0].load(), 0U);
    EXPECT_EQ(lengths[1].load(), 64U);
}

// The lengths cover both sides of 256 and the 512 limit. Each Sync needs its receive stamp
// registered first, since a Sync without one is dropped. With sequence 101, the stamp of 40 s and
// 101 ns must read back as lo 40000000101 and hi 0.
TEST_F(PtpNetPort, SyncsOfEveryLengthUpToFiveHundredTwelveArriveWholeWithTheirTimestamp)
{
    uint16_t seq = 100;
    for (size_t length : {44, 255, 256, 300, 500, 512}) {
        SCOPED_TRACE(length);
        ++seq;
        ASSERT_TRUE(m_Rig.Stamped(SYNC, seq, 40, seq));
        const auto message = PtpNetPortRig::Message(SYNC, seq, length);
        ASSERT_EQ(Receive(message), 0) << m_Log.Text();
        const ptp_net_rcv_t record = Take();
        EXPECT_EQ(MessageOf(record), message);
        EXPECT_EQ(record.timestampValid, 1);
        EXPECT_EQ(record.rcvTime.lo, 40 * NS_PER_S + seq);
        EXPECT_EQ(record.rcvTime.hi, 0U);
    }
}

// The checks for a Sync run in order: 0 bytes fail on the type, 29 on the source identity (which
// needs bytes up to 29), 31 on the sequenceId at 30 and 31, and anything over 512 on length for
// any type. Other short types are queued as they are, without a timestamp.
TEST_F(PtpNetPort, MessagesTooShortForTheirTypeOrLongerThanTheRecordAreRefusedWithTheirTexts)
{
    const struct {
        uint8_t type;
        size_t length;
        int expected;
        const char* reason;
    } cases[] = {
        {SYNC, 0, -10, "ptp_net_novu_set_rcv_ptp_pkt() msg type failed\n"},
        {SYNC, 29, -10, "ptp_net_novu_set_rcv_ptp_pkt() source identity\n"},
        {SYNC, 31, -10, "ptp_net_novu_set_rcv_ptp_pkt() Seq Id\n"},
        {SYNC, 513, -10, "ptp_net_novu_set_rcv_ptp_pkt() length over!\n"},
        {FOLLOW_UP, 600, -10, "ptp_net_novu_set_rcv_ptp_pkt() length over!\n"},
        {FOLLOW_UP, 34, 0, nullptr},
        {ANNOUNCE, 1, 0, nullptr},
        {DELAY_REQ, 20, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " length " << c.length);
        m_Log.Clear();
        auto message = PtpNetPortRig::Message(c.type, 1, c.length);
        // An empty vector may return a null data(); reserving one byte gives the zero-length case
        // a real pointer, so only the length is being tested.
        message.reserve(1);
        // The length is passed separately from the vector so that each case controls exactly how
        // many bytes the port may read.
        EXPECT_EQ(ptp_net_novu_set_rcv_ptp_pkt(message.data(), static_cast<uint32_t>(c.length), 0, SENDER), c.expected);
        if (c.reason) {
            EXPECT_TRUE(ErrFrom("ptp_net_novu_set_rcv_ptp_pkt", c.reason)) << m_Log.Text();
            continue;
        }
        const ptp_net_rcv_t record = Take();
        EXPECT_EQ(MessageOf(record), message);
        EXPECT_EQ(record.timestampValid, 0);
    }
    // Every refused case returned early, so only the three accepted messages were taken and the
    // ring must now be empty.
    ptp_net_interrupt_rcv_message();
    EXPECT_EQ(Take().length, 0U) << "a refused message must not be queued";
}

// A Sync with no matching receive stamp is refused with -10, but the Follow_Up with the same
// sequence is queued anyway, marked without a timestamp.
TEST_F(PtpNetPort, ASyncWithoutTimestampIsDroppedWhileItsFollowUpIsQueued)
{
    EXPECT_EQ(Receive(PtpNetPortRig::Message(SYNC, 7, 44)), -10);
    EXPECT_TRUE(m_Log.Contains("   ---> ptp_net_novu_set_rcv_ptp_pkt() no timestamp\n")) << m_Log.Text();
    ASSERT_EQ(Receive(PtpNetPortRig::Message(FOLLOW_UP, 7, 44)), 0);
    const ptp_net_rcv_t record = Take();
    EXPECT_EQ(record.message[0], FOLLOW_UP);
    EXPECT_EQ(record.timestampValid, 0);
}

// Unlike a Sync, a Delay_Req without a stamp is still queued; timestampValid 0 and a zeroed time
// mark it, and its sequenceId 22 at offset 30 shows it is the second message.
TEST_F(PtpNetPort, ADelayReqCarriesItsReceiveTimeAndWithoutOneIsQueuedMarkedWithAZeroTime)
{
    ASSERT_TRUE(m_Rig.Stamped(DELAY_REQ, 21, 77, 500));
    ASSERT_EQ(Receive(PtpNetPortRig::Message(DELAY_REQ, 21, 44)), 0);
    ptp_net_rcv_t record = Take();
    EXPECT_EQ(record.timestampValid, 1);
    EXPECT_EQ(record.rcvTime.lo, 77 * NS_PER_S + 500);

    ASSERT_EQ(Receive(PtpNetPortRig::Message(DELAY_REQ, 22, 44)), 0);
    record = Take();
    EXPECT_EQ(record.timestampValid, 0);
    EXPECT_EQ(record.rcvTime.lo, 0U);
    EXPECT_EQ(record.rcvTime.hi, 0U);
    EXPECT_EQ(Be16(MessageOf(record), 30), 22);
}

TEST_F(PtpNetPort, TheRecordCarriesTheSenderWithAZeroMacAndTheNetworkPort)
{
    // Network port 1 is passed through to record.ethNum; the sender's MAC is not known at this
    // level, so it comes back as six zero bytes.
    ASSERT_EQ(Receive(PtpNetPortRig::Message(ANNOUNCE, 1, 64), 1), 0);
    const ptp_net_rcv_t record = Take();
    EXPECT_EQ(record.srcAddress.ipAddress, SENDER);
    EXPECT_EQ(Bytes(std::vector<uint8_t>(record.srcAddress.macAddress, record.srcAddress.macAddress + 6), 0, 6),
              std::vector<uint8_t>(6, 0));
    EXPECT_EQ(record.ethNum, 1U);
}

// A 100-byte message becomes a 142-byte frame: 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP,
// followed by the message at offset 42.
TEST_F(PtpNetPort, AFrameCarriesTheMessageInEthernetIpv4AndUdpToTheGroup)
{
    const auto message = PtpNetPortRig::Message(MANAGEMENT, 3, 100);
    ASSERT_EQ(SendGeneral(message), 0);
    // 9 is a value the call would never report here, so reading 0 afterwards shows that TakeFrame
    // wrote the port index.
    uint32_t ethNum = 9;
    const auto f = m_Rig.TakeFrame(&ethNum);
    ASSERT_EQ(f.size(), 142U);
    EXPECT_EQ(ethNum, 0U);
    const std::vector<uint8_t> header = {
        0x01, 0x00, 0x5E, 0x00, 0x01, 0x81, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00, // Ethernet
        0x45, 0xB8, 0x00, 0x80, 0x00, 0x00, 0x40, 0x00, 0x01, 0x11,                         // IPv4 to protocol
    };
    EXPECT_EQ(Bytes(f, 0, 24), header);
    EXPECT_EQ(Bytes(f, 26, 8), (std::vector<uint8_t>{192, 168, 1, 10, 224, 0, 1, 129}));
    EXPECT_EQ(Bytes(f, 34, 8), (std::vector<uint8_t>{0x01, 0x40, 0x01, 0x40, 0x00, 0x6C, 0x00, 0x00}));
    EXPECT_EQ(Bytes(f, 42, 100), message);
    // Adds the ten 16-bit words of the IPv4 header (bytes 14 to 33) and folds the carry back in;
    // with a correct checksum field this one's-complement sum comes to 0xFFFF.
    uint32_t sum = 0;
    for (size_t i = 14; i < 34; i += 2) {
        sum += Be16(f, i);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFU) << "the header checksum must complete the sum";

    ASSERT_EQ(SendGeneral(message), 0);
    // The IPv4 identification at bytes 18 and 19 was 0 in the first frame and must be 1 in the
    // second.
    EXPECT_EQ(Be16(m_Rig.TakeFrame(), 18), 1) << "the identification counts frames";
}

// With a destination record, the frame goes to that MAC and IP, the source MAC comes from the
// chosen network port (port 1's address ends in 0x66), but the source IP stays port 0's address.
TEST_F(PtpNetPort, ADestinationRecordThePortIndexAndNewOwnAddressesShapeTheFrame)
{
    const ptp_net_addr_t dest = {0xC0A80105, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}};
    // DELAY_REQ + 8 is type 9, built at the 54-byte length of a Delay_Resp.
    ASSERT_EQ(SendGeneral(PtpNetPortRig::Message(DELAY_REQ + 8, 1, 54), &dest, 1), 0);
    uint32_t ethNum = 0;
    auto f = m_Rig.TakeFrame(&ethNum);
    EXPECT_EQ(ethNum, 1U);
    EXPECT_EQ(Bytes(f, 0, 12),
              (std::vector<uint8_t>{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0, 0x11, 0x22, 0x33, 0x44, 0x66}));
    EXPECT_EQ(Bytes(f, 26, 8), (std::vector<uint8_t>{192, 168, 1, 10, 192, 168, 1, 5}))
        << "frames always carry the first address";

    const uint8_t ip[4] = {10, 0, 0, 61};
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x61};
    ptp_net_novu_set_src_ip_address(ip);
    ptp_net_novu_set_src_mac_address(mac);
    ptp_net_novu_set_multicast_address(0xEFFF0001);    // 239.255.0.1
    EXPECT_EQ(ptp_net_start(0xE0000181, 319, 320), 0); // keeps the group set
    ASSERT_EQ(SendGeneral(PtpNetPortRig::Message(ANNOUNCE, 1, 64)), 0);
    f = m_Rig.TakeFrame();
    EXPECT_EQ(Bytes(f, 0, 12), (std::vector<uint8_t>{0x01, 0x00, 0x5E, 0x7F, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0x61}));
    EXPECT_EQ(Bytes(f, 26, 8), (std::vector<uint8_t>{10, 0, 0, 61, 239, 255, 0, 1}));

    uint8_t got[6] = {};
    ptp_net_get_mac_addr(got, 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6), std::vector<uint8_t>(mac, mac + 6));
    ptp_net_get_mac_addr(got, 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6), std::vector<uint8_t>(PtpNetPortRig::MAC2, PtpNetPortRig::MAC2 + 6));
    EXPECT_EQ(ptp_net_get_ip_addr(0), 0x0A00003DU);
    EXPECT_EQ(ptp_net_get_ip_addr(1), 0xC0A8020AU);
}

// Both frames are already queued before the taker thread starts, so it must get both, in order,
// without another send; bytes 72 and 73 hold the sequenceId (42 bytes of headers + offset 30).
TEST_F(PtpNetPort, TwoFramesQueuedBackToBackAreBothHandedOutWithoutAThird)
{
    ASSERT_EQ(SendGeneral(PtpNetPortRig::Message(ANNOUNCE, 1, 64)), 0);
    ASSERT_EQ(SendGeneral(PtpNetPortRig::Message(ANNOUNCE, 2, 64)), 0);
    std::atomic<int> frames{0};
    std::vector<uint16_t> sequences;
    std::thread sender([&] {
        for (int i = 0; i < 2; ++i) {
            const auto f = m_Rig.TakeFrame();
            sequences.push_back(f.size() > 73 ? Be16(f, 72) : 0);
            frames.fetch_add(1);
        }
    });
    const bool both = WaitFor([&] { return frames.load() == 2; });
    // If only one frame came out, the thread is blocked in TakeFrame; a third send releases it so
    // that join cannot hang.
    if (!both) {
        (void)SendGeneral(PtpNetPortRig::Message(ANNOUNCE, 3, 64)); // lets the thread end
    }
    sender.join();
    ASSERT_TRUE(both);
    EXPECT_EQ(sequences, (std::vector<uint16_t>{1, 2}));
    // Taking the last frame must also clear bit 0x40000 of the system event.
    EXPECT_EQ(ptp_sys_get_event() & 0x40000U, 0U) << "an empty ring leaves no frame event behind";
}

// 513 bytes is refused with -11, while exactly 512 is framed into 554 bytes (42 + 512). The send
// ring then takes five messages and refuses the sixth with -7.
TEST_F(PtpNetPort, SendRefusalsLongMessagesAndAFullRing)
{
    EXPECT_EQ(SendGeneral(PtpNetPortRig::Message(MANAGEMENT, 1, 513)), -11);
    EXPECT_TRUE(ErrFrom("snd_ptp_message", "snd_ptp_message: length over!\n")) << m_Log.Text();
    ASSERT_EQ(SendGeneral(PtpNetPortRig::Message(MANAGEMENT, 1, 512)), 0);
    EXPECT_EQ(m_Rig.TakeFrame().size(), 554U);
    for (uint16_t seq = 1; seq <= 5; ++seq) {
        ASSERT_EQ(SendGeneral(PtpNetPortRig::Message(ANNOUNCE, seq, 64)), 0);
    }
    EXPECT_EQ(SendGeneral(PtpNetPortRig::Message(ANNOUNCE, 6, 64)), -7);
    EXPECT_TRUE(m_Log.Contains("   ---> snd_ptp_message: overflow!\n"));
    ptp_calc_t time = {};
    uint16_t hwSequenceId = 0;
    const auto sync = PtpNetPortRig::Message(SYNC, 1, 44);
    // With the ring still full, an event message fails with -11 as well. The five queued frames
    // then come out in sequence order.
    EXPECT_EQ(ptp_net_snd_event_message(sync.data(), 44, &time, nullptr, 0, &hwSequenceId), -11);
    for (uint16_t seq = 1; seq <= 5; ++seq) {
        EXPECT_EQ(Be16(m_Rig.TakeFrame(), 72), seq);
    }
}

// An event message goes out with UDP source and destination port 319, and the call waits for the
// transmit stamp of the same sequence, here 90 s and 45 ns, which is returned as time.lo together
// with hwSequenceId.
TEST_F(PtpNetPort, AnEventMessageGoesToPort319AndReturnsItsTransmitTime)
{
    ASSERT_TRUE(m_Rig.Stamped(SYNC, 5, 90, 45, true));
    const auto sync = PtpNetPortRig::Message(SYNC, 5, 44);
    ptp_calc_t time = {};
    uint16_t hwSequenceId = 0;
    ASSERT_EQ(ptp_net_snd_event_message(sync.data(), 44, &time, nullptr, 0, &hwSequenceId), 0);
    EXPECT_EQ(time.lo, 90 * NS_PER_S + 45);
    EXPECT_EQ(hwSequenceId, 5);
    const auto f = m_Rig.TakeFrame();
    EXPECT_EQ(Be16(f, 34), 319);
    EXPECT_EQ(Be16(f, 36), 319);

    // The earlier stamp was used up; this send still queues its frame but returns -10 because no
    // stamp for it arrives.
    EXPECT_EQ(ptp_net_snd_event_message(sync.data(), 44, &time, nullptr, 0, &hwSequenceId), -10)
        << "no timestamp in the FIFO";
    EXPECT_FALSE(m_Rig.TakeFrame().empty()) << "the frame went out all the same";
    // Network port 1 is refused with -10 here, and the logged text names the limit as
    // PORVANE_NUM=1.
    EXPECT_EQ(ptp_net_snd_event_message(sync.data(), 44, &time, nullptr, 1, &hwSequenceId), -10);
    EXPECT_TRUE(m_Log.Contains("eth_num is too big. eth_num=1 PORVANE_NUM=1\n"));
    // At 31 bytes the sequenceId at 30 and 31 cannot be read whole, so the send is refused with
    // -10.
    const auto bare = PtpNetPortRig::Message(SYNC, 5, 31);
    EXPECT_EQ(ptp_net_snd_event_message(bare.data(), 31, &time, nullptr, 0, &hwSequenceId), -10);
}

// Stamps older than the message's own sequence are skipped: with stamps for 4 and 5 queued, Sync 5
// receives 90 s 45 ns rather than 80 s 44 ns. Sync 7, with only 6's stamp left, fails with -10.
TEST_F(PtpNetPort, AnEventMessagePassesOverTheStaleTimestampOfAnEarlierOneAndFailsWithoutItsOwn)
{
    // Sync 4's timestamp was not read in time: Sync 5 must not go out with its time.
    ASSERT_TRUE(m_Rig.Stamped(SYNC, 4, 80, 44, true));
    ASSERT_TRUE(m_Rig.Stamped(SYNC, 5, 90, 45, true));
    const auto sync = PtpNetPortRig::Message(SYNC, 5, 44);
    ptp_calc_t time = {};
    uint16_t hwSequenceId = 0;
    ASSERT_EQ(ptp_net_snd_event_message(sync.data(), 44, &time, nullptr, 0, &hwSequenceId), 0);
    EXPECT_EQ(time.lo, 90 * NS_PER_S + 45);
    EXPECT_EQ(hwSequenceId, 5);

    ASSERT_TRUE(m_Rig.Stamped(SYNC, 6, 100, 46, true));
    const auto next = PtpNetPortRig::Message(SYNC, 7, 44);
    EXPECT_EQ(ptp_net_snd_event_message(next.data(), 44, &time, nullptr, 0, &hwSequenceId), -10)
        << "only an earlier Sync's timestamp is there";
}

// With the lock of one ring failing, every call that needs that ring returns -11, logs which mutex
// failed, and queues nothing; after the fault ends, the receive ring is empty and no frame event
// is left set.
TEST_F(PtpNetPort, RingLockFailuresGiveMinusElevenWithTheirTextsAndQueueNothing)
{
    {
        PtpLockFault fault(PTP_PTHREAD_MUTEX_LOCK, "g_rcv_queue.mutex");
        EXPECT_EQ(Receive(PtpNetPortRig::Message(ANNOUNCE, 1, 64)), -11);
        ptp_net_rcv_t record;
        EXPECT_EQ(ptp_net_rcv_message(&record), -11);
    }
    EXPECT_TRUE(ErrFrom("ptp_net_novu_set_rcv_ptp_pkt", "pthread_mutex_lock() error: g_rcv_queue.mutex\n"))
        << m_Log.Text();
    EXPECT_TRUE(ErrFrom("ptp_net_rcv_message", "pthread_mutex_lock() error: g_rcv_queue.mutex\n"));
    {
        PtpLockFault fault(PTP_PTHREAD_MUTEX_LOCK, "g_snd_queue.mutex");
        EXPECT_EQ(SendGeneral(PtpNetPortRig::Message(ANNOUNCE, 1, 64)), -11);
    }
    EXPECT_TRUE(m_Log.Contains("   ---> pthread_mutex_lock() error: g_snd_queue.mutex\n"));
    ptp_net_interrupt_rcv_message();
    EXPECT_EQ(Take().length, 0U);
    EXPECT_EQ(ptp_sys_get_event() & 0x40000U, 0U);
}

// Open creates the send ring's mutex first and then the receive ring's; when the second fails, it
// destroys the first and returns -11, as the trace shows in that order.
TEST(PtpNetPortOpen, ARingMutexThatCannotBeCreatedFailsWithMinusElevenAndUndoesTheOther)
{
    PtpLogCapture log(2);
    {
        PtpLockFault fault(PTP_PTHREAD_MUTEX_INIT, "g_rcv_queue.mutex");
        EXPECT_EQ(ptp_net_novu_open(PtpNetPortRig::MAC1, PtpNetPortRig::MAC2, PtpNetPortRig::IP1, PtpNetPortRig::IP2),
                  -11);
        EXPECT_EQ(fault.Trace(),
                  (std::vector<std::string>{"mutex_init g_snd_queue.mutex", "mutex_init g_rcv_queue.mutex!",
                                            "mutex_destroy g_snd_queue.mutex"}));
    }
    EXPECT_TRUE(log.Contains("   ---> pthread_mutex_init() error: g_rcv_queue.mutex\n")) << log.Text();
}

// Each open logs both ports' MAC and IP, in port order; the port is closed before the system layer
// it was opened on.
TEST(PtpNetPortOpen, OpenLogsTheAddresses)
{
    PtpLogCapture log(1);
    ASSERT_EQ(ptp_sys_linux_open(), 0);
    ASSERT_EQ(ptp_net_novu_open(PtpNetPortRig::MAC1, PtpNetPortRig::MAC2, PtpNetPortRig::IP1, PtpNetPortRig::IP2), 0);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "[LIBPTP](LOG)     ptp_net_novu_open()\n",
                               "[LIBPTP](LOG)     src_mac_1=0x0:0x11:0x22:0x33:0x44:0x55\n",
                               "[LIBPTP](LOG)     src_ip_1=192.168.1.10\n",
                               "[LIBPTP](LOG)     src_mac_2=0x0:0x11:0x22:0x33:0x44:0x66\n",
                               "[LIBPTP](LOG)     src_ip_2=192.168.2.10\n",
                           }));
    EXPECT_EQ(ptp_net_novu_close(), 0);
    EXPECT_EQ(ptp_sys_linux_close(), 0);
}

} // namespace

} // namespace PtpNetPortTestFile
