/*
 * Adapts the PTP stack's device calls to brantel_ll_api: epoch and RTP timer work goes to its
 * ptp_api_class, and timestamp FIFO work goes to porvane[0] whatever port number is passed.
 * ptp_dev_novu_open must run first: it silences the timer driver, opens the receive queue and
 * starts the epoch counter at zero, 10 ns per cycle at 100 MHz, unlocked. Transmit timestamps are
 * polled from their FIFO with short sleeps, while receive timestamps are drained into
 * rcv_tod_queue and looked up there. Frequency corrections arrive as coefficients in which 2^50
 * stands for 100 MHz, and each is followed by a slew of both RTP timers.
 */
#include "ptp_stack/src/arch/ptp_dev_novu.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/src/arch/brantel_ll_api.h"
#include "ptp_stack/src/arch/rcv_tod_queue.h"

#include <atomic>
#include <ctime>

namespace {

// 10 ns per cycle at 100 MHz adds up to exactly one second per 10^8 cycles.
constexpr int EPOCH_INCREMENT_NS = 10;
constexpr double EPOCH_FREQUENCY_HZ = 100000000.0;
constexpr double COEF_UNITY = 1125899906842624.0; // 2^50: the epoch clock at 100 MHz
// adjust_all_timer_offsets aligns an offset beyond 100 us hard instead of slewing it.
constexpr int TIMER_SLEW_LIMIT_NS = 100000;
// With the 1 ms pause after each miss, a transmit timestamp is waited for about 10 ms.
constexpr int SND_TOD_ATTEMPTS = 10;
constexpr long SND_TOD_RETRY_NS = 1000000;
// INT32_MAX, the largest second count that fits the driver's signed step.
constexpr int64_t EPOCH_STEP_LIMIT_S = 2147483647;
// Reads that empty the receive FIFO: its depth and a margin; a failing read stops earlier.
constexpr int RCV_FIFO_CLEAR_READS = 64;

struct Entry_t {
    uint32_t identity[3];
    uint16_t sequenceId;
    uint8_t messageType;
    uint32_t seconds;
    uint32_t nanoseconds;
};

// The default pulse generator hook: it does nothing and reports success.
int DefaultPulseGen(uint32_t, const ptp_calc_t*, uint32_t, uint32_t)
{
    return 0;
}

// Atomic, so the hook can be swapped while another thread calls ptp_dev_set_pulse_gen.
std::atomic<ptp_dev_pulse_gen_fnc_t> g_PulseGen{DefaultPulseGen};

porvane_api_class& Porvane()
{
    // Every FIFO access goes to this first instance; ethNum selects nothing.
    return brantel_ll_api.porvane[0];
}

void TimeOf(ptp_calc_t* time, uint32_t seconds, uint32_t nanoseconds)
{
    const ptp_Timestamp_t ts = {seconds, static_cast<int32_t>(nanoseconds)};
    ptp_calc_conv_from_Timestamp(time, &ts);
}

// The identity's upper 64 bits are the clock identity, its lower 16 the port number; the
// driver gives the 80 bits least significant word first.
ptp_PortIdentity_t IdentityOf(const uint32_t identity[3])
{
    ptp_PortIdentity_t id;
    // Only the low 16 bits of identity[2] survive the shift; identity[0] = 0xAABBCCDD gives port
    // 0xCCDD and clock identity bits ending 0xAABB.
    id.clockIdentity =
        (static_cast<uint64_t>(identity[2]) << 48) | (static_cast<uint64_t>(identity[1]) << 16) | (identity[0] >> 16);
    id.portNumber = static_cast<uint16_t>(identity[0]);
    return id;
}

int ReadTx(Entry_t& e)
{
    return Porvane().get_PTP_Tx(e.identity, &e.sequenceId, &e.messageType, &e.seconds, &e.nanoseconds);
}

int ReadRx(Entry_t& e)
{
    return Porvane().get_PTP_Rx(e.identity, &e.sequenceId, &e.messageType, &e.seconds, &e.nanoseconds);
}

// One transmit FIFO read; true when it gave an entry of the expected type.
bool TryTx(uint32_t attempt, uint8_t messageType, uint16_t sequenceId, Entry_t& e)
{
    // A negative return marks an overflow: it is logged and the read is tried once more, while
    // zero means the FIFO is empty.
    int rc = ReadTx(e);
    if (rc < 0) {
        ptp_log(PTP_LOG_LEVEL_INFO, "[LIBPTP](INFO)    porvane[%u].get_PTP_Tx()[i=%u] overflow! reset\n", 0U, attempt);
        rc = ReadTx(e);
    }
    if (rc == 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   porvane[%u].get_PTP_Tx()[i=%u] empty\n", 0U, attempt);
        return false;
    }
    if (rc < 0) {
        return false;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG,
            "[LIBPTP](DEBUG)   porvane[%u].get_PTP_Tx()[i=%d]: ret=%d sport=0x%x:0x%x:0x%x seqid=%u msg_type=%u "
            "sec=%u nsec=%u\n",
            0U, static_cast<int>(attempt), rc, e.identity[2], e.identity[1], e.identity[0], e.sequenceId, e.messageType,
            e.seconds, e.nanoseconds);
    // A sequence mismatch is only logged; the message type alone decides whether an entry is
    // accepted.
    if (e.sequenceId != sequenceId) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Seq ID appears error!\n");
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Real Seq ID is %d.\n", e.sequenceId);
    if (e.messageType != messageType) {
        return false;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Appropriate tx_timestamp\n");
    return true;
}

void SleepRetry()
{
    struct timespec pause = {0, SND_TOD_RETRY_NS};
    (void)nanosleep(&pause, nullptr);
}

// Moves every entry of the receive FIFO into the queue.
void DrainRx()
{
    uint32_t status = 0;
    const int count = Porvane().get_PTP_Status_Rx(&status);
    Entry_t e = {};
    if (count < 0) {
        // On overflow one entry is read and discarded, and nothing is queued.
        ptp_log(PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)  get_PTP_Rx() overflow: porvane[%u] fifo=%d\n", 0U, count);
        (void)ReadRx(e);
        return;
    }
    if (count == 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   get_PTP_Rx() empty: porvane[%u]\n", 0U);
        return;
    }
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   get_PTP_Rx() find data: porvane[%u] fifo=%d\n", 0U, count);
    for (int i = 0; i < count; ++i) {
        const int rc = ReadRx(e);
        // Stops at the first failing or empty read; entries already queued stay there.
        if (rc <= 0) {
            PTP_LOG_ERR("get_PTP_Rx() return err: porvane[%u] ret=%d\n", 0U, rc);
            return;
        }
        const ptp_PortIdentity_t source = IdentityOf(e.identity);
        ptp_calc_t time;
        TimeOf(&time, e.seconds, e.nanoseconds);
        // A refused entry is lost, but the loop goes on.
        if (!rcv_tod_queue_set(&time, &source, e.messageType, e.sequenceId, 0)) {
            PTP_LOG_ERR("rcv_tod_queue_set() error\n");
        }
    }
}

int64_t LimitedSeconds(int64_t seconds)
{
    if (seconds > EPOCH_STEP_LIMIT_S) {
        return EPOCH_STEP_LIMIT_S;
    }
    // Symmetric, so that the negated step of ptp_dev_sub_epoch cannot wrap.
    return seconds < -EPOCH_STEP_LIMIT_S ? -EPOCH_STEP_LIMIT_S : seconds;
}

// Both fields are negated, so subtracting 1.5 s sends -1 s and -500000000 ns.
int StepEpoch(const ptp_calc_t* time, bool negate)
{
    ptp_Timestamp_t ts;
    ptp_calc_conv_to_Timestamp(&ts, time);
    int32_t seconds = static_cast<int32_t>(LimitedSeconds(ts.secondsField));
    int32_t nanoseconds = ts.nanosecondsField;
    if (negate) {
        seconds = -seconds;
        nanoseconds = -nanoseconds;
    }
    return brantel_ll_api.ptp.add_sub_epoch_time(seconds, nanoseconds) != 0 ? PTP_DEV_ERR_DEVICE : 0;
}

} // namespace

int ptp_dev_novu_open()
{
    // Set first, so the configuration calls below print no INFO or WARNING lines.
    brantel_ll_api.ptp.set_verbose(false);
    // A queue failure returns before any register is written.
    if (!rcv_tod_queue_open()) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   rcv_tod_queue_open() error\n");
        return PTP_DEV_ERR_DEVICE;
    }
    ptp_api_class& ptp = brantel_ll_api.ptp;
    (void)ptp.set_epoch_timer_increment(EPOCH_INCREMENT_NS);
    (void)ptp.set_epoch_time(0, 0, false);
    double actual = 0.0;
    double error = 0.0;
    (void)ptp.set_epoch_timer_freq(EPOCH_FREQUENCY_HZ, &actual, &error);
    // Starts unlocked; a later lock stage 1 retunes and aligns the RTP timers.
    ptp.set_lock_status(0);
    (void)Porvane().enable_PTP_Capture_Tx(true);
    (void)Porvane().enable_PTP_Capture_Rx(true);
    return 0;
}

int ptp_dev_novu_close()
{
    rcv_tod_queue_close();
    return 0;
}

int ptp_dev_start()
{
    return 0;
}

int ptp_dev_stop()
{
    return 0;
}

int ptp_dev_novu_get_snd_tod(ptp_calc_t* time, uint8_t messageType, uint16_t sequenceId, uint32_t ethNum,
                             uint16_t* hwSequenceId)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   ptp_dev_novu_get_snd_tod() START msgtype=%d seqid=%d eth_num=%u\n",
            messageType, sequenceId, ethNum);
    // Only the range is checked; the read still uses porvane[0].
    if (ethNum >= PORVANE_NUM) {
        PTP_LOG_ERR("eth_num is too big. eth_num=%u PORVANE_NUM=%u\n", ethNum, PORVANE_NUM);
        return PTP_DEV_ERR_DEVICE;
    }
    Entry_t e = {};
    for (uint32_t attempt = 0; attempt < SND_TOD_ATTEMPTS; ++attempt) {
        // hwSequenceId receives the FIFO's own sequence id, which may differ from the requested
        // one.
        if (TryTx(attempt, messageType, sequenceId, e)) {
            TimeOf(time, e.seconds, e.nanoseconds);
            *hwSequenceId = e.sequenceId;
            return 0;
        }
        SleepRetry();
    }
    return PTP_DEV_ERR_NO_TIMESTAMP;
}

int ptp_dev_novu_get_rcv_tod(ptp_calc_t* time, const ptp_PortIdentity_t* source, uint8_t messageType,
                             uint16_t sequenceId, uint32_t ethNum)
{
    // Each lookup first moves all waiting receive timestamps into the queue.
    DrainRx();
    return rcv_tod_queue_get(time, source, messageType, sequenceId, ethNum) ? 0 : PTP_DEV_ERR_NO_TIMESTAMP;
}

int ptp_dev_novu_clear_rcv_tod_buffer()
{
    Entry_t e = {};
    // The bound keeps a FIFO that never reports empty from holding the caller.
    for (int i = 0; i < RCV_FIFO_CLEAR_READS && ReadRx(e) > 0; ++i) {
    }
    rcv_tod_queue_clear();
    return 0;
}

int ptp_dev_enable_timestamp(uint32_t state)
{
    (void)state;
    // The state is ignored; enabling only discards stale receive timestamps.
    return ptp_dev_novu_clear_rcv_tod_buffer();
}

int ptp_dev_disable_timestamp(uint32_t state)
{
    (void)state;
    return 0;
}

int ptp_dev_novu_set_lock_stage(uint32_t stage)
{
    // Only the low byte counts: stage 0x101 sets lock status 1, which retunes both RTP timers and
    // aligns them hard.
    brantel_ll_api.ptp.set_lock_status(stage & 0xFF);
    return 0;
}

int ptp_dev_set_lock_status(uint32_t status)
{
    (void)status;
    return 0;
}

int ptp_dev_set_coef(uint64_t coefficient, uint64_t* applied)
{
    // Coefficient 2^50 gives 100 MHz and 2^50 + 2^30 gives about 100.0000954 MHz; applied is the
    // achieved M/N rate converted back and truncated.
    const double frequency = static_cast<double>(coefficient) * EPOCH_FREQUENCY_HZ / COEF_UNITY;
    double actual = 0.0;
    double error = 0.0;
    if (brantel_ll_api.ptp.set_epoch_timer_freq(frequency, &actual, &error) != 0) {
        return PTP_DEV_ERR_DEVICE;
    }
    (void)brantel_ll_api.ptp.adjust_all_timer_offsets(TIMER_SLEW_LIMIT_NS, 0);
    *applied = static_cast<uint64_t>(actual * COEF_UNITY / EPOCH_FREQUENCY_HZ);
    return 0;
}

int ptp_dev_add_epoch(const ptp_calc_t* time)
{
    return StepEpoch(time, false);
}

int ptp_dev_sub_epoch(const ptp_calc_t* time)
{
    return StepEpoch(time, true);
}

int ptp_dev_set_epoch(const ptp_calc_t* time)
{
    ptp_Timestamp_t ts;
    ptp_calc_conv_to_Timestamp(&ts, time);
    // Only the low 32 bits of the seconds are kept.
    const uint32_t seconds = static_cast<uint32_t>(ts.secondsField);
    const uint32_t nanoseconds = static_cast<uint32_t>(ts.nanosecondsField);
    return brantel_ll_api.ptp.set_epoch_time(seconds, nanoseconds, false) != 0 ? PTP_DEV_ERR_DEVICE : 0;
}

int ptp_dev_get_epoch(ptp_calc_t* time)
{
    (void)time;
    return PTP_DEV_ERR_UNSUPPORTED;
}

int ptp_dev_set_pulse_gen(uint32_t channel, const ptp_calc_t* startTime, uint32_t m, uint32_t n)
{
    return g_PulseGen.load()(channel, startTime, m, n);
}

void ptp_dev_set_pulse_gen_hook(ptp_dev_pulse_gen_fnc_t hook)
{
    // A null hook restores the default.
    g_PulseGen.store(hook ? hook : DefaultPulseGen);
}

// Like the other filter calls below, this ignores its arguments and reports success.
int ptp_dev_filter_alt_master_flag(uint8_t enable)
{
    (void)enable;
    return 0;
}

int ptp_dev_filter_domainNumber(uint8_t enable, uint8_t domainNumber)
{
    (void)enable;
    (void)domainNumber;
    return 0;
}

int ptp_dev_filter_master_ip_addr(uint8_t enable, uint32_t address)
{
    (void)enable;
    (void)address;
    return 0;
}

int ptp_dev_filter_own_portIdentity_for_dreq(uint8_t enable, const ptp_PortIdentity_t* identity)
{
    (void)enable;
    (void)identity;
    return 0;
}
