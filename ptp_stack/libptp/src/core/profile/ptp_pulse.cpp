#include "ptp_stack/libptp/src/core/profile/ptp_pulse.h"

#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"

ptp_pulse_block_t* gp_pulse = nullptr;

namespace {

constexpr uint32_t NS_PER_S = 1000000000;
// The frequency channels count their pulses per 10^8 ticks of the 100 MHz clock.
constexpr uint32_t PULSE_DIVIDER = 100000000;
constexpr int DEV_START_TOO_CLOSE = -13;
constexpr uint32_t EVENT_PULSE_ALIGNMENT = 5;

// The first whole second after the device time; a time that cannot be read counts as 0.
ptp_calc_t NextWholeSecond()
{
    ptp_calc_t now{};
    if (ptp_dev_get_epoch(&now) != 0) {
        now = {};
    }
    ptp_calc_t seconds{};
    ptp_calc_div_by_uint32(&seconds, &now, NS_PER_S);
    ptp_calc_add_uint32(&seconds, &seconds, 1);
    ptp_calc_mul_by_uint32(&seconds, &seconds, NS_PER_S);
    return seconds;
}

// Step 2 of the lock: the frequency channels from the next whole second. A refused start time
// moves the start one second further once per pass; false when that is refused as well.
bool AlignFrequencyChannels()
{
    ptp_calc_t start = NextWholeSecond();
    bool moved = false;
    for (uint32_t channel = 0; channel < PTP_PULSE_CH_DRIVEN; ++channel) {
        ptp_pulse_channel_t& ch = gp_pulse->channel[channel];
        if (ch.frequency == 0 || ch.aligned) {
            continue;
        }
        int ret = ptp_dev_set_pulse_gen(channel, &start, ch.frequency, PULSE_DIVIDER);
        if (ret == DEV_START_TOO_CLOSE) {
            if (moved) {
                return false;
            }
            moved = true;
            ptp_calc_add_uint32(&start, &start, NS_PER_S);
            ret = ptp_dev_set_pulse_gen(channel, &start, ch.frequency, PULSE_DIVIDER);
            if (ret == DEV_START_TOO_CLOSE) {
                return false;
            }
        }
        if (ret != 0) {
            PTP_LOG_ERR_AT("ptp_pulse_exec_lock", __LINE__, "ptp_set_pulse_gen() error : ch_num=%u m=%u n=%u ret=%d",
                           channel, ch.frequency, PULSE_DIVIDER, ret);
        }
        ch.aligned = 1;
    }
    return true;
}

} // namespace

int ptp_pulse_open(ptp_pulse_block_t* block)
{
    gp_pulse = block;
    return 0;
}

void ptp_pulse_close()
{
    gp_pulse = nullptr;
}

int ptp_pulse_set_freq(uint32_t frequency, uint32_t channel)
{
    if (!gp_pulse || channel >= PTP_PULSE_CH_NUM) {
        return PTP_PULSE_ERR_PARAM;
    }
    gp_pulse->channel[channel] = {frequency, 0};
    return 0;
}

void ptp_pulse_exec_lock()
{
    if (!gp_pulse || gp_pulse->state == PTP_PULSE_STATE_ALIGNED) {
        return;
    }
    const bool profileDone = ptp_profile_exec_pulse_lock();
    const bool frequencyDone = AlignFrequencyChannels();
    ptp_cycle_timer_disable(PTP_TIMER_RETRY_ALIGN_PULSE);
    if (!profileDone || !frequencyDone) {
        gp_pulse->state = PTP_PULSE_STATE_PENDING;
        return;
    }
    (void)ptp_dev_set_lock_status(1);
    ptp_callback_execute(EVENT_PULSE_ALIGNMENT, 1, 0);
    gp_pulse->state = PTP_PULSE_STATE_ALIGNED;
}

void ptp_pulse_exec_unlock()
{
    if (!gp_pulse || gp_pulse->state == PTP_PULSE_STATE_IDLE) {
        return;
    }
    for (uint32_t channel = 0; channel < PTP_PULSE_CH_DRIVEN; ++channel) {
        gp_pulse->channel[channel].aligned = 0;
    }
    ptp_profile_exec_pulse_unlock();
    if (gp_pulse->state == PTP_PULSE_STATE_ALIGNED) {
        // Only the retry timer belongs to the alignment; the master-list check (timer 7) keeps
        // running, or masters that went away would never leave the list.
        (void)ptp_dev_set_lock_status(0);
        ptp_callback_execute(EVENT_PULSE_ALIGNMENT, 0, 0);
    }
    ptp_cycle_timer_disable(PTP_TIMER_RETRY_ALIGN_PULSE);
    gp_pulse->state = PTP_PULSE_STATE_IDLE;
}

void ptp_pulse_cycle_retry_align_pulse()
{
    if (!gp_pulse) {
        return;
    }
    if (gp_pulse->state == PTP_PULSE_STATE_PENDING) {
        ptp_pulse_exec_lock();
    } else {
        ptp_cycle_timer_disable(PTP_TIMER_RETRY_ALIGN_PULSE);
    }
}
