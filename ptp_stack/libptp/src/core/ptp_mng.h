#pragma once
// Management message handling. Main loop, under the application semaphore. This file holds the
// module's block, its open and close and the dispatch's entry point; the handling is filled in
// by the module's own work.
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include <cstdint>

struct ptp_mng_block_t {
    uint8_t enable;
};

int ptp_mng_open(ptp_mng_block_t* block);
void ptp_mng_close();
int ptp_mng_rcv_Management(const ptp_rcv_arg_t* arg);
