#pragma once
// The master side: Sync and Follow_Up while MASTER, answers to Delay_Req. Main loop, under the
// application semaphore. This file holds the module's open and close and the entry
// points the dispatch and the timers call; the protocol work is filled in by the module's own work.
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include <cstdint>

// Times the Sync timer; 0. The master keeps no block of its own in the context.
int ptp_master_open();
void ptp_master_close();
int ptp_master_rcv_Delay_Req(const ptp_rcv_arg_t* arg);
void ptp_master_cycle_send_Sync();
void ptp_master_change_portState(uint8_t oldState, uint8_t newState);
