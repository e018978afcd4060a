#pragma once
// The master side: a two-step Sync and Follow_Up every Sync interval while MASTER, and a
// Delay_Resp for every Delay_Req that carries its receive time. Main loop, under the
// application semaphore. A send that fails is logged and left; a Sync that could not be sent
// leaves its sequence id to the next one.
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include <cstdint>

// Times the Sync timer; 0. The master keeps no block of its own in the context.
int ptp_master_open();
void ptp_master_close();
// 0 always; a request without a receive time or with a short body is not answered.
int ptp_master_rcv_Delay_Req(const ptp_rcv_arg_t* arg);
void ptp_master_cycle_send_Sync();
// Switches the device's transmit timestamps on when MASTER is entered and off when it is left.
void ptp_master_change_portState(uint8_t oldState, uint8_t newState);
