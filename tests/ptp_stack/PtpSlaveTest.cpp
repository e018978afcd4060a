// The slave on an opened stack in SLAVE over the packet port rig: Sync, Follow_Up and
// Delay_Resp handed over as the dispatch hands them, Delay_Req frames taken from the send ring
// with transmit times from the MAC block. Covers the offset and path delay of a complete
// exchange, the event table of the sequence and pairing checks, a negative delay, the
// adopted intervals, holdover, messages from elsewhere and the debug line.
#include "ptp_stack/libptp/src/core/ptp_slave.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/libptp/src/core/ptp_servo.h"
#include "support/PtpEventLog.h"
#include "support/PtpLogCapture.h"
#include "support/PtpPcap.h"
#include "support/PtpStackRig.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PtpSlaveTestFile {

using TestSupport::PtpEventLog;
using TestSupport::PtpLogCapture;
using TestSupport::PtpStackRig;
using Events = std::vector<TestSupport::PtpEventLog::Event_t>;

namespace {

// Clock identity of the master the slave follows. The fixture makes it the parent port identity,
// and Deliver uses it as the default source, so a source of MASTER + 1 stands for another master.
constexpr uint64_t MASTER = 0x0A0B0CFFFE0D0E0FULL;
constexpr int64_t NS_PER_S = 1000000000LL;
constexpr size_t PTP = 42; // Ethernet, IPv4 and UDP headers
// Offset of the IPv4 destination address in a frame: 14 bytes of Ethernet header plus 16 into the
// IP header.
constexpr size_t DEST_IP = 30;
// The two-step bit in the high octet of flagField, as Message_t::flags takes it.
constexpr uint16_t TWO_STEP = 0x0200;

// Splits nanoseconds into seconds and nanoseconds and has the library write the 10-byte PTP
// timestamp. For example, 200 s + 10500 ns becomes {200, 10500}.
std::vector<uint8_t> TimeBytes(int64_t ns)
{
    const ptp_Timestamp_t ts = {ns / NS_PER_S, static_cast<int32_t>(ns % NS_PER_S)};
    std::vector<uint8_t> bytes(10);
    (void)ptp_conv_Timestamp_to_array(bytes.data(), &ts);
    return bytes;
}

// Sign-extends into the high word, so -20 becomes {~0, 2^64 - 20} and a non-negative value has a
// zero high word.
ptp_calc_t Ns(int64_t ns)
{
    return ptp_calc_t{ns < 0 ? ~0ULL : 0ULL, static_cast<uint64_t>(ns)};
}

// The sequenceId the next Delay_Req will carry; building one to look takes a number.
uint16_t NextDelayReqSequence()
{
    uint8_t message[PTP_DELAY_REQ_LENGTH];
    const ptp_Timestamp_t zero{};
    (void)ptp_message_create_Delay_Req(message, &zero, false);
    // The message just built used N, so the next Delay_Req the stack sends carries N + 1.
    return static_cast<uint16_t>(ptp_message_get_sequenceId(message) + 1);
}

// Levels passed to the debug-line callback, in call order.
std::vector<uint8_t> g_Gpio;

void RecordGpio(uint8_t level)
{
    g_Gpio.push_back(level);
}

class PtpSlave : public ::testing::Test {
protected:
    // Aggregate order matters for the brace-initialised messages: type, sequenceId, time, rcvTime,
    // flags, interval. So {SYNC, 5, 0, t2, TWO_STEP} is a two-step Sync with no origin time.
    struct Message_t {
        uint8_t type;
        uint16_t sequenceId;
        int64_t time;           // origin or receive timestamp in the body
        int64_t rcvTime = 0;    // t2 of a Sync
        uint16_t flags = 0;     // flagField, octet 6 high
        int8_t interval = -3;   // logMessageInterval
        int64_t correction = 0; // nanoseconds
        uint64_t source = MASTER;
        uint32_t ethNum = 0;
        uint32_t bodyLength = 0; // 0: the type's own
        ptp_PortIdentity_t requesting = {};
    };

    // The Delay_Req transmit time (100 s) is registered for its sequence number before entering
    // SLAVE, because that entry sends the Delay_Req. The parent identity is set so MASTER's
    // messages pass the source check. Draining the events leaves each test only its own.
    PtpSlave()
    {
        PtpStackRig::Enter(PTP_STATE_LISTENING);
        m_DelayReqSeq = NextDelayReqSequence();
        EXPECT_TRUE(m_Stack.Net().Stamped(PTP_MSG_DELAY_REQ, m_DelayReqSeq, 100, 0, true));
        PtpStackRig::Enter(PTP_STATE_SLAVE);
        gp_parentDS->parentPortIdentity = {MASTER, 1};
        gp_origDS->masterEthNum = 0;
        m_Frames.push_back(m_Stack.Net().TakeFrame());
        (void)SlaveEvents();
    }

    // Builds the body as the dispatch would hand it and calls the handler for the type. Any type
    // other than Sync or Follow_Up goes to the Delay_Resp handler. Returns that handler's result.
    int Deliver(const Message_t& m)
    {
        std::vector<uint8_t> body = TimeBytes(m.time);
        // A Delay_Resp body is the 10-byte receive timestamp followed by the requesting port
        // identity, big-endian: 8 bytes of clock identity and 2 of port number, 20 bytes in all.
        if (m.type == PTP_MSG_DELAY_RESP) {
            for (int i = 0; i < 8; ++i) {
                body.push_back(static_cast<uint8_t>(m.requesting.clockIdentity >> (56 - 8 * i)));
            }
            body.push_back(static_cast<uint8_t>(m.requesting.portNumber >> 8));
            body.push_back(static_cast<uint8_t>(m.requesting.portNumber));
        }
        // Cuts or pads the body. The cases use 9 (one short of a timestamp) and 19 (one short of a
        // Delay_Resp body).
        if (m.bodyLength != 0) {
            body.resize(m.bodyLength);
        }
        const ptp_calc_t rcvTime = Ns(m.rcvTime);
        ptp_rcv_arg_t arg{};
        arg.header.messageType = m.type;
        arg.header.versionPTP = 2;
        arg.header.flagField = m.flags;
        // correctionField counts nanoseconds times 2^16, so a correction of 100 ns is written as
        // 6553600.
        arg.header.correctionField = m.correction * 65536;
        arg.header.sourcePortIdentity = {m.source, 1};
        arg.header.sequenceId = m.sequenceId;
        arg.header.logMessageInterval = m.interval;
        arg.body = body.data();
        arg.bodyLength = static_cast<uint32_t>(body.size());
        // Points at a local that lives until the handler returns.
        arg.rcvTime = &rcvTime;
        arg.rcvTimeValid = 1;
        arg.ethNum = m.ethNum;
        switch (m.type) {
        case PTP_MSG_SYNC: return ptp_slave_rcv_Sync(&arg);
        case PTP_MSG_FOLLOW_UP: return ptp_slave_rcv_Follow_Up(&arg);
        default: return ptp_slave_rcv_Delay_Resp(&arg);
        }
    }

    // A two-step Sync received at t2 and its Follow_Up with t1.
    void SyncPair(uint16_t seq, int64_t t1, int64_t t2)
    {
        // The Sync carries only t2 and the two-step flag. t1 arrives in the Follow_Up.
        Deliver({PTP_MSG_SYNC, seq, 0, t2, TWO_STEP});
        Deliver({PTP_MSG_FOLLOW_UP, seq, t1});
    }

    // The answer to the Delay_Req sent at entering SLAVE (t3 = 100 s).
    void DelayResp(int64_t t4, int64_t correction = 0)
    {
        Message_t m{PTP_MSG_DELAY_RESP, m_DelayReqSeq, t4};
        // Names the slave's own port, so the slave takes the answer as addressed to it.
        m.requesting = gp_portDS->portIdentity;
        m.correction = correction;
        Deliver(m);
    }

    // The slave's own events (7-18); the servo and the pulse alignment report theirs too.
    Events SlaveEvents()
    {
        // Take empties the log, so each call returns only the events since the previous call.
        Events slave;
        for (const PtpEventLog::Event_t& e : m_Events.Take()) {
            if (e.code >= 7 && e.code <= 18) {
                slave.push_back(e);
            }
        }
        return slave;
    }

    // Both datasets hold nanoseconds times 2^16. The division truncates toward zero.
    static int64_t OffsetNs() { return gp_currentDS->offsetFromMaster / 65536; }
    static int64_t DelayNs() { return gp_currentDS->meanPathDelay / 65536; }

    PtpStackRig m_Stack;
    PtpEventLog m_Events;
    uint16_t m_DelayReqSeq = 0;
    std::vector<std::vector<uint8_t>> m_Frames;
};

TEST_F(PtpSlave, ACompleteExchangeGivesOffsetAndPathDelay)
{
    // True path delay 10 us, the slave 500 ns ahead: t4 = t3 + 10 us - 500 ns, t2 = t1 + 10 us + 500 ns.
    DelayResp(100 * NS_PER_S + 9500);
    EXPECT_EQ(gp_currentDS->offsetFromMaster, 0) << "no Sync yet";
    SyncPair(1, 200 * NS_PER_S, 200 * NS_PER_S + 10500);
    // smDiff = t4 - t3 = 9500 and msDiff = t2 - t1 = 10500. Their mean, 10000, is the delay, and
    // the offset is msDiff minus the delay, 500.
    EXPECT_EQ(DelayNs(), 10000);
    EXPECT_EQ(OffsetNs(), 500);
    EXPECT_EQ(gp_servo->state, PTP_SERVO_LOCKED) << "500 ns is within the lock limit";
    EXPECT_TRUE(SlaveEvents().empty());

    // Corrections of Sync, Follow_Up and Delay_Resp count as the master's time.
    Message_t sync{PTP_MSG_SYNC, 2, 0, 201 * NS_PER_S + 10500, TWO_STEP};
    sync.correction = 100;
    Deliver(sync);
    Message_t followUp{PTP_MSG_FOLLOW_UP, 2, 201 * NS_PER_S};
    followUp.correction = 300;
    Deliver(followUp);
    // msDiff 10500 - 400, smDiff 9500: delay 9800, offset 300.
    EXPECT_EQ(DelayNs(), 9800);
    EXPECT_EQ(OffsetNs(), 300);
}

TEST_F(PtpSlave, ADelayRespCorrectionIsTakenOffTheMastersReceiveTime)
{
    // A transparent clock held the Delay_Req 300 ns: t4 is 100 s + 9200 ns, so smDiff 9200,
    // msDiff 10500: delay 9850, offset 650. Added instead of taken off it would read 10150 and 350.
    DelayResp(100 * NS_PER_S + 9500, 300);
    SyncPair(1, 200 * NS_PER_S, 200 * NS_PER_S + 10500);
    EXPECT_EQ(DelayNs(), 9850);
    EXPECT_EQ(OffsetNs(), 650);
}

TEST_F(PtpSlave, TheDelayReqAtEnteringSlaveGoesToTheGroupWithItsTransmitTime)
{
    ASSERT_EQ(m_Frames.size(), 1U);
    const std::vector<uint8_t>& f = m_Frames[0];
    // 44 bytes of Delay_Req after the headers.
    ASSERT_EQ(f.size(), PTP + 44);
    // messageType sits in the low nibble of the first PTP octet.
    EXPECT_EQ(f[PTP] & 0x0F, PTP_MSG_DELAY_REQ);
    EXPECT_EQ((f[DEST_IP] << 24 | f[DEST_IP + 1] << 16 | f[DEST_IP + 2] << 8 | f[DEST_IP + 3]), 0xE0000181);
    // sequenceId is at octets 30 and 31 of the PTP header.
    EXPECT_EQ(static_cast<uint16_t>(f[PTP + 30] << 8 | f[PTP + 31]), m_DelayReqSeq);

    ptp_slave_set_unicast_delay_req(1);
    const uint8_t master[10] = {127, 0, 0, 9, 0x02, 0, 0, 0, 0, 9};
    std::copy(master, master + 10, gp_origDS->masterAddress);
    const uint16_t next = static_cast<uint16_t>(m_DelayReqSeq + 1);
    // Arms the transmit time, 101 s, for the second Delay_Req.
    ASSERT_TRUE(m_Stack.Net().Stamped(PTP_MSG_DELAY_REQ, next, 101, 0, true));
    PtpLogCapture log(5);
    ptp_slave_cycle_send_Delay_Req();
    const std::vector<uint8_t> u = m_Stack.Net().TakeFrame();
    EXPECT_EQ((u[DEST_IP] << 24 | u[DEST_IP + 1] << 16 | u[DEST_IP + 2] << 8 | u[DEST_IP + 3]), 0x7F000009);
    EXPECT_EQ(u[PTP + 6] & 0x04, 0x04) << "unicastFlag";
    EXPECT_TRUE(log.Contains("[LIBPTP](INFO)    Delay_Req use unicast\n"));
    // Sending the next Delay_Req reports the unanswered one by its sequenceId.
    EXPECT_EQ(SlaveEvents(), (Events{{17, m_DelayReqSeq, 0}})) << "the first one was never answered";
}

TEST_F(PtpSlave, SequenceAndPairingEvents)
{
    struct Case {
        const char* name;
        std::vector<Message_t> messages;
        Events events;
    };
    const int64_t t1 = 200 * NS_PER_S;
    // In gap events the second field is the sequenceId received and the third the one expected
    // next. For example, after Sync 5 the slave expects 6, so Sync 7 gives {8, 7, 6}. A wrap from
    // 65535 to 0 counts as in sequence and gives no event.
    const Case cases[] = {
        {"Follow_Up before its Sync",
         {{PTP_MSG_FOLLOW_UP, 5, t1}, {PTP_MSG_SYNC, 5, 0, t1 + 10500, TWO_STEP}},
         {{13, 5, 0}}},
        {"two Syncs without Follow_Up",
         {{PTP_MSG_SYNC, 5, 0, t1, TWO_STEP}, {PTP_MSG_SYNC, 6, 0, t1 + 125000000, TWO_STEP}},
         {{12, 5, 0}}},
        {"Sync 65535 then 0", {{PTP_MSG_SYNC, 65535, t1, t1 + 10500}, {PTP_MSG_SYNC, 0, t1 + 1, t1 + 10501}}, {}},
        {"Sync 5 then 7", {{PTP_MSG_SYNC, 5, t1, t1 + 10500}, {PTP_MSG_SYNC, 7, t1 + 1, t1 + 10501}}, {{8, 7, 6}}},
        {"repeated Sync", {{PTP_MSG_SYNC, 5, t1, t1 + 10500}, {PTP_MSG_SYNC, 5, t1, t1 + 10500}}, {{7, 5, 0}}},
        {"repeated Follow_Up", {{PTP_MSG_FOLLOW_UP, 5, t1}, {PTP_MSG_FOLLOW_UP, 5, t1}}, {{10, 5, 0}}},
        {"Follow_Up gap and the stale one",
         {{PTP_MSG_FOLLOW_UP, 5, t1}, {PTP_MSG_FOLLOW_UP, 9, t1}},
         {{11, 9, 6}, {9, 5, 0}}},
        {"Sync after an unused Follow_Up",
         {{PTP_MSG_FOLLOW_UP, 4, t1}, {PTP_MSG_SYNC, 5, 0, t1 + 10500, TWO_STEP}},
         {{9, 4, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case enters LISTENING and then SLAVE again, so it starts from the state that entry
        // sets up rather than from the previous case. The frame of that entry's Delay_Req is
        // discarded and the events drained.
        PtpStackRig::Enter(PTP_STATE_LISTENING);
        ASSERT_TRUE(m_Stack.Net().Stamped(PTP_MSG_DELAY_REQ, 0, 100, 0, true));
        PtpStackRig::Enter(PTP_STATE_SLAVE);
        (void)m_Stack.Net().TakeFrame();
        gp_parentDS->parentPortIdentity = {MASTER, 1};
        (void)SlaveEvents();
        for (const Message_t& m : c.messages) {
            // Every handler returns 0 even for out-of-order input. Only the events tell the cases
            // apart.
            EXPECT_EQ(Deliver(m), 0);
        }
        const Events got = SlaveEvents();
        Events wanted = c.events;
        EXPECT_EQ(got, wanted) << PtpEventLog::Text(got);
    }
}

// The stored Follow_Up is paired when its Sync arrives. msDiff 10500 with smDiff 9500 still yields
// 500.
TEST_F(PtpSlave, FollowUpBeforeItsSyncStillCompletesTheSample)
{
    DelayResp(100 * NS_PER_S + 9500);
    Deliver({PTP_MSG_FOLLOW_UP, 5, 200 * NS_PER_S});
    EXPECT_EQ(gp_currentDS->offsetFromMaster, 0);
    Deliver({PTP_MSG_SYNC, 5, 0, 200 * NS_PER_S + 10500, TWO_STEP});
    EXPECT_EQ(OffsetNs(), 500);
    EXPECT_EQ(SlaveEvents(), (Events{{13, 5, 0}}));
}

// Only the later Sync's t2 is paired. msDiff 10800 with smDiff 10000 gives a delay of 10400 and an
// offset of 400. Sync 5's t2 would have made msDiff about -125 ms.
TEST_F(PtpSlave, ASecondSyncWithoutFollowUpReplacesTheReceiveTime)
{
    DelayResp(100 * NS_PER_S + 10000);
    Deliver({PTP_MSG_SYNC, 5, 0, 200 * NS_PER_S + 10000, TWO_STEP});
    Deliver({PTP_MSG_SYNC, 6, 0, 200 * NS_PER_S + 125000000 + 10800, TWO_STEP});
    Deliver({PTP_MSG_FOLLOW_UP, 6, 200 * NS_PER_S + 125000000});
    EXPECT_EQ(DelayNs(), 10400);
    EXPECT_EQ(OffsetNs(), 400);
}

TEST_F(PtpSlave, DelayRespForAnotherDelayReqChangesNoDelay)
{
    Message_t m{PTP_MSG_DELAY_RESP, static_cast<uint16_t>(m_DelayReqSeq - 1), 100 * NS_PER_S + 9500};
    m.requesting = gp_portDS->portIdentity;
    Deliver(m);
    // The event holds the sequenceId received and the one awaited.
    EXPECT_EQ(SlaveEvents(), (Events{{16, static_cast<uint16_t>(m_DelayReqSeq - 1), m_DelayReqSeq}}));
    SyncPair(1, 200 * NS_PER_S, 200 * NS_PER_S + 10500);
    EXPECT_EQ(gp_currentDS->offsetFromMaster, 0) << "no delay measured yet";
    EXPECT_EQ(gp_servo->state, PTP_SERVO_UNLOCKED);

    // The first matching answer is taken. The repeat raises event 14, and a later sequenceId
    // raises 15 because nothing is pending.
    DelayResp(100 * NS_PER_S + 9500);
    DelayResp(100 * NS_PER_S + 9500);
    EXPECT_EQ(SlaveEvents(), (Events{{14, m_DelayReqSeq, 0}}));
    m.sequenceId = static_cast<uint16_t>(m_DelayReqSeq + 1);
    Deliver(m);
    EXPECT_EQ(SlaveEvents(), (Events{{15, static_cast<uint16_t>(m_DelayReqSeq + 1), 0}})) << "none pending";
}

TEST_F(PtpSlave, NegativeDelayIsReplacedByZero)
{
    PtpLogCapture log(1);
    // smDiff is -1000 and msDiff is 960, so the mean is -20. The delay is replaced by 0 and the
    // offset is the whole msDiff, 960.
    DelayResp(100 * NS_PER_S - 1000);
    SyncPair(1, 200 * NS_PER_S, 200 * NS_PER_S + 960);
    EXPECT_TRUE(log.Contains("[LIBPTP](LOG)     Delay isn't a positive number[-20] : use 0 delay\n")) << log.Text();
    // The event stores the negative delay cast to unsigned.
    EXPECT_EQ(SlaveEvents(), (Events{{18, static_cast<uint32_t>(-20), 0}}));
    EXPECT_EQ(DelayNs(), 0);
    EXPECT_EQ(OffsetNs(), 960);
}

TEST_F(PtpSlave, SyncAdoptsTheMastersIntervalUnlessItIsOutOfRange)
{
    struct Case {
        int8_t interval;
        int8_t adopted;
    };
    // Cases run in order on one port, so an out-of-range interval shows up as the previous case's
    // value kept: 0x7F keeps -4, and 0 and -8 keep -1.
    for (const Case c : {Case{-4, -4}, Case{0x7F, -4}, Case{-1, -1}, Case{0, -1}, Case{-8, -1}}) {
        SCOPED_TRACE(static_cast<int>(c.interval));
        Message_t m{PTP_MSG_SYNC, 0, 0, 0, TWO_STEP, c.interval};
        Deliver(m);
        EXPECT_EQ(gp_portDS->logSyncInterval, c.adopted);
    }
}

TEST_F(PtpSlave, DelayRespAdoptsTheMastersDelayReqIntervalUnlessItIsOutOfRange)
{
    // Out of range both ways: a master's -128 must not make the slave send Delay_Reqs back to back.
    struct Case {
        int8_t interval;
        int8_t adopted;
    };
    // Rejected values (-8, -128, 5) keep the previous -4. Only the first Delay_Resp matches the
    // pending request, yet 4 and -7 are still adopted from the repeats, so adoption does not
    // depend on the pairing check.
    for (const Case c : {Case{-4, -4}, Case{-8, -4}, Case{-128, -4}, Case{5, -4}, Case{4, 4}, Case{-7, -7}}) {
        SCOPED_TRACE(static_cast<int>(c.interval));
        Message_t m{PTP_MSG_DELAY_RESP, m_DelayReqSeq, 100 * NS_PER_S + 9500};
        m.requesting = gp_portDS->portIdentity;
        m.interval = c.interval;
        Deliver(m);
        EXPECT_EQ(gp_portDS->logMinDelayReqInterval, c.adopted);
    }
}

TEST_F(PtpSlave, HoldoverAdoptsTheIntervalAndTwoStepFlagButMakesNoSample)
{
    DelayResp(100 * NS_PER_S + 9500);
    // Holdover: Syncs still set the interval and the two-step flag, but no sample is made and no
    // Delay_Req is sent.
    gp_origDS->forcedMode = 1;
    Deliver({PTP_MSG_SYNC, 1, 200 * NS_PER_S, 200 * NS_PER_S + 10500, 0, -5});
    EXPECT_EQ(gp_portDS->logSyncInterval, -5);
    EXPECT_EQ(ptp_slave_curr_sync_is_two_step(), 0);
    Deliver({PTP_MSG_SYNC, 2, 0, 200 * NS_PER_S + 10500, TWO_STEP, -5});
    EXPECT_EQ(ptp_slave_curr_sync_is_two_step(), 1);
    Deliver({PTP_MSG_FOLLOW_UP, 2, 200 * NS_PER_S});
    EXPECT_EQ(gp_currentDS->offsetFromMaster, 0);
    ptp_slave_cycle_send_Delay_Req();
    EXPECT_TRUE(SlaveEvents().empty()) << "no Delay_Req sent, none left unanswered";

    gp_origDS->forcedMode = 0;
    // Leaving holdover, a one-step Sync pairs with the delay of 10000 measured before it: 10500 -
    // 10000 = 500.
    Deliver({PTP_MSG_SYNC, 3, 201 * NS_PER_S, 201 * NS_PER_S + 10500, 0, -5});
    EXPECT_EQ(OffsetNs(), 500) << "the one-step Sync after holdover";
}

TEST_F(PtpSlave, MessagesFromElsewhereAreDropped)
{
    DelayResp(100 * NS_PER_S + 9500);
    struct Case {
        Message_t message;
        const char* line;
    };
    // The cases fail different checks: another source clock; another interface (ethNum 1 against
    // masterEthNum 0); bodies one byte short; and a Delay_Resp for another port number on the same
    // clock.
    Message_t otherMaster{PTP_MSG_SYNC, 1, 200 * NS_PER_S, 200 * NS_PER_S + 10500};
    otherMaster.source = MASTER + 1;
    Message_t otherPort{PTP_MSG_FOLLOW_UP, 1, 200 * NS_PER_S};
    otherPort.ethNum = 1;
    Message_t shortSync{PTP_MSG_SYNC, 1, 200 * NS_PER_S, 200 * NS_PER_S + 10500};
    shortSync.bodyLength = 9;
    Message_t shortResp{PTP_MSG_DELAY_RESP, m_DelayReqSeq, 0};
    shortResp.bodyLength = 19;
    Message_t otherSlave{PTP_MSG_DELAY_RESP, m_DelayReqSeq, 0};
    otherSlave.requesting = {gp_portDS->portIdentity.clockIdentity, 2};
    const Case cases[] = {
        {otherMaster, "[LIBPTP](DEBUG)     --> Received Sync: From another master\n"},
        {otherPort, "[LIBPTP](DEBUG)     --> Received Follow_Up: From another eth_num rcv=1 wait=0\n"},
        {shortSync, "[LIBPTP](INFO)      --> Received Sync: Incorrect messege length\n"},
        {shortResp, "[LIBPTP](NOTICE)    --> Received Delay_Resp: Incorrect messege length\n"},
        {otherSlave, "[LIBPTP](DEBUG)     --> Received Delay_Resp: Received for another slave\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PtpLogCapture log(5);
        EXPECT_EQ(Deliver(c.message), 0);
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        EXPECT_EQ(gp_currentDS->offsetFromMaster, 0);
    }
    // Dropped messages raise no sequence or pairing events.
    EXPECT_TRUE(SlaveEvents().empty());
}

TEST_F(PtpSlave, HandlersDriveTheDebugLine)
{
    g_Gpio.clear();
    ptp_set_gpio_fnc(RecordGpio, nullptr);
    Deliver({PTP_MSG_SYNC, 1, 0, 0, TWO_STEP});
    Deliver({PTP_MSG_FOLLOW_UP, 1, 0});
    DelayResp(0);
    ptp_set_gpio_fnc(nullptr, nullptr);
    // Each of the three handlers drives the line high and then low.
    EXPECT_EQ(g_Gpio, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0}));
}

TEST_F(PtpSlave, AStepClearsTheTimestampBuffer)
{
    // smDiff is 10000 - 50 ms and msDiff is 10000 + 50 ms, so the delay is 10000 and the offset 50
    // ms, beyond the lock limit, so the servo steps.
    DelayResp(100 * NS_PER_S + 10000 - 50000000);
    // Queues one receive timestamp in the MAC so the clear after the step can be seen.
    ASSERT_TRUE(m_Stack.Net().Stamped(PTP_MSG_SYNC, 77, 300, 0));
    ASSERT_EQ(m_Stack.Net().Device().Mac().RxCount(), 1U);
    SyncPair(1, 200 * NS_PER_S, 200 * NS_PER_S + 10000 + 50000000);
    EXPECT_EQ(OffsetNs(), 50000000);
    EXPECT_EQ(gp_servo->state, PTP_SERVO_UNLOCKED) << "stepped";
    EXPECT_EQ(m_Stack.Net().Device().Mac().RxCount(), 0U);
}

TEST_F(PtpSlave, AfterAStepTheNextOffsetWaitsForAFreshDelayMeasurement)
{
    // The slave 50 ms ahead over a 10 us path: the step takes it back.
    DelayResp(100 * NS_PER_S + 10000 - 50000000);
    SyncPair(1, 200 * NS_PER_S, 200 * NS_PER_S + 10000 + 50000000);
    ASSERT_EQ(OffsetNs(), 50000000);
    // The next Sync, on the stepped epoch, before the next Delay_Resp: the delay measured
    // before the step would make this a 25 ms offset and a second step.
    SyncPair(2, 201 * NS_PER_S, 201 * NS_PER_S + 10000);
    EXPECT_EQ(OffsetNs(), 50000000) << "no sample";
    EXPECT_EQ(gp_servo->state, PTP_SERVO_UNLOCKED);

    const uint16_t next = static_cast<uint16_t>(m_DelayReqSeq + 1);
    ASSERT_TRUE(m_Stack.Net().Stamped(PTP_MSG_DELAY_REQ, next, 202, 0, true));
    ptp_slave_cycle_send_Delay_Req();
    (void)m_Stack.Net().TakeFrame();
    EXPECT_TRUE(SlaveEvents().empty());
    // A fresh exchange on the stepped epoch: smDiff 10000 and msDiff 10000 give a delay of 10000
    // and an offset of 0, and the servo locks.
    Message_t resp{PTP_MSG_DELAY_RESP, next, 202 * NS_PER_S + 10000};
    resp.requesting = gp_portDS->portIdentity;
    Deliver(resp);
    SyncPair(3, 203 * NS_PER_S, 203 * NS_PER_S + 10000);
    EXPECT_EQ(OffsetNs(), 0);
    EXPECT_EQ(DelayNs(), 10000);
    EXPECT_EQ(gp_servo->state, PTP_SERVO_LOCKED);
}

TEST_F(PtpSlave, TsharkDissectsTheDelayReqsToTheGroupAndToTheMaster)
{
    TestSupport::TempRoot root;
    // Runs only where a tshark binary can be linked into the temporary root.
    if (!root.LinkHostProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
    ptp_slave_set_unicast_delay_req(1);
    const uint8_t master[10] = {127, 0, 0, 9, 0x02, 0, 0, 0, 0, 9};
    std::copy(master, master + 10, gp_origDS->masterAddress);
    ASSERT_TRUE(m_Stack.Net().Stamped(PTP_MSG_DELAY_REQ, static_cast<uint16_t>(m_DelayReqSeq + 1), 101, 0, true));
    ptp_slave_cycle_send_Delay_Req();
    m_Frames.push_back(m_Stack.Net().TakeFrame());
    const TestSupport::PtpPcap pcap(m_Frames);
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(pcap.Fields({"ptp.v2.messagetype", "ptp.v2.messagelength", "ptp.v2.domainnumber", "ptp.v2.sequenceid",
                             "ptp.v2.flags.unicast", "ip.dst", "ptp.v2.clockidentity", "ptp.v2.sourceportid"},
                            &rows));
    ASSERT_EQ(rows.size(), 2U);
    char clock[32];
    // Formatted as tshark shows a clock identity.
    std::snprintf(clock, sizeof(clock), "0x%016llx",
                  static_cast<unsigned long long>(gp_portDS->portIdentity.clockIdentity));
    const std::string unicastFlag[2] = {"0", "1"};
    const std::string destination[2] = {"224.0.1.129", "127.0.0.9"};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].at(0), "0x01") << "Delay_Req";
        EXPECT_EQ(rows[i].at(1), "44");
        EXPECT_EQ(rows[i].at(2), std::to_string(gp_defaultDS->domainNumber));
        // Row 0 is the Delay_Req sent when entering SLAVE; row 1 is the unicast one with the next
        // sequenceId.
        EXPECT_EQ(rows[i].at(3), std::to_string(static_cast<uint16_t>(m_DelayReqSeq + i)));
        EXPECT_EQ(rows[i].at(4), unicastFlag[i]);
        EXPECT_EQ(rows[i].at(5), destination[i]);
        EXPECT_EQ(rows[i].at(6), clock);
        EXPECT_EQ(rows[i].at(7), "1");
    }
    // An empty string means tshark flagged no frame as malformed.
    EXPECT_EQ(pcap.Malformed(), "");
}

} // namespace

} // namespace PtpSlaveTestFile
