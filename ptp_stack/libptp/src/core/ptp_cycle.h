#pragma once
// The stack's eight cycle timers. The operating-system port's 8 ms timer thread only counts
// time (ptp_cycle_callback, under "sem_timer"); the main loop runs the periodic functions of
// expired timers (ptp_cycle_handler) and starts and stops timers as the port state changes.
// Timer records are touched under "sem_timer"; the periodic functions are called without it,
// on the main loop. The block lives in the stack context between ptp_cycle_open and
// ptp_cycle_close; every operation does nothing without it.
#include <cstdint>

enum ptp_timer_e : uint32_t {
    PTP_TIMER_SEND_ANNOUNCE = 0,
    PTP_TIMER_SEND_SYNC = 1,
    PTP_TIMER_SEND_DELAY_REQ = 2,
    PTP_TIMER_FOREIGN_MASTER_WINDOW = 3,
    PTP_TIMER_ANNOUNCE_RECEIPT_TIMEOUT = 4,
    PTP_TIMER_RETRY_ALIGN_PULSE = 5,
    PTP_TIMER_SEND_SM_TLV = 6,
    PTP_TIMER_FOREIGN_MASTER_LIST_CHECK = 7,
    PTP_TIMER_NUM = 8,
};

struct ptp_cycle_timer_t {
    uint8_t running;
    uint8_t expired;
    uint32_t intervalMs;
    uint32_t elapsedMs;
};

struct ptp_cycle_block_t {
    uint8_t enable[PTP_TIMER_NUM];
    ptp_cycle_timer_t timer[PTP_TIMER_NUM];
};

// Loads the table's enable flags and intervals into the block; 0.
int ptp_cycle_open(ptp_cycle_block_t* block);
void ptp_cycle_close();

// Timer thread: adds elapsedMs to every running timer and wakes the main loop when one expired.
void ptp_cycle_callback(uint8_t elapsedMs);
// Main loop: calls the functions of expired timers, 0 to 7.
void ptp_cycle_handler();

void ptp_cycle_timer_enable(uint32_t timer);
void ptp_cycle_timer_disable(uint32_t timer);
void ptp_cycle_timer_restart(uint32_t timer);
void ptp_cycle_set_interval_ms(uint32_t timer, uint32_t intervalMs);
// Stops the enabled timers whose states hold the old state but not the new, starts the reverse.
void ptp_cycle_change_portState(uint8_t oldState, uint8_t newState);

// The block in use, null outside OPEN..CLOSE (for tests and dumps).
const ptp_cycle_block_t* ptp_cycle_block();
// Test only: called with the timer's number just before each periodic function; nullptr removes it.
typedef void (*ptp_cycle_call_hook_t)(uint32_t timer);
void ptp_cycle_set_call_hook(ptp_cycle_call_hook_t hook);
