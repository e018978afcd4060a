/*
 * Simulates a PTP master against the stack on the rig's simulated clock as a queue of timed
 * events: Run moves the clock to each event in time order and handles it, and handlers schedule
 * later events. Ticks drive the stack's cycle every 8 ms, Syncs, Follow_Ups and Announces are
 * pushed through the packet port, and each Delay_Req the stack sends gets a Delay_Resp. Start must
 * come before Run.
 */
#include "support/PtpSimMaster.h"

#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/libptp/src/core/ptp_rcv.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"
#include "support/PtpAnnounceSource.h"

#include <gtest/gtest.h>

namespace TestSupport {

namespace {

constexpr uint64_t NS_PER_S = 1000000000ULL;
// Must stay equal to CYCLE_MS in nanoseconds, since ticks are scheduled with one and reported to
// the stack with the other.
constexpr uint64_t CYCLE_NS = 8000000;
constexpr uint8_t CYCLE_MS = 8;
constexpr uint64_t SYNC_PHASE_NS = 3000000; // Syncs leave between the cycle ticks
// Offsets from the start keep sends off the tick instants: first Announce at 1 ms, first Sync at 3
// ms, first tick at 8 ms.
constexpr uint64_t ANNOUNCE_PHASE_NS = 1000000;
constexpr uint64_t FOLLOW_UP_GAP_NS = 20000;
constexpr size_t FRAME_HEADER = 42; // Ethernet, IPv4 and UDP
constexpr uint16_t FLAG_TWO_STEP = 0x0200;
constexpr uint8_t CONTROL_SYNC = 0;
constexpr uint8_t CONTROL_FOLLOW_UP = 2;
constexpr uint8_t CONTROL_DELAY_RESP = 3;
constexpr uint8_t CONTROL_OTHER = 5;
// Byte offset of the source port identity in the header; ten bytes is an 8-byte clock identity
// plus a 2-byte port number, also the length of a wire timestamp in PutTime.
constexpr size_t OFFSET_SOURCE = 20;
constexpr size_t IDENTITY_LENGTH = 10;
constexpr uint32_t TX_ADVANCE = SimLogic::MacTimestampBlock::BASE + 0x50;
constexpr uint32_t LOG_CLEAR_TICKS = 1000;

uint64_t IntervalNs(int8_t log2Interval)
{
    // For log2 intervals, 0 gives 1 s, 1 gives 2 s, and -3 gives 1e9 >> 3 = 125,000,000 ns.
    return log2Interval >= 0 ? NS_PER_S << log2Interval : NS_PER_S >> -log2Interval;
}

void PutTime(std::vector<uint8_t>& m, int64_t ns)
{
    // For example, 1,500,000,000 ns becomes 1 s and 500,000,000 ns, appended as a ten-byte
    // timestamp.
    const ptp_Timestamp_t ts = {ns / static_cast<int64_t>(NS_PER_S), static_cast<int32_t>(ns % NS_PER_S)};
    uint8_t bytes[IDENTITY_LENGTH];
    (void)ptp_conv_Timestamp_to_array(bytes, &ts);
    m.insert(m.end(), bytes, bytes + sizeof(bytes));
}

} // namespace

PtpSimMaster::PtpSimMaster(PtpStackRig& stack, const Config_t& config)
    : m_Stack(stack), m_Config(config), m_Random(config.seed)
{
}

void PtpSimMaster::Start()
{
    PtpStackRig::Enter(PTP_STATE_LISTENING);
    m_StartNs = m_Stack.Net().Device().Clock().NowNs();
    // The Delay_Req numbers are the process's; building one shows where they stand.
    uint8_t probe[PTP_DELAY_REQ_LENGTH];
    const ptp_Timestamp_t zero{};
    (void)ptp_message_create_Delay_Req(probe, &zero, false);
    // The next Delay_Req is taken to carry the probe's number plus one, for example probe 7 then
    // stamp 8, so the first armed stamp matches it.
    m_NextDelayReq = static_cast<uint16_t>(ptp_message_get_sequenceId(probe) + 1);
    Schedule(m_StartNs + CYCLE_NS, {TICK, 0, 0, {}});
    Schedule(m_StartNs + SYNC_PHASE_NS, {SYNC_SEND, 0, 0, {}});
    Schedule(m_StartNs + ANNOUNCE_PHASE_NS, {ANNOUNCE_SEND, 0, 0, {}});
    ptp_callback_execute_queue();
}

void PtpSimMaster::Run(uint64_t ns)
{
    SimLogic::SimClock& clock = m_Stack.Net().Device().Clock();
    const uint64_t end = clock.NowNs() + ns;
    while (!m_Events.empty() && m_Events.begin()->first <= end) {
        const auto next = m_Events.begin();
        const Event_t e = next->second;
        // The clock moves to each event's time before its handler runs, so handlers read that
        // time, and events they schedule inside the window run in this same call.
        clock.Advance(next->first - clock.NowNs());
        m_Events.erase(next);
        Handle(e);
    }
    clock.Advance(end - clock.NowNs());
}

uint64_t PtpSimMaster::ElapsedNs() const
{
    return m_Stack.Net().Device().Clock().NowNs() - m_StartNs;
}

int64_t PtpSimMaster::MasterTimeNs() const
{
    // The master's own timeline is elapsed time shifted by startOffsetNs and gives t1 and t4,
    // while stamps come from the timer block's epoch, the stack's clock.
    return static_cast<int64_t>(ElapsedNs()) + m_Config.startOffsetNs;
}

int64_t PtpSimMaster::EpochNs() const
{
    const SimLogic::PtpTimerBlock::Epoch_t epoch = m_Stack.Net().Device().Timer().Epoch();
    return static_cast<int64_t>(epoch.seconds * NS_PER_S + epoch.nanoseconds);
}

void PtpSimMaster::Schedule(uint64_t at, Event_t e)
{
    m_Events.emplace(at, std::move(e));
}

void PtpSimMaster::Handle(const Event_t& e)
{
    switch (e.kind) {
    case TICK: Tick(); break;
    case SYNC_SEND: SendSync(); break;
    case ANNOUNCE_SEND: SendAnnounce(); break;
    case SYNC_ARRIVE: ArriveSync(e); break;
    case FOLLOW_UP_ARRIVE: {
        std::vector<uint8_t> m =
            Header(PTP_MSG_FOLLOW_UP, PTP_FOLLOW_UP_LENGTH, e.sequenceId, CONTROL_FOLLOW_UP, m_Config.logSyncInterval);
        PutTime(m, e.time);
        Deliver(m);
        break;
    }
    case DELAY_RESP_ARRIVE: {
        std::vector<uint8_t> m = Header(PTP_MSG_DELAY_RESP, PTP_DELAY_RESP_LENGTH, e.sequenceId, CONTROL_DELAY_RESP,
                                        m_Config.logMinDelayReqInterval);
        PutTime(m, e.time);
        m.insert(m.end(), e.identity.begin(), e.identity.end());
        Deliver(m);
        break;
    }
    case ANNOUNCE_ARRIVE: {
        PtpAnnounceData data;
        data.grandmaster = CLOCK;
        std::vector<uint8_t> m =
            Header(PTP_MSG_ANNOUNCE, PTP_ANNOUNCE_LENGTH, e.sequenceId, CONTROL_OTHER, m_Config.logAnnounceInterval);
        const std::vector<uint8_t> body = PtpAnnounceSource::Body(data);
        m.insert(m.end(), body.begin(), body.end());
        m.resize(PTP_ANNOUNCE_LENGTH);
        Deliver(m);
        break;
    }
    }
}

void PtpSimMaster::Tick()
{
    // The register window records every access; the loop would otherwise fill memory.
    if (++m_Ticks % LOG_CLEAR_TICKS == 0) {
        m_Stack.Net().Device().Callbacks().ClearLog();
    }
    // Arming first lets a Delay_Req sent during this cycle find its transmit stamp.
    ArmDelayReqStamp();
    ptp_cycle_callback(CYCLE_MS);
    ptp_cycle_handler();
    TakeFrames();
    ptp_callback_execute_queue();
    Schedule(m_Stack.Net().Device().Clock().NowNs() + CYCLE_NS, {TICK, 0, 0, {}});
}

uint64_t PtpSimMaster::Delay()
{
    if (m_Config.jitterNs == 0) {
        return m_Config.pathDelayNs;
    }
    const int64_t j = static_cast<int64_t>(m_Config.jitterNs);
    // Uniform in [-j, j] from a generator seeded with config.seed, so runs repeat; pathDelayNs
    // 50,000 with jitterNs 1,000 gives 49,000 to 51,000.
    std::uniform_int_distribution<int64_t> jitter(-j, j);
    return static_cast<uint64_t>(static_cast<int64_t>(m_Config.pathDelayNs) + jitter(m_Random));
}

void PtpSimMaster::SendSync()
{
    const uint64_t now = m_Stack.Net().Device().Clock().NowNs();
    // Rescheduled before the silence check, so silence only skips messages and the Sync cadence
    // goes on.
    Schedule(now + IntervalNs(m_Config.logSyncInterval), {SYNC_SEND, 0, 0, {}});
    if (m_Silent) {
        return;
    }
    const uint16_t seq = m_SyncSequence++;
    // t1 is sampled at send time; the Sync arrives one jittered delay later, and in two-step mode
    // its Follow_Up arrives 20 µs after that.
    const int64_t t1 = MasterTimeNs();
    const uint64_t arrival = now + Delay();
    Schedule(arrival, {SYNC_ARRIVE, seq, t1, {}});
    if (m_Config.twoStep) {
        Schedule(arrival + FOLLOW_UP_GAP_NS, {FOLLOW_UP_ARRIVE, seq, t1, {}});
    }
}

void PtpSimMaster::SendAnnounce()
{
    const uint64_t now = m_Stack.Net().Device().Clock().NowNs();
    Schedule(now + IntervalNs(m_Config.logAnnounceInterval), {ANNOUNCE_SEND, 0, 0, {}});
    if (!m_Silent) {
        Schedule(now + m_Config.pathDelayNs, {ANNOUNCE_ARRIVE, m_AnnounceSequence++, 0, {}});
    }
}

void PtpSimMaster::ArriveSync(const Event_t& e)
{
    // The MAC stamps the Sync with the epoch counter as it passes.
    const int64_t epoch = EpochNs();
    const PtpDeviceRig::Stamp_t stamp = {PTP_MSG_SYNC,
                                         e.sequenceId,
                                         CLOCK,
                                         1,
                                         static_cast<uint32_t>(epoch / static_cast<int64_t>(NS_PER_S)),
                                         static_cast<uint32_t>(epoch % static_cast<int64_t>(NS_PER_S))};
    // The stamp enters the receive FIFO before the Sync is delivered, as the MAC records it on the
    // message's arrival.
    EXPECT_TRUE(m_Stack.Net().Device().Received(stamp));
    std::vector<uint8_t> m =
        Header(PTP_MSG_SYNC, PTP_SYNC_LENGTH, e.sequenceId, CONTROL_SYNC, m_Config.logSyncInterval);
    if (m_Config.twoStep) {
        m[6] |= static_cast<uint8_t>(FLAG_TWO_STEP >> 8);
    }
    // A two-step Sync sets the flag in the first flag byte and carries a zero origin time, leaving
    // t1 to the Follow_Up; a one-step Sync carries t1 itself.
    PutTime(m, m_Config.twoStep ? 0 : e.time);
    Deliver(m);
}

void PtpSimMaster::Deliver(const std::vector<uint8_t>& message)
{
    ArmDelayReqStamp();
    // Injected as received on port 0 from ADDRESS; a refusal is reported with the message type
    // from the low nibble of byte 0.
    const int ret = ptp_net_novu_set_rcv_ptp_pkt(message.data(), static_cast<uint32_t>(message.size()), 0, ADDRESS);
    EXPECT_EQ(ret, 0) << "type " << (message[0] & 0x0F);
    if (ret == 0) {
        ptp_net_rcv_t record{};
        if (ptp_net_rcv_message(&record) == 0 && record.length != 0) {
            (void)ptp_rcv_handler(&record);
        }
        ptp_cycle_handler();
    }
    TakeFrames();
    ptp_callback_execute_queue();
}

void PtpSimMaster::TakeFrames()
{
    while ((ptp_sys_get_event() & PTP_EVENT_SND_MESSAGE) != 0) {
        const std::vector<uint8_t> frame = m_Stack.Net().TakeFrame();
        // A frame of 42 bytes or less holds no PTP message, and an empty frame means the port
        // handed none; either ends the loop.
        if (frame.size() <= FRAME_HEADER) {
            break;
        }
        const std::vector<uint8_t> message(frame.begin() + FRAME_HEADER, frame.end());
        // Only Delay_Reqs are answered; other frames the stack sends are dropped.
        if ((message[0] & 0x0F) == PTP_MSG_DELAY_REQ) {
            AnswerDelayReq(message);
        }
    }
}

void PtpSimMaster::AnswerDelayReq(const std::vector<uint8_t>& message)
{
    const uint16_t seq = ptp_message_get_sequenceId(message.data());
    // Numbering is tracked even when silent, so the next armed stamp still matches.
    m_NextDelayReq = static_cast<uint16_t>(seq + 1);
    m_StampArmed = false; // the port took the stamp for this one
    if (m_Silent) {
        return;
    }
    const uint64_t there = Delay();
    // t4 is master time plus the outbound delay, sampled once; the response arrives after that
    // delay plus the plain path delay.
    const int64_t t4 = MasterTimeNs() + static_cast<int64_t>(there);
    const std::vector<uint8_t> identity(message.begin() + OFFSET_SOURCE,
                                        message.begin() + OFFSET_SOURCE + IDENTITY_LENGTH);
    const uint64_t now = m_Stack.Net().Device().Clock().NowNs();
    Schedule(now + there + m_Config.pathDelayNs, {DELAY_RESP_ARRIVE, seq, t4, identity});
    ++m_Answered;
}

void PtpSimMaster::ArmDelayReqStamp()
{
    const uint64_t now = m_Stack.Net().Device().Clock().NowNs();
    // Tick and Deliver can both arm at the same instant; a stamp already armed then is kept rather
    // than replaced.
    if (m_StampArmed && m_StampArmedAt == now) {
        return;
    }
    DrainTxFifo();
    const int64_t epoch = EpochNs();
    const PtpDeviceRig::Stamp_t stamp = {PTP_MSG_DELAY_REQ,
                                         m_NextDelayReq,
                                         gp_portDS->portIdentity.clockIdentity,
                                         gp_portDS->portIdentity.portNumber,
                                         static_cast<uint32_t>(epoch / static_cast<int64_t>(NS_PER_S)),
                                         static_cast<uint32_t>(epoch % static_cast<int64_t>(NS_PER_S))};
    // False when the FIFO refused the stamp, so the next call arms again even at the same instant.
    m_StampArmed = m_Stack.Net().Device().Transmitted(stamp);
    m_StampArmedAt = now;
}

// A stamp no Delay_Req took is stale once time moved on; the MAC block's advance strobe
// discards it as a read would.
void PtpSimMaster::DrainTxFifo()
{
    SimLogic::MacTimestampBlock& mac = m_Stack.Net().Device().Mac();
    // The loop relies on each 0-then-1 pair removing one entry; the closing 0 leaves the strobe
    // low for the next drain.
    while (mac.TxCount() > 0) {
        mac.Write(TX_ADVANCE, 0);
        mac.Write(TX_ADVANCE, 1);
    }
    mac.Write(TX_ADVANCE, 0);
}

std::vector<uint8_t> PtpSimMaster::Header(uint8_t type, uint16_t length, uint16_t sequenceId, uint8_t control,
                                          int8_t interval) const
{
    std::vector<uint8_t> m(PTP_HEADER_LENGTH, 0);
    m[0] = type;
    m[1] = 2;
    m[2] = static_cast<uint8_t>(length >> 8);
    m[3] = static_cast<uint8_t>(length);
    // Taken from the stack's default data set so the message carries the domain the stack is set
    // to.
    m[4] = gp_defaultDS->domainNumber;
    for (int i = 0; i < 8; ++i) {
        m[OFFSET_SOURCE + i] = static_cast<uint8_t>(CLOCK >> (56 - 8 * i));
    }
    m[OFFSET_SOURCE + 9] = 1;
    m[30] = static_cast<uint8_t>(sequenceId >> 8);
    m[31] = static_cast<uint8_t>(sequenceId);
    m[32] = control;
    m[33] = static_cast<uint8_t>(interval);
    return m;
}

} // namespace TestSupport
