#pragma once
// The last 32 hardware receive timestamps of PTP event messages, each with the message it
// belongs to (source port identity, type, sequence id, network port), so that a message that
// arrives through the host's socket after its timestamp left the MAC block still finds its own.
// Entries are never removed; each new one overwrites the oldest.
//
// Threads: the host's receive thread sets and looks up, the main loop clears; one mutex guards
// every access. Open before use, close after the last; a lock failure gives false and changes
// nothing.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

constexpr uint32_t RCV_TOD_QUEUE_SIZE = 32;

struct rcv_tod_entry_t {
    ptp_ClockIdentity_t clockIdentity;
    uint16_t portNumber;
    uint8_t messageType;
    uint16_t sequenceId;
    ptp_calc_t time;
    uint32_t ethNum;
};

// False when the mutex cannot be created.
bool rcv_tod_queue_open();
void rcv_tod_queue_close();
bool rcv_tod_queue_set(const ptp_calc_t* time, const ptp_PortIdentity_t* source, uint8_t messageType,
                       uint16_t sequenceId, uint32_t ethNum);
// The time of the newest entry matching all four keys; false (time untouched) when none does.
bool rcv_tod_queue_get(ptp_calc_t* time, const ptp_PortIdentity_t* source, uint8_t messageType, uint16_t sequenceId,
                       uint32_t ethNum);
void rcv_tod_queue_clear();
// Every entry at level LOG.
void rcv_tod_queue_dirty_print();
