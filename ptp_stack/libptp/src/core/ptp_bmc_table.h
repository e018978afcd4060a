#pragma once
// The foreign-master table: up to five master records kept best first, in the best-master
// block. Main loop, under the application semaphore. Every operation leaves the stored records
// in order and the count at most five.
#include "ptp_stack/libptp/src/core/ptp_bmc_record.h"

#include <cstdint>

constexpr uint32_t PTP_FOREIGN_MASTER_NUM = 5;

struct ptp_foreign_table_t {
    ptp_master_record_t record[PTP_FOREIGN_MASTER_NUM];
    uint32_t count;
};

// Index of the first qualified record (the best one), or -1.
int ptp_bmc_table_best(const ptp_foreign_table_t* table);
// Files an Announce (a record with announceCount and marks unset). Returns the index of a
// stored qualified record whose data changed and that is selected, so the caller reloads the
// data sets from it, or -1.
int ptp_bmc_table_update(ptp_foreign_table_t* table, const ptp_master_record_t* incoming);
// Window end: every unqualified record starts counting again.
void ptp_bmc_table_window(ptp_foreign_table_t* table);
// Receipt time-out: qualified records heard nothing since the last one are removed, the others
// start counting again.
void ptp_bmc_table_expire(ptp_foreign_table_t* table);
void ptp_bmc_table_clear_selected(ptp_foreign_table_t* table);
