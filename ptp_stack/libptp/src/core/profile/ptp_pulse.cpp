#include "ptp_stack/libptp/src/core/profile/ptp_pulse.h"

ptp_pulse_block_t* gp_pulse = nullptr;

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
}

void ptp_pulse_exec_unlock()
{
}

void ptp_pulse_cycle_retry_align_pulse()
{
}
