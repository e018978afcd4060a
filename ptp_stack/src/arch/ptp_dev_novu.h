#pragma once
// The PTP stack's device port: its view of the timing hardware through the register classes
// of brantel_ll_api (first MAC block only). Open sets up the epoch counter and the timestamp
// capture; the port then hands out hardware transmit and receive timestamps of event messages,
// steps and re-rates the epoch clock for the servo, and answers the filters and pulse settings
// the hardware leaves to software as stubs.
//
// Threads: the receive side on the host's receive thread, the transmit side, the epoch and the
// rate on the main loop; the receive-timestamp queue's mutex serialises the queue and each
// register access is serialised by the register window, nothing more. Results: 0, -9 device
// failure (nothing else changed), -10 no matching timestamp, -14 not supported.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

constexpr int PTP_DEV_ERR_DEVICE = -9;
constexpr int PTP_DEV_ERR_NO_TIMESTAMP = -10;
constexpr int PTP_DEV_ERR_UNSUPPORTED = -14;
// Number of MAC blocks the port serves; a port index must be below it.
constexpr uint32_t PORVANE_NUM = 1;

// Returns the pulse generator's result: 0 set, -13 start time too close, other codes failures.
typedef int (*ptp_dev_pulse_gen_fnc_t)(uint32_t channel, const ptp_calc_t* startTime, uint32_t m, uint32_t n);

int ptp_dev_novu_open();
int ptp_dev_novu_close();
int ptp_dev_start();
int ptp_dev_stop();

// The transmit timestamp of the event message just queued: up to ten FIFO reads 1 ms apart for
// an entry of the message's type. hwSequenceId gets the entry's sequence id.
int ptp_dev_novu_get_snd_tod(ptp_calc_t* time, uint8_t messageType, uint16_t sequenceId, uint32_t ethNum,
                             uint16_t* hwSequenceId);
// Drains the receive FIFO into the queue, then looks the message up; -10 when it is not there.
int ptp_dev_novu_get_rcv_tod(ptp_calc_t* time, const ptp_PortIdentity_t* source, uint8_t messageType,
                             uint16_t sequenceId, uint32_t ethNum);
int ptp_dev_novu_clear_rcv_tod_buffer();
int ptp_dev_enable_timestamp(uint32_t state);
int ptp_dev_disable_timestamp(uint32_t state);
int ptp_dev_novu_set_lock_stage(uint32_t stage);
int ptp_dev_set_lock_status(uint32_t status);

// coefficient: multiple of 2^-50 of 100 MHz. applied: the coefficient of the frequency set.
int ptp_dev_set_coef(uint64_t coefficient, uint64_t* applied);
int ptp_dev_add_epoch(const ptp_calc_t* time);
int ptp_dev_sub_epoch(const ptp_calc_t* time);
int ptp_dev_set_epoch(const ptp_calc_t* time);
int ptp_dev_get_epoch(ptp_calc_t* time);

// Through the pulse hook (by default: nothing, 0).
int ptp_dev_set_pulse_gen(uint32_t channel, const ptp_calc_t* startTime, uint32_t m, uint32_t n);
// Test only: replaces the pulse generator; nullptr restores the default.
void ptp_dev_set_pulse_gen_hook(ptp_dev_pulse_gen_fnc_t hook);

int ptp_dev_filter_alt_master_flag(uint8_t enable);
int ptp_dev_filter_domainNumber(uint8_t enable, uint8_t domainNumber);
int ptp_dev_filter_master_ip_addr(uint8_t enable, uint32_t address);
int ptp_dev_filter_own_portIdentity_for_dreq(uint8_t enable, const ptp_PortIdentity_t* identity);
