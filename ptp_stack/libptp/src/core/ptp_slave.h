#pragma once
// The slave side: Sync, Follow_Up and Delay_Resp reception and Delay_Req sending while SLAVE.
// Main loop, under the application semaphore. This file holds the module's block, its open and
// close and the entry points the dispatch and the timers call; the protocol work is filled in
// by the module's own work.
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include <cstdint>

struct ptp_slave_block_t {
    uint8_t reserved;
};

// Times the Delay_Req timer; 0.
int ptp_slave_open(ptp_slave_block_t* block);
void ptp_slave_close();
int ptp_slave_rcv_Sync(const ptp_rcv_arg_t* arg);
int ptp_slave_rcv_Follow_Up(const ptp_rcv_arg_t* arg);
int ptp_slave_rcv_Delay_Resp(const ptp_rcv_arg_t* arg);
void ptp_slave_cycle_send_Delay_Req();
void ptp_slave_change_portState(uint8_t oldState, uint8_t newState);
