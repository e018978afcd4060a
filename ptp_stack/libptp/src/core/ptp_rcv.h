#pragma once
// Receive dispatch: every received packet's header is checked, and the message goes to the
// handler of its type when the port is in a state that processes it. Main loop only, under the
// application semaphore.
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include <cstdint>

// What a message handler gets; body and rcvTime point into the receive record.
struct ptp_rcv_arg_t {
    ptp_header_t header;
    const uint8_t* body; // the byte after the 34-byte header
    uint32_t bodyLength;
    const ptp_calc_t* rcvTime;
    uint8_t rcvTimeValid; // 0: the hardware gave no receive time and rcvTime is zero
    uint8_t srcAddress[10]; // IPv4 address, then MAC
    uint32_t ethNum;
};

typedef int (*ptp_rcv_fnc_t)(const ptp_rcv_arg_t* arg);

// Returns 0 always; rejected, unknown and out-of-state messages are dropped.
int ptp_rcv_handler(const ptp_net_rcv_t* record);

// Test only: called with each argument just before its handler; nullptr removes it.
void ptp_rcv_set_dispatch_hook(ptp_rcv_fnc_t hook);
