#include "ptp_stack/libptp/src/core/ptp_slave.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"

namespace {

ptp_slave_block_t* gp_slave = nullptr;

} // namespace

int ptp_slave_open(ptp_slave_block_t* block)
{
    gp_slave = block;
    set_timer_delayReqInterval();
    return 0;
}

void ptp_slave_close()
{
    gp_slave = nullptr;
}

int ptp_slave_rcv_Sync(const ptp_rcv_arg_t* /*arg*/)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Sync\n");
    return 0;
}

int ptp_slave_rcv_Follow_Up(const ptp_rcv_arg_t* /*arg*/)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Follow_Up\n");
    return 0;
}

int ptp_slave_rcv_Delay_Resp(const ptp_rcv_arg_t* /*arg*/)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Delay_Resp\n");
    return 0;
}

void ptp_slave_cycle_send_Delay_Req()
{
}

void ptp_slave_change_portState(uint8_t /*oldState*/, uint8_t /*newState*/)
{
}
