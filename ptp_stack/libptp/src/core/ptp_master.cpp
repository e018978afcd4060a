#include "ptp_stack/libptp/src/core/ptp_master.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"

int ptp_master_open()
{
    set_timer_syncInterval();
    return 0;
}

void ptp_master_close()
{
}

int ptp_master_rcv_Delay_Req(const ptp_rcv_arg_t* /*arg*/)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Delay_Req\n");
    return 0;
}

void ptp_master_cycle_send_Sync()
{
}

void ptp_master_change_portState(uint8_t /*oldState*/, uint8_t /*newState*/)
{
}
