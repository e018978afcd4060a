#pragma once
// The servo that steers the device clock from the slave's offsets. Main loop, under the
// application semaphore. This file holds the module's block pointer (gp_servo), its open and
// close and the entry points other modules call; the servo itself is filled in by its own work.
#include <cstdint>

struct ptp_servo_block_t {
    uint32_t state;
};

extern ptp_servo_block_t* gp_servo;

int ptp_servo_open(ptp_servo_block_t* block);
void ptp_servo_close();
void ptp_servo_set_logSyncInterval(int8_t logSyncInterval);
void ptp_servo_change_portState(uint8_t oldState, uint8_t newState);
