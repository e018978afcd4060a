#pragma once
// The master record the best-master module keeps for every master it hears, and the pure rules
// that order records and pick the port state from the best one. compare_dataset and the
// record predicates are pure; decide_port_state and ptp_bmc_own_record read the default and
// port data sets (main loop, under the application semaphore).
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

struct ptp_master_record_t {
    ptp_PortIdentity_t sourcePortIdentity;
    uint32_t eth_num;
    uint8_t srcAddress[10]; // IPv4 address (first byte first), then the MAC
    ptp_Announce_t announce;
    uint16_t flagField;
    uint8_t domainNumber; // master list only
    uint32_t announceCount;
    uint32_t lastCheckCount; // master list only
    uint8_t qualified;       // foreign-master table only
    uint8_t selected;
};

enum ptp_bmc_compare_e : int {
    PTP_BMC_A_BETTER = 0,
    PTP_BMC_B_BETTER = 1,
    PTP_BMC_SAME = 3,
};

// Record a against the Announce data b sent by bSender over bEthNum: 1 when b is better,
// 0 when a is, 3 when nothing tells them apart.
int compare_dataset(const ptp_master_record_t* a, const ptp_PortIdentity_t* bSender, uint32_t bEthNum,
                    const ptp_Announce_t* b);
// a against the record b.
int compare_record(const ptp_master_record_t* a, const ptp_master_record_t* b);

// The own clock as a record: default data set as grandmaster, port identity as sender, eth_num 0.
void ptp_bmc_own_record(ptp_master_record_t* own);

// The state for the best qualified record, or for none (nullptr).
uint8_t decide_port_state(const ptp_master_record_t* best);

bool ptp_bmc_same_data(const ptp_master_record_t* a, const ptp_master_record_t* b);
bool ptp_bmc_same_identity(const ptp_master_record_t* a, const ptp_master_record_t* b);
