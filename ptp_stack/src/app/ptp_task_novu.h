#pragma once
// The PTP stack's task layer: what the host bridge calls to bring the stack's port layers up
// and down and to start and stop the protocol. Open installs the stack's log output (the file
// "/var/log/ptp.log" under the device root, truncated, first line the firmware version) and
// opens the operating-system, packet and device ports; start opens and starts the protocol
// core, stop stops and closes it; close takes the ports down. The log file stays open after
// close, for the life of the process.
//
// Threads: the host's control thread; pprint_log from every stack thread (one formatted write
// and one flush per line, under the file's lock). A failed open closes what it opened, in
// reverse, and is remembered: start returns that failure without touching the protocol until an
// open succeeds. Results: 0, -99 log file not opened, or the ports' and the core's codes.
#include "ptp_stack/src/arch/ptp_reg_access.h"

#include <cstdarg>
#include <cstdint>

constexpr int PTP_TASK_ERR_LOG_FILE = -99;
constexpr int PTP_TASK_ERR_NOT_OPEN = -1;
constexpr const char* PTP_TASK_LOG_FILE = "/var/log/ptp.log";

// The callbacks and the flag are not used: the register classes got their callbacks before.
int ptp_task_novu_open(ptp_reg_read_fnc_t read, ptp_reg_write_fnc_t write, ptp_reg_read_block_fnc_t readBlock,
                       const uint8_t mac1[6], const uint8_t mac2[6], const uint8_t ip1[4], const uint8_t ip2[4],
                       uint8_t flag);
int ptp_task_novu_start();
int ptp_task_novu_stop();
int ptp_task_novu_close();

// The stack's log function: formats the line into the log file and flushes it; nothing without
// the file.
void pprint_log(const char* format, va_list args);
