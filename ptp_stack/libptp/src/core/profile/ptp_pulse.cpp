#include "ptp_stack/libptp/src/core/ptp_pulse.h"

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

void ptp_pulse_cycle_retry_align_pulse()
{
}
