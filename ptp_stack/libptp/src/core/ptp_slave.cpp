/*
 * Runs the slave side of the end-to-end delay exchange. Sync and Follow_Up supply t1 and t2, a
 * timed Delay_Req records t3, and the Delay_Resp that answers it gives t4. Each receive handler
 * runs the common origin checks, then a per-type sequence check, then pairs timestamps by
 * sequenceId in the block gp_slave points to. CompleteSyncSample turns a t1/t2 pair into msDiff,
 * and OffsetSample combines msDiff with smDiff into the delay and offset it hands to the servo.
 * ptp_slave_open must run before any handler, and ptp_slave_change_portState clears the block,
 * except the unicast choice, each time SLAVE is entered.
 */
#include "ptp_stack/libptp/src/core/ptp_slave.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/libptp/src/core/ptp_servo.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include <cstring>

namespace {

// Event codes of the status queue.
constexpr uint32_t EVENT_SYNC_SAME = 7;
constexpr uint32_t EVENT_SYNC_GAP = 8;
constexpr uint32_t EVENT_FOLLOW_UP_STALE = 9;
constexpr uint32_t EVENT_FOLLOW_UP_SAME = 10;
constexpr uint32_t EVENT_FOLLOW_UP_GAP = 11;
constexpr uint32_t EVENT_SYNC_UNFOLLOWED = 12;
constexpr uint32_t EVENT_FOLLOW_UP_EARLY = 13;
constexpr uint32_t EVENT_DELAY_RESP_SAME = 14;
constexpr uint32_t EVENT_DELAY_RESP_UNASKED = 15;
constexpr uint32_t EVENT_DELAY_RESP_OTHER = 16;
constexpr uint32_t EVENT_DELAY_REQ_UNANSWERED = 17;
constexpr uint32_t EVENT_NEGATIVE_DELAY = 18;

// Timestamp classes the slave needs from the device: Sync receive and Delay_Req transmit.
constexpr uint32_t SLAVE_TIMESTAMPS = 9;
constexpr uint16_t FLAG_TWO_STEP = 0x0200; // octet 6, bit 1
// A message whose bodyLength is below its type's minimum is dropped by CommonChecks before its
// body is parsed.
constexpr uint32_t SYNC_BODY_MIN = 10;
constexpr uint32_t FOLLOW_UP_BODY_MIN = 10;
constexpr uint32_t DELAY_RESP_BODY_MIN = 20;

// What the common checks say for each received message type.
struct Kind_t {
    uint32_t bodyMin;
    // Takes the received and the expected eth numbers as its two %u arguments.
    const char* otherEth;
    // Log level of the length message: Sync logs it at INFO, Follow_Up and Delay_Resp at NOTICE.
    uint32_t lengthLevel;
    const char* length;
    const char* otherMaster;
};

const Kind_t SYNC = {SYNC_BODY_MIN, "[LIBPTP](DEBUG)     --> Received Sync: From another eth_num rcv=%u wait=%u\n",
                     PTP_LOG_LEVEL_INFO, "[LIBPTP](INFO)      --> Received Sync: Incorrect messege length\n",
                     "[LIBPTP](DEBUG)     --> Received Sync: From another master\n"};
const Kind_t FOLLOW_UP = {
    FOLLOW_UP_BODY_MIN, "[LIBPTP](DEBUG)     --> Received Follow_Up: From another eth_num rcv=%u wait=%u\n",
    PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)    --> Received Follow_Up: Incorrect messege length\n",
    "[LIBPTP](DEBUG)     --> Received Follow_Up: Received from another master\n"};
const Kind_t DELAY_RESP = {
    DELAY_RESP_BODY_MIN, "[LIBPTP](DEBUG)     --> Received Delay_Resp: From another eth_num rcv=%u wait=%u\n",
    PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)    --> Received Delay_Resp: Incorrect messege length\n",
    "[LIBPTP](DEBUG)     --> Received Delay_Resp: Received from another master\n"};

// One message type's sequence state and what a repeat or a gap reports (0: no gap report).
struct Sequence_t {
    // These are references into the slave block, so a Sequence_t built on the stack for one
    // message updates the block's own tracker fields.
    uint16_t& last;
    uint8_t& valid;
    uint32_t sameEvent;
    uint32_t gapEvent;
    const char* sameText; // null: not logged
};

// Set by ptp_slave_open and cleared by ptp_slave_close. Every handler dereferences it without a
// null check, so none may run outside that window.
ptp_slave_block_t* gp_slave = nullptr;

// A nonzero forcedMode, set through the holdover and freerun API, suspends measurement: the
// handlers and SendDelayReq return early.
bool Forced()
{
    return gp_origDS->forcedMode != 0;
}

// A message passes only if it arrived on the master's eth number, has at least the type's minimum
// body, and comes from the parent's port identity. The first failing check logs its text and
// returns false, with nothing in the slave block changed.
bool CommonChecks(const ptp_rcv_arg_t* arg, const Kind_t& kind)
{
    if (arg->ethNum != gp_origDS->masterEthNum) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, kind.otherEth, arg->ethNum, gp_origDS->masterEthNum);
        return false;
    }
    if (arg->bodyLength < kind.bodyMin) {
        ptp_log(kind.lengthLevel, "%s", kind.length);
        return false;
    }
    if (ptp_cmp_PortIdentity(&arg->header.sourcePortIdentity, &gp_parentDS->parentPortIdentity) != 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "%s", kind.otherMaster);
        return false;
    }
    return true;
}

// False when the message repeats the last sequenceId and is dropped.
bool SequenceCheck(uint16_t sequenceId, const Sequence_t& s)
{
    // The first message after a reset is accepted whatever its number and only seeds the tracker.
    if (!s.valid) {
        s.valid = 1;
        s.last = sequenceId;
        return true;
    }
    // A repeat is reported and dropped, and last keeps its value.
    if (sequenceId == s.last) {
        if (s.sameText) {
            ptp_log(PTP_LOG_LEVEL_DEBUG, s.sameText, static_cast<unsigned>(sequenceId));
        }
        ptp_callback_execute(s.sameEvent, sequenceId, 0);
        return false;
    }
    // The expected value wraps in uint16_t, so 65535 followed by 0 is not a gap. For example, last
    // 10 and received 13 reports 13 and 12 as a gap, then last becomes 13. A backwards jump also
    // counts as a gap and is accepted.
    const uint16_t expected = static_cast<uint16_t>(s.last + 1);
    if (s.gapEvent != 0 && sequenceId != expected) {
        ptp_callback_execute(s.gapEvent, sequenceId, expected);
    }
    s.last = sequenceId;
    return true;
}

void LogTime(uint32_t level, const char* text, const ptp_calc_t& time)
{
    ptp_log(level, "%s", text);
    ptp_log_counter(level, &time);
}

// correctionField holds nanoseconds scaled by 2^16, so it is converted through the TimeInterval
// form rather than copied as a count.
ptp_calc_t CorrectionOf(int64_t correctionField)
{
    ptp_calc_t c;
    const ptp_TimeInterval_t t = correctionField;
    ptp_calc_conv_from_TimeInterval(&c, &t);
    return c;
}

// Needs the master's origin time t1 and the local receive time t2 of the same Sync. msDiff = t2 -
// (t1 + Sync correction + Follow_Up correction): t1 1000 ns, corrections 5 and 3, and t2 1500 give
// 492. Both valid flags are then cleared, so the next Sync starts a new pair.
void CompleteSyncSample()
{
    ptp_slave_block_t* s = gp_slave;
    if (!s->t2Valid || !s->t1Valid) {
        return;
    }
    ptp_calc_t c;
    ptp_calc_add(&c, &s->t1, &s->syncCorrection);
    ptp_calc_add(&c, &c, &s->followUpCorrection);
    ptp_calc_sub(&s->msDiff, &s->t2, &c);
    s->msReady = 1;
    // The servo receives the corrected t1 together with t2.
    ptp_servo_set_t1_t2(&c, &s->t2);
    s->t2Valid = 0;
    s->t1Valid = 0;
}

// Mean path delay = (msDiff + smDiff) / 2, so 492 and 508 give 500. A negative result is logged
// and reported with its nanoseconds limited to int32, then replaced by zero.
ptp_calc_t PathDelay()
{
    ptp_calc_t delay;
    ptp_calc_add(&delay, &gp_slave->msDiff, &gp_slave->smDiff);
    ptp_calc_div_by_uint32(&delay, &delay, 2);
    if (ptp_calc_is_negative(&delay)) {
        const int32_t ns = ptp_calc_conv_to_int32_limited(&delay);
        ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     Delay isn't a positive number[%d] : use 0 delay\n", ns);
        ptp_callback_execute(EVENT_NEGATIVE_DELAY, static_cast<uint32_t>(ns), 0);
        delay = ptp_calc_t{};
    }
    return delay;
}

// A sample is made only when a fresh msDiff and an smDiff both exist, with offset = msDiff -
// delay, for example 492 - 500 = -8 ns. smDiff stays ready across Syncs, so one Delay_Resp serves
// every following Sync. msReady is always cleared, so each msDiff is used at most once.
void OffsetSample()
{
    ptp_slave_block_t* s = gp_slave;
    if (s->msReady && s->smReady) {
        const ptp_calc_t delay = PathDelay();
        ptp_calc_t offset;
        ptp_calc_sub(&offset, &s->msDiff, &delay);
        ptp_calc_conv_to_TimeInterval(&gp_currentDS->meanPathDelay, &delay);
        ptp_calc_conv_to_TimeInterval(&gp_currentDS->offsetFromMaster, &offset);
        LogTime(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     [Sample Delay] ", delay);
        LogTime(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     [Sample Offset] ", offset);
        // A return of 1 from the servo triggers this reset: buffered timestamps are discarded and
        // the delay half of the exchange restarts.
        if (ptp_servo_set_sample_offset(&offset) == 1) {
            (void)ptp_net_clear_timestamp_buffer();
            // A delay measured before the step, or answering a Delay_Req sent before it, mixes
            // two time scales and would put half the step into the next offset.
            s->smReady = 0;
            s->delayReqPending = 0;
        }
    }
    s->msReady = 0;
}

// Step 5 of a two-step Sync; false when the Sync ends there.
bool TwoStepSync(uint16_t sequenceId)
{
    ptp_slave_block_t* s = gp_slave;
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Sync is two step mode\n");
    // A pair that is still complete here is discarded, and this Sync goes no further.
    if (s->t2Valid && s->t1Valid) {
        s->t2Valid = 0;
        s->t1Valid = 0;
        return false;
    }
    // A t2 waiting alone means the previous Sync's Follow_Up never came. It is reported, and the
    // caller overwrites t2.
    if (s->t2Valid) {
        ptp_callback_execute(EVENT_SYNC_UNFOLLOWED, s->timestampSeq, 0);
    } else if (s->t1Valid) {
        // A t1 waiting alone with this sequenceId is a Follow_Up that arrived before its Sync, and
        // it is kept to pair with this t2. A t1 with any other sequenceId is stale and is
        // discarded.
        if (s->timestampSeq == sequenceId) {
            ptp_callback_execute(EVENT_FOLLOW_UP_EARLY, sequenceId, 0);
        } else {
            ptp_callback_execute(EVENT_FOLLOW_UP_STALE, s->timestampSeq, 0);
            s->t1Valid = 0;
        }
    }
    return true;
}

// The origin time in a one-step Sync body is t1 itself, so t1 is set before t2 and the caller's
// CompleteSyncSample finishes the pair at once.
void OneStepSync(const ptp_rcv_arg_t* arg)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Sync is one step mode\n");
    ptp_Timestamp_t origin;
    ptp_message_get_body_Sync(&origin, arg->body);
    ptp_calc_conv_from_Timestamp(&gp_slave->t1, &origin);
    gp_slave->t1Valid = 1;
    LogTime(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)       --> Emb Sync Timestamp: ", gp_slave->t1);
}

void HandleSync(const ptp_rcv_arg_t* arg)
{
    ptp_slave_block_t* s = gp_slave;
    const uint16_t seq = arg->header.sequenceId;
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Sync\n");
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> sequenceId: %u\n", static_cast<unsigned>(seq));
    if (!CommonChecks(arg, SYNC)) {
        return;
    }
    (void)ptp_set_logSyncInterval(arg->header.logMessageInterval);
    s->syncTwoStep = (arg->header.flagField & FLAG_TWO_STEP) != 0 ? 1 : 0;
    if (Forced()) {
        return;
    }
    const Sequence_t track = {s->lastSyncSeq, s->syncSeqValid, EVENT_SYNC_SAME, EVENT_SYNC_GAP,
                              "[LIBPTP](DEBUG)     --> Received Sync: same sequenceId id=%u\n"};
    if (!SequenceCheck(seq, track)) {
        return;
    }
    // The Sync's own correction is kept in both modes. In two-step mode the Follow_Up's correction
    // is added to it in CompleteSyncSample.
    s->syncCorrection = CorrectionOf(arg->header.correctionField);
    if (s->syncTwoStep) {
        if (!TwoStepSync(seq)) {
            return;
        }
    } else {
        OneStepSync(arg);
    }
    s->t2 = *arg->rcvTime;
    s->t2Valid = 1;
    LogTime(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)       --> Rcv Sync Timestamp: ", s->t2);
    // timestampSeq ties this t2 to the Follow_Up that must carry the same sequenceId.
    s->timestampSeq = seq;
    CompleteSyncSample();
    OffsetSample();
}

// The pairing state before a Follow_Up's time is stored; false when it ends there.
bool PairFollowUp(uint16_t sequenceId)
{
    ptp_slave_block_t* s = gp_slave;
    if (s->t2Valid && s->t1Valid) {
        s->t2Valid = 0;
        s->t1Valid = 0;
        return false;
    }
    // A waiting t2 from a different Sync can no longer be paired, so it is reported and dropped.
    // This Follow_Up's t1 is still stored.
    if (s->t2Valid) {
        if (s->timestampSeq != sequenceId) {
            ptp_callback_execute(EVENT_SYNC_UNFOLLOWED, s->timestampSeq, 0);
            s->t2Valid = 0;
        }
    } else if (s->t1Valid) {
        // An earlier t1 without a t2 is reported stale and is overwritten by this Follow_Up.
        ptp_callback_execute(EVENT_FOLLOW_UP_STALE, s->timestampSeq, 0);
    }
    return true;
}

void HandleFollowUp(const ptp_rcv_arg_t* arg)
{
    ptp_slave_block_t* s = gp_slave;
    const uint16_t seq = arg->header.sequenceId;
    if (Forced()) {
        return;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Follow_Up\n");
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> sequenceId: %u\n", static_cast<unsigned>(seq));
    const Sequence_t track = {s->lastFollowUpSeq, s->followUpSeqValid, EVENT_FOLLOW_UP_SAME, EVENT_FOLLOW_UP_GAP,
                              "[LIBPTP](DEBUG)     --> Received Follow_Up: same sequenceId id=%u\n"};
    // The order of the checks matters. The sequence tracker advances only for Follow_Ups from the
    // right port, eth number and length, and pairing runs only for a non-repeat.
    if (!CommonChecks(arg, FOLLOW_UP) || !SequenceCheck(seq, track) || !PairFollowUp(seq)) {
        return;
    }
    ptp_Timestamp_t precise;
    ptp_message_get_body_Follow_Up(&precise, arg->body);
    ptp_calc_conv_from_Timestamp(&s->t1, &precise);
    s->t1Valid = 1;
    LogTime(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Emb Follow_Up Timestamp: ", s->t1);
    s->timestampSeq = seq;
    s->followUpCorrection = CorrectionOf(arg->header.correctionField);
    CompleteSyncSample();
    OffsetSample();
}

// Steps 1-4 of a Delay_Resp: false when it is not the answer to the pending Delay_Req.
bool MatchDelayResp(const ptp_rcv_arg_t* arg, const ptp_PortIdentity_t& requesting)
{
    ptp_slave_block_t* s = gp_slave;
    const uint16_t seq = arg->header.sequenceId;
    // A Delay_Resp naming another port's identity leaves this slave's Delay_Resp tracker
    // untouched.
    if (ptp_cmp_PortIdentity(&requesting, &gp_portDS->portIdentity) != 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Received Delay_Resp: Received for another slave\n");
        return false;
    }
    (void)ptp_set_logMinDelayReqInterval(arg->header.logMessageInterval);
    // A gap event of 0 and null text mean only repeats are reported, silently to the log, while
    // gaps pass unreported.
    const Sequence_t track = {s->lastDelayRespSeq, s->delayRespSeqValid, EVENT_DELAY_RESP_SAME, 0, nullptr};
    if (!SequenceCheck(seq, track)) {
        return false;
    }
    // An answer with no outstanding request is reported and ignored. The request may never have
    // been sent, may already be answered, or may have been cancelled by a clock step or a later
    // Delay_Req.
    if (!s->delayReqPending) {
        ptp_callback_execute(EVENT_DELAY_RESP_UNASKED, seq, 0);
        return false;
    }
    // Only the most recent Delay_Req counts. An answer to any other request is reported with both
    // sequence numbers.
    if (seq != s->delayReqSeq) {
        ptp_callback_execute(EVENT_DELAY_RESP_OTHER, seq, s->delayReqSeq);
        return false;
    }
    return true;
}

void HandleDelayResp(const ptp_rcv_arg_t* arg)
{
    ptp_slave_block_t* s = gp_slave;
    if (Forced()) {
        return;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Delay_Resp\n");
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> sequenceId: %u\n",
            static_cast<unsigned>(arg->header.sequenceId));
    if (!CommonChecks(arg, DELAY_RESP)) {
        return;
    }
    ptp_Timestamp_t received;
    ptp_PortIdentity_t requesting;
    ptp_message_get_body_Delay_Resp(&received, &requesting, arg->body);
    if (!MatchDelayResp(arg, requesting)) {
        return;
    }
    ptp_calc_t t4;
    ptp_calc_conv_from_Timestamp(&t4, &received);
    LogTime(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)       --> Rcv Delay_Rsp Timestamp: ", t4);
    const ptp_calc_t correction = CorrectionOf(arg->header.correctionField);
    ptp_calc_sub(&t4, &t4, &correction);
    // smDiff = (t4 - correction) - t3: t4 2000, correction 0 and t3 1492 give 508.
    ptp_calc_sub(&s->smDiff, &t4, &s->t3);
    s->smReady = 1;
    // Clearing pending makes a duplicate answer fall into the unasked case.
    s->delayReqPending = 0;
    OffsetSample();
}

// The first four bytes of masterAddress form the IPv4 address, most significant first, and the MAC
// follows: bytes 192, 168, 0, 1 give 0xC0A80001.
ptp_net_addr_t MasterAddress()
{
    const uint8_t* a = gp_origDS->masterAddress;
    ptp_net_addr_t dest{};
    dest.ipAddress = (static_cast<uint32_t>(a[0]) << 24) | (static_cast<uint32_t>(a[1]) << 16) |
                     (static_cast<uint32_t>(a[2]) << 8) | a[3];
    std::memcpy(dest.macAddress, a + 4, sizeof(dest.macAddress));
    return dest;
}

void SendDelayReq()
{
    ptp_slave_block_t* s = gp_slave;
    if (Forced()) {
        return;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Sent message: Delay_Req\n");
    // A request still pending when the next one goes out is reported unanswered. A late answer to
    // it is then rejected for carrying another sequenceId.
    if (s->delayReqPending) {
        ptp_callback_execute(EVENT_DELAY_REQ_UNANSWERED, s->delayReqSeq, 0);
        s->delayReqPending = 0;
    }
    const bool unicast = s->unicastDelayReq != 0;
    ptp_log(PTP_LOG_LEVEL_INFO,
            unicast ? "[LIBPTP](INFO)    Delay_Req use unicast\n" : "[LIBPTP](INFO)    Delay_Req use multicast\n");
    const ptp_net_addr_t master = MasterAddress();
    // The body's origin time is zero. t3 is the transmit time that the send call writes into
    // s->t3.
    uint8_t message[PTP_DELAY_REQ_LENGTH];
    const ptp_Timestamp_t zero{};
    const uint32_t length = ptp_message_create_Delay_Req(message, &zero, unicast);
    // The send call returns in carried the sequenceId it put on the wire, and the matching
    // Delay_Resp is checked against that value.
    uint16_t carried = 0;
    const int ret = ptp_net_snd_event_message(message, length, &s->t3, unicast ? &master : nullptr,
                                              gp_origDS->masterEthNum, &carried);
    // After a failed send nothing is pending, so any Delay_Resp before the next successful send is
    // treated as unasked.
    if (ret != 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Sent Delay_Req : Can't send message: ret=%d\n", ret);
        return;
    }
    s->delayReqPending = 1;
    LogTime(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)       --> Snd Delay_Req Timestamp: ", s->t3);
    s->delayReqSeq = carried;
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Sent Delay_Req : sequenceId: %u\n",
            static_cast<unsigned>(carried));
}

// Runs a handler between the debug line's edges.
void Traced(void (*work)(const ptp_rcv_arg_t*), const ptp_rcv_arg_t* arg)
{
    // GPIO 0 stays high while the handler runs, so its run time shows on that line.
    ptp_debug_set_gpio_0(1);
    work(arg);
    ptp_debug_set_gpio_0(0);
}

} // namespace

// Only stores the block; the block is cleared on entering SLAVE, not here.
int ptp_slave_open(ptp_slave_block_t* block)
{
    gp_slave = block;
    set_timer_delayReqInterval();
    return 0;
}

void ptp_slave_close()
{
    gp_slave = nullptr;
}

int ptp_slave_rcv_Sync(const ptp_rcv_arg_t* arg)
{
    Traced(HandleSync, arg);
    return 0;
}

int ptp_slave_rcv_Follow_Up(const ptp_rcv_arg_t* arg)
{
    Traced(HandleFollowUp, arg);
    return 0;
}

int ptp_slave_rcv_Delay_Resp(const ptp_rcv_arg_t* arg)
{
    Traced(HandleDelayResp, arg);
    return 0;
}

void ptp_slave_cycle_send_Delay_Req()
{
    ptp_debug_set_gpio_0(1);
    SendDelayReq();
    ptp_debug_set_gpio_0(0);
}

void ptp_slave_change_portState(uint8_t oldState, uint8_t newState)
{
    // Timestamps are turned off only on leaving SLAVE, not on a transition between two other
    // states.
    if (oldState == PTP_STATE_SLAVE && newState != PTP_STATE_SLAVE) {
        (void)ptp_dev_disable_timestamp(SLAVE_TIMESTAMPS);
    }
    if (newState != PTP_STATE_SLAVE) {
        return;
    }
    const uint8_t unicast = gp_slave->unicastDelayReq;
    // Zeroing clears every pairing flag and sequence tracker, so the first message of each type
    // afterwards is accepted unchecked. Only unicastDelayReq survives.
    std::memset(gp_slave, 0, sizeof(*gp_slave));
    gp_slave->unicastDelayReq = unicast;
    (void)ptp_dev_enable_timestamp(SLAVE_TIMESTAMPS);
}

void ptp_slave_set_unicast_delay_req(uint8_t enable)
{
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     ptp_slave_set_unicast_delay_req() enable=%d\n", enable);
    // Any nonzero value selects unicast, and it takes effect at the next Delay_Req.
    gp_slave->unicastDelayReq = enable;
}

uint8_t ptp_slave_get_unicast_delay_req()
{
    return gp_slave->unicastDelayReq;
}

uint8_t ptp_slave_curr_sync_is_two_step()
{
    return gp_slave->syncTwoStep;
}
