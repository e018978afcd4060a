// The master side on an opened stack over the packet port rig: Announce, Sync and Follow_Up
// on entering MASTER and per interval with transmit times from the device, a refused Sync,
// Delay_Req answers unicast and to the group, requests without receive time or body, and the
// frames dissected by tshark.
#include "ptp_stack/libptp/src/core/ptp_master.h"

#include "ptp_stack/libptp/src/core/profile/ptp_st2059_internal.h"
#include "ptp_stack/libptp/src/core/ptp_bmc.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "support/PtpLogCapture.h"
#include "support/PtpPcap.h"
#include "support/PtpStackRig.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace PtpMasterTestFile {

using TestSupport::PtpLogCapture;
using TestSupport::PtpPcap;
using TestSupport::PtpStackRig;

namespace {

using Frame = std::vector<uint8_t>;

constexpr size_t PTP = 42; // Ethernet, IPv4 and UDP headers
// The IPv4 destination: 14 bytes of Ethernet header plus 16 into the IPv4 header.
constexpr size_t DEST_IP = 30;
constexpr uint64_t NS_PER_S = 1000000000ULL;
// The sender MAC 02:00:AA:BB:00:01 with FF FE put in the middle; it is used as the Delay_Req's
// source clock.
constexpr uint64_t REQUESTER = 0x0200AAFFFEBB0001ULL;

// messageType is the low nibble of the message's first byte.
uint8_t Type(const Frame& f)
{
    return f.at(PTP) & 0x0F;
}

uint32_t Be(const Frame& f, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | f.at(at + i);
    }
    return v;
}

uint16_t Sequence(const Frame& f)
{
    return static_cast<uint16_t>(Be(f, PTP + 30, 2));
}

// Builds a Sync into a scratch buffer only to read the sequence it would get. The tests rely on
// this call leaving the next sequence as it is, since the Sync sent on entering MASTER carries the
// value read beforehand.
uint16_t NextSyncSequence()
{
    uint8_t sync[PTP_SYNC_LENGTH];
    const ptp_Timestamp_t zero{};
    (void)ptp_message_create_Sync(sync, &zero);
    return ptp_message_get_sequenceId(sync);
}

class PtpMaster : public ::testing::Test {
protected:
    PtpMaster()
    {
        // Entering MASTER sends the profile's SM TLV as well; the profile's tests cover it.
        ptp_st2059_block()->smTlvEnabled = 0;
        // A slave-only clock sends no Announce, so the flag is cleared for the Announce expected
        // on entering MASTER.
        gp_defaultDS->slaveOnly = 0;
        PtpStackRig::Enter(PTP_STATE_LISTENING);
    }

    // Gives the next Sync its transmit time, then enters MASTER.
    void EnterMaster(uint32_t seconds, uint32_t nanoseconds)
    {
        // Registers a transmit time for the Sync with the coming sequence, so its Follow_Up can
        // carry that time.
        ASSERT_TRUE(m_Stack.Net().Stamped(PTP_MSG_SYNC, NextSyncSequence(), seconds, nanoseconds, true));
        PtpStackRig::Enter(PTP_STATE_MASTER);
    }

    // The port's hand-out blocks on an empty ring, so only frames known to be queued are taken.
    std::vector<Frame> Frames(size_t count)
    {
        std::vector<Frame> frames;
        for (size_t i = 0; i < count; ++i) {
            // Each take waits for a frame, so count must not exceed what is queued.
            frames.push_back(m_Stack.Net().TakeFrame());
        }
        return frames;
    }

    // Whether the next frame out is a marker queued now, that is, nothing else is waiting.
    bool NothingQueued()
    {
        // A zeroed message whose first byte gives it type SIGNALING, the size of an Announce.
        uint8_t marker[PTP_ANNOUNCE_LENGTH] = {PTP_MSG_SIGNALING};
        // A refused send means the ring is full, so something was still waiting.
        if (ptp_net_snd_general_message(marker, sizeof(marker), nullptr, 0) != 0) {
            return false;
        }
        const Frame f = m_Stack.Net().TakeFrame();
        return Type(f) == PTP_MSG_SIGNALING;
    }

    // A Delay_Req from REQUESTER port 3 with sequence 77; rcvTime must outlive the returned
    // argument.
    static ptp_rcv_arg_t DelayReq(bool unicast, const ptp_calc_t* rcvTime, uint32_t bodyLength = 10)
    {
        // Static so the body pointer stays valid after this returns.
        static const uint8_t body[10] = {};
        ptp_rcv_arg_t arg{};
        arg.header.messageType = PTP_MSG_DELAY_REQ;
        arg.header.versionPTP = 2;
        arg.header.domainNumber = gp_defaultDS->domainNumber;
        // 0x0400 sets the unicast flag, which the reply mirrors in bit 0x04 of flagField's first
        // byte.
        arg.header.flagField = unicast ? 0x0400 : 0;
        arg.header.sourcePortIdentity = {REQUESTER, 3};
        arg.header.sequenceId = 77;
        arg.header.correctionField = 0;
        arg.body = body;
        arg.bodyLength = bodyLength;
        arg.rcvTime = rcvTime;
        arg.rcvTimeValid = 1;
        const uint8_t sender[10] = {127, 0, 0, 2, 0x02, 0x00, 0xAA, 0xBB, 0x00, 0x01};
        std::copy(sender, sender + 10, arg.srcAddress);
        return arg;
    }

    PtpStackRig m_Stack;
};

TEST_F(PtpMaster, EnteringMasterSendsAnnounceSyncAndFollowUpThenPerInterval)
{
    const uint16_t first = NextSyncSequence();
    EnterMaster(100, 500);
    std::vector<Frame> frames = Frames(3);
    ASSERT_TRUE(NothingQueued());
    EXPECT_EQ(Type(frames[0]), PTP_MSG_ANNOUNCE);
    EXPECT_EQ(Type(frames[1]), PTP_MSG_SYNC);
    EXPECT_EQ(Type(frames[2]), PTP_MSG_FOLLOW_UP);
    EXPECT_EQ(Sequence(frames[1]), first);
    EXPECT_EQ(Sequence(frames[2]), first);
    // Bit 0x02 of flagField's first byte marks a two-step Sync, with the time sent in the
    // Follow_Up.
    EXPECT_EQ(frames[1].at(PTP + 6) & 0x02, 0x02) << "two-step";
    EXPECT_EQ(Be(frames[2], PTP + 36, 4), 100U) << "preciseOriginTimestamp seconds";
    EXPECT_EQ(Be(frames[2], PTP + 40, 4), 500U);
    // Sync goes to the multicast group 224.0.1.129.
    EXPECT_EQ(Be(frames[1], DEST_IP, 4), 0xE0000181U);

    // The next Sync, one sequence on, is given 101 s and 7 ns.
    ASSERT_TRUE(m_Stack.Net().Stamped(PTP_MSG_SYNC, first + 1, 101, 7, true));
    const uint32_t syncMs = ptp_cycle_block()->timer[PTP_TIMER_SEND_SYNC].intervalMs;
    // Time is advanced in 8 ms ticks until a Sync interval has passed; an interval of 1000 ms
    // would take 125 ticks.
    for (uint32_t ms = 0; ms < syncMs; ms += 8) {
        ptp_cycle_callback(8);
        ptp_cycle_handler();
    }
    frames = Frames(2);
    // Within one Sync interval only the Sync and its Follow_Up are sent.
    ASSERT_TRUE(NothingQueued());
    EXPECT_EQ(Type(frames[0]), PTP_MSG_SYNC);
    EXPECT_EQ(Sequence(frames[0]), static_cast<uint16_t>(first + 1));
    EXPECT_EQ(Sequence(frames[1]), static_cast<uint16_t>(first + 1));
    EXPECT_EQ(Be(frames[1], PTP + 36, 4), 101U);
}

TEST_F(PtpMaster, RefusedSyncSendsNoFollowUpAndLeavesItsSequence)
{
    EnterMaster(100, 0);
    (void)Frames(3);
    const uint16_t next = NextSyncSequence();
    const uint8_t filler[PTP_ANNOUNCE_LENGTH] = {};
    int fill = 0;
    // Fills the send ring with zero-type frames until a send is refused; the cap of 10 stops the
    // loop if the ring never fills.
    while (fill < 10 && ptp_net_snd_general_message(filler, sizeof(filler), nullptr, 0) == 0) {
        ++fill;
    }
    ASSERT_LT(fill, 10) << "the send ring never filled";
    PtpLogCapture log(5);
    // The Sync is refused because the ring is full, and the refusal is logged.
    ptp_master_cycle_send_Sync();
    EXPECT_TRUE(log.Contains("--> Sent Sync: Can't send message: ret=")) << log.Text();
    for (const Frame& f : Frames(static_cast<size_t>(fill))) {
        // Type 0 marks the filler; neither a Sync nor a Follow_Up got in.
        EXPECT_EQ(Type(f), 0) << "only the filler";
    }
    EXPECT_TRUE(NothingQueued()) << "no Follow_Up";
    // A refused Sync does not use up its sequence, so the retry reuses it.
    EXPECT_EQ(NextSyncSequence(), next);
    ASSERT_TRUE(m_Stack.Net().Stamped(PTP_MSG_SYNC, next, 102, 0, true));
    ptp_master_cycle_send_Sync();
    const std::vector<Frame> frames = Frames(2);
    EXPECT_EQ(Type(frames[0]), PTP_MSG_SYNC);
    EXPECT_EQ(Type(frames[1]), PTP_MSG_FOLLOW_UP);
    EXPECT_EQ(Sequence(frames[0]), next);
    EXPECT_EQ(Sequence(frames[1]), next);
}

TEST_F(PtpMaster, DelayReqIsAnsweredWhereItCameFrom)
{
    EnterMaster(100, 0);
    (void)Frames(3);
    struct Case {
        bool unicast;
        uint32_t destination;
    };
    for (const Case c : {Case{true, 0x7F000002U}, Case{false, 0xE0000181U}}) {
        // A receive time of 55 s and 123 ns, counted in nanoseconds in the second field.
        const ptp_calc_t received{0, 55 * NS_PER_S + 123};
        const ptp_rcv_arg_t arg = DelayReq(c.unicast, &received);
        EXPECT_EQ(ptp_master_rcv_Delay_Req(&arg), 0);
        const Frame f = m_Stack.Net().TakeFrame();
        EXPECT_EQ(Type(f), PTP_MSG_DELAY_RESP);
        EXPECT_EQ(Be(f, DEST_IP, 4), c.destination);
        EXPECT_EQ((f.at(PTP + 6) & 0x04) != 0, c.unicast);
        EXPECT_EQ(Sequence(f), 77);
        // receiveTimestamp seconds at PTP + 36 and nanoseconds at PTP + 40, from the request's
        // receive time.
        EXPECT_EQ(Be(f, PTP + 36, 4), 55U) << "receiveTimestamp seconds";
        EXPECT_EQ(Be(f, PTP + 40, 4), 123U);
        // requestingPortIdentity fills PTP + 44 to 53 with the clock identity's two halves, then
        // port 3.
        EXPECT_EQ(Be(f, PTP + 44, 4), static_cast<uint32_t>(REQUESTER >> 32)) << "requestingPortIdentity";
        EXPECT_EQ(Be(f, PTP + 48, 4), static_cast<uint32_t>(REQUESTER));
        EXPECT_EQ(Be(f, PTP + 52, 2), 3U);
    }
}

TEST_F(PtpMaster, DelayReqWithoutReceiveTimeOrBodyIsNotAnswered)
{
    EnterMaster(100, 0);
    (void)Frames(3);
    const ptp_calc_t zero{};
    PtpLogCapture log(5);
    ptp_rcv_arg_t arg = DelayReq(false, &zero);
    // Without a valid receive time, the answer is refused with -10.
    arg.rcvTimeValid = 0;
    EXPECT_EQ(ptp_master_rcv_Delay_Req(&arg), 0);
    EXPECT_TRUE(log.Contains("[LIBPTP](DEBUG)     --> can't send Delay_Resp message: ret=-10")) << log.Text();
    // A body of 9 bytes is one short of the 10 a Delay_Req needs.
    arg = DelayReq(false, &zero, 9);
    EXPECT_EQ(ptp_master_rcv_Delay_Req(&arg), 0);
    EXPECT_TRUE(log.Contains("[LIBPTP](NOTICE)    --> Received Delay_Req: Incorrect messege length")) << log.Text();
    // Neither request was answered.
    EXPECT_TRUE(NothingQueued());
}

TEST_F(PtpMaster, SlaveOnlyClockSendsNoAnnounce)
{
    EnterMaster(100, 0);
    (void)Frames(3);
    gp_defaultDS->slaveOnly = 1;
    // With slaveOnly set, the Announce cycle sends nothing even in MASTER.
    ptp_bmc_cycle_send_Announce();
    EXPECT_TRUE(NothingQueued());
    gp_defaultDS->slaveOnly = 0;
    ptp_bmc_cycle_send_Announce();
    EXPECT_EQ(Type(m_Stack.Net().TakeFrame()), PTP_MSG_ANNOUNCE);
}

TEST_F(PtpMaster, TsharkDissectsAnnounceAndDelayResp)
{
    TestSupport::TempRoot root;
    if (!root.LinkHostProgram("tshark")) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    }
    // The frames on entering MASTER are Announce, Sync and Follow_Up; the Delay_Resp becomes the
    // fourth row.
    EnterMaster(100, 0);
    std::vector<Frame> frames = Frames(3);
    const ptp_calc_t received{0, 66 * NS_PER_S + 4321};
    const ptp_rcv_arg_t arg = DelayReq(true, &received);
    (void)ptp_master_rcv_Delay_Req(&arg);
    frames.push_back(m_Stack.Net().TakeFrame());
    const PtpPcap pcap(frames);
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(pcap.Fields({"ptp.v2.messagetype", "ptp.v2.an.grandmasterclockidentity", "ptp.v2.an.priority1",
                             "ptp.v2.an.grandmasterclockclass", "ptp.v2.dr.receivetimestamp.seconds",
                             "ptp.v2.dr.receivetimestamp.nanoseconds", "ptp.v2.sequenceid"},
                            &rows));
    ASSERT_EQ(rows.size(), 4U);
    char gm[32];
    const uint64_t id = gp_defaultDS->clockIdentity;
    // tshark prints the grandmaster identity as 0x and 16 lowercase hex digits.
    std::snprintf(gm, sizeof(gm), "0x%016llx", static_cast<unsigned long long>(id));
    // 0x0b is Announce.
    EXPECT_EQ(rows[0].at(0), "0x0b") << "Announce";
    EXPECT_EQ(rows[0].at(1), gm);
    EXPECT_EQ(rows[0].at(2), std::to_string(gp_defaultDS->priority1));
    EXPECT_EQ(rows[0].at(3), std::to_string(gp_defaultDS->clockQuality.clockClass));
    // 0x09 is Delay_Resp, carrying 66 s, 4321 ns and the request's sequence 77.
    EXPECT_EQ(rows[3].at(0), "0x09") << "Delay_Resp";
    EXPECT_EQ(rows[3].at(4), "66");
    EXPECT_EQ(rows[3].at(5), "4321");
    EXPECT_EQ(rows[3].at(6), "77");
    // tshark found no malformed frame.
    EXPECT_EQ(pcap.Malformed(), "");
}

} // namespace

} // namespace PtpMasterTestFile
