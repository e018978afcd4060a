#pragma once
// Best master clock: Announce reception, the foreign-master table, the state decision and
// every port-state change. Main loop, under the application semaphore. This file holds the
// module's block, its open and close, and the port-state change; Announce handling and the
// decision are filled in by the module's own work.
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include <cstdint>

struct ptp_bmc_block_t {
    uint32_t recordCount;
    uint8_t timeoutSeen;
};

// Times the Announce, window and receipt timers and sets the device filters; 0.
int ptp_bmc_open(ptp_bmc_block_t* block);
void ptp_bmc_close();

int ptp_bmc_rcv_Announce(const ptp_rcv_arg_t* arg);
void ptp_bmc_cycle_send_Announce();
void ptp_bmc_cycle_foreign_master_window();
void ptp_bmc_cycle_announce_receipt_timeout();
void ptp_bmc_cycle_foreign_master_list_check();

// The one place the port state changes: nothing when newState is the current state.
void update_DS_for_master(uint8_t newState, uint32_t recordIndex);
