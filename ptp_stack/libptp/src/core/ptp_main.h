#pragma once
// The stack's main loop and the four calls that drive it. ptp_open starts the main-loop thread
// and has it allocate the zero-filled stack context and open the modules; ptp_start starts the
// timer, the device and the packet port and enters LISTENING; ptp_stop goes back to
// INITIALIZING with everything stopped; ptp_close closes the modules, frees the context and
// ends the thread. Each call raises its event and waits for the loop's answer, so they are
// made from one host thread at a time, in that order; ptp_close expects an opened stack. The
// loop holds the application semaphore while it handles a packet, runs the expired timers or
// changes the context. A failed OPEN or START leaves nothing of itself behind and its code is
// returned.
#include "ptp_stack/libptp/src/core/profile/ptp_pulse.h"
#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"
#include "ptp_stack/libptp/src/core/ptp_bmc.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_mng.h"
#include "ptp_stack/libptp/src/core/ptp_servo.h"
#include "ptp_stack/libptp/src/core/ptp_slave.h"

#include <cstdint>

constexpr int PTP_MAIN_ERR_MEMORY = -7;
constexpr uint32_t PTP_MULTICAST_GROUP = 0xE0000181; // 224.0.1.129
constexpr uint16_t PTP_EVENT_PORT = 319;
constexpr uint16_t PTP_GENERAL_PORT = 320;
constexpr uint32_t PTP_CYCLE_MS = 8;

// The stack context, one zero-filled allocation per OPEN, blocks in this order.
struct ptp_context_t {
    ptp_defaultDS_t defaultDS;
    ptp_currentDS_t currentDS;
    ptp_parentDS_t parentDS;
    ptp_timePropertiesDS_t timePropertiesDS;
    ptp_portDS_t portDS;
    ptp_origDS_t origDS;
    ptp_cycle_block_t cycle;
    ptp_servo_block_t servo;
    ptp_slave_block_t slave;
    ptp_bmc_block_t bmc;
    ptp_mng_block_t mng;
    ptp_profile_block_t profile;
    ptp_pulse_block_t pulse;
};

// The OPEN result: 0, -8 without a thread, or the code of the module that failed.
int ptp_open();
// The START result: 0 or the code of the step that failed.
int ptp_start();
void ptp_stop();
void ptp_close();
void ptp_exit_main_loop();
// The main loop's OPEN and CLOSE work on the calling thread: allocate the context and open the
// modules in order (on a failure: the opened ones closed backwards, the context freed, the code
// returned), and the reverse. Tests drive the modules through these without the thread.
int ptp_main_open();
void ptp_main_close();
// The thread function ptp_open starts.
void ptp_main_loop();
// Set by a successful START, cleared by ptp_stop.
bool ptp_main_running();

// Test only: replaces the packet port's start at START (nullptr restores it), and makes the
// module of that position in the open order (0 data sets .. 8 pulse) fail with the code.
typedef int (*ptp_main_net_start_fnc_t)(uint32_t groupAddress, uint16_t eventPort, uint16_t generalPort);
void ptp_main_set_net_start_hook(ptp_main_net_start_fnc_t hook);
void ptp_main_set_open_fault(int module, int code);
