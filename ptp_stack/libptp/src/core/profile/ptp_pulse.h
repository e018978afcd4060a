#pragma once
// Pulse alignment: starts the device's pulse generators on boundaries of the PTP time once the
// clock is good, and releases them when it is not. Main loop, under the application semaphore;
// the stack interface's setters take the same semaphore. The block lives in the stack context
// between ptp_pulse_open and ptp_pulse_close (gp_pulse); every call does nothing without it.
//
// How the servo and the best-master side use it: call ptp_pulse_exec_lock when the servo reaches
// LOCKED and when the port enters MASTER; call ptp_pulse_exec_unlock when the servo resets to
// UNLOCKED and when the port leaves MASTER. Both are safe to call in any state: a lock while
// ALIGNED and an unlock while IDLE do nothing. A lock first aligns the profile's video and
// audio channels (ptp_profile_exec_pulse_lock), then the frequency channels set here; when the
// profile could not place its pulses the state stays PENDING and the next lock tries again.
// Entering ALIGNED sets the device's lock status and queues event 5 with 1; leaving it clears
// the status and queues event 5 with 0.
#include <cstdint>

constexpr uint32_t PTP_PULSE_CH_NUM = 16;
// The alignment passes drive channels 0-14; the last one is accepted and never driven.
constexpr uint32_t PTP_PULSE_CH_DRIVEN = 15;
constexpr int PTP_PULSE_ERR_PARAM = -5;

enum ptp_pulse_state_e : uint32_t {
    PTP_PULSE_STATE_IDLE = 0,
    PTP_PULSE_STATE_PENDING = 1,
    PTP_PULSE_STATE_ALIGNED = 2,
};

struct ptp_pulse_channel_t {
    uint32_t frequency; // pulses per 10^8 clock ticks; 0 unused
    uint8_t aligned;
};

struct ptp_pulse_block_t {
    uint32_t state;
    ptp_pulse_channel_t channel[PTP_PULSE_CH_NUM];
};

extern ptp_pulse_block_t* gp_pulse;

// Stores the block (zero-filled by the context: IDLE, no channels); 0.
int ptp_pulse_open(ptp_pulse_block_t* block);
void ptp_pulse_close();
// 0, or -5 for a channel above 15 (nothing changed). Clears the channel's alignment.
int ptp_pulse_set_freq(uint32_t frequency, uint32_t channel);
void ptp_pulse_exec_lock();
void ptp_pulse_exec_unlock();
// Cycle timer 5: retries a PENDING lock; in any other state switches the timer off.
void ptp_pulse_cycle_retry_align_pulse();
