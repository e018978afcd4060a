#pragma once
// The slave side: measures the offset from the selected master with the end-to-end delay
// request-response exchange (Sync and Follow_Up give t1 and t2, Delay_Req and Delay_Resp t3 and
// t4), checks the sequence numbers and reports anomalies as status events, and hands every
// complete sample to the servo. Main loop, under the application semaphore; the block lives in
// the stack context between ptp_slave_open and ptp_slave_close, and the handlers and the
// Delay_Req timer only run in SLAVE, in between. A dropped message changes only the sequence
// state its line names.
#include "ptp_stack/libptp/src/core/ptp_rcv.h"

#include <cstdint>

struct ptp_slave_block_t {
    ptp_calc_t msDiff; // t2 - (t1 + corrections)
    ptp_calc_t smDiff; // (t4 - Delay_Resp correction) - t3
    ptp_calc_t t2;
    ptp_calc_t t1;
    ptp_calc_t t3;
    ptp_calc_t syncCorrection;
    ptp_calc_t followUpCorrection;
    uint16_t timestampSeq;
    uint16_t delayReqSeq;
    uint16_t lastSyncSeq;
    uint16_t lastFollowUpSeq;
    uint16_t lastDelayRespSeq;
    uint8_t msReady;
    uint8_t smReady;
    uint8_t t2Valid;
    uint8_t t1Valid;
    uint8_t delayReqPending;
    uint8_t syncSeqValid;
    uint8_t followUpSeqValid;
    uint8_t delayRespSeqValid;
    uint8_t syncTwoStep;
    uint8_t unicastDelayReq;
};

// Times the Delay_Req timer; 0.
int ptp_slave_open(ptp_slave_block_t* block);
void ptp_slave_close();
// Receive handlers of the dispatch; 0.
int ptp_slave_rcv_Sync(const ptp_rcv_arg_t* arg);
int ptp_slave_rcv_Follow_Up(const ptp_rcv_arg_t* arg);
int ptp_slave_rcv_Delay_Resp(const ptp_rcv_arg_t* arg);
// Cycle timer 2.
void ptp_slave_cycle_send_Delay_Req();
// Entering SLAVE (also from SLAVE, for a new master) starts the exchange afresh.
void ptp_slave_change_portState(uint8_t oldState, uint8_t newState);
// Delay_Req to the master's own address instead of the group.
void ptp_slave_set_unicast_delay_req(uint8_t enable);
uint8_t ptp_slave_get_unicast_delay_req();
uint8_t ptp_slave_curr_sync_is_two_step();
