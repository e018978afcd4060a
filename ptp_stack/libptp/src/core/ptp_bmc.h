#pragma once
// Best master clock: Announce reception, the foreign-master table, the state decision, every
// port-state change and the data-set loads that go with it, Announce sending while MASTER and
// the master list. Main loop, under the application semaphore; the master callback runs there
// too. A failed open (-7, no master list) leaves nothing held.
#include "ptp_stack/libptp/src/core/ptp_bmc_mlist.h"
#include "ptp_stack/libptp/src/core/ptp_bmc_table.h"
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include <cstdint>

constexpr int PTP_BMC_ERR_MEMORY = -7;

struct ptp_bmc_block_t {
    ptp_foreign_table_t foreignMasterDS;
    uint8_t timeoutSeen;
};

// What the host learns of the current master; everything after portState is zero unless SLAVE.
struct ptp_master_info_t {
    uint8_t portState;
    uint32_t masterEthNum;
    ptp_PortIdentity_t parentPortIdentity;
    uint8_t twoStepFlag;
    uint8_t timeSource;
    uint16_t stepsRemoved;
    ptp_ClockIdentity_t grandmasterIdentity;
    uint8_t grandmasterPriority1;
    uint8_t grandmasterPriority2;
    int32_t clockClass;
    uint8_t clockAccuracy;
    uint16_t offsetScaledLogVariance;
};

// Allocates the master list (-7 without memory), times the Announce, window and receipt timers
// and sets the device filters; 0.
int ptp_bmc_open(ptp_bmc_block_t* block);
void ptp_bmc_close();

int ptp_bmc_rcv_Announce(const ptp_rcv_arg_t* arg);
void ptp_bmc_cycle_send_Announce();
void ptp_bmc_cycle_foreign_master_window();
void ptp_bmc_cycle_announce_receipt_timeout();
void ptp_bmc_cycle_foreign_master_list_check();

// The one place the port state changes: nothing when newState is the current state.
// recordIndex names the foreign-master record a PASSIVE or SLAVE port follows.
void update_DS_for_master(uint8_t newState, uint32_t recordIndex);
// Loads the data sets from a foreign-master record; unless quiet, queues events 1-4 for what
// changed.
void update_DS_for_slave(uint32_t recordIndex, bool quiet);

void ptp_bmc_get_master_info(ptp_master_info_t* info);
// The open block (nullptr when closed), for tests and dumps.
const ptp_bmc_block_t* ptp_bmc_block();
// Level 7: the foreign-master table.
void ptp_bmc_dbg_print_foreignMasterDS();
