#pragma once
// Pulse alignment of the media channels to the PTP time. Main loop, under the application
// semaphore. This file holds the block pointer (gp_pulse), its open and close and the retry
// timer's function; the alignment is filled in by its own work.
#include <cstdint>

struct ptp_pulse_block_t {
    uint32_t state;
};

extern ptp_pulse_block_t* gp_pulse;

int ptp_pulse_open(ptp_pulse_block_t* block);
void ptp_pulse_close();
void ptp_pulse_cycle_retry_align_pulse();
