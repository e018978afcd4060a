#include "ptp_stack/libptp/src/core/ptp_servo.h"

ptp_servo_block_t* gp_servo = nullptr;

int ptp_servo_open(ptp_servo_block_t* block)
{
    gp_servo = block;
    return 0;
}

void ptp_servo_close()
{
    gp_servo = nullptr;
}

void ptp_servo_set_logSyncInterval(int8_t /*logSyncInterval*/)
{
}

void ptp_servo_change_portState(uint8_t /*oldState*/, uint8_t /*newState*/)
{
}
