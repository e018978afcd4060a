#include "ptp_stack/libptp/src/core/ptp_bmc.h"

#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_cycle.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_master.h"
#include "ptp_stack/libptp/src/core/ptp_servo.h"
#include "ptp_stack/libptp/src/core/ptp_slave.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"

namespace {

constexpr uint32_t EVENT_PORT_STATE = 0;

ptp_bmc_block_t* gp_bmc = nullptr;

} // namespace

int ptp_bmc_open(ptp_bmc_block_t* block)
{
    gp_bmc = block;
    set_timer_announceInterval();
    set_timer_announceReceiptTimeout();
    (void)ptp_dev_filter_alt_master_flag(1);
    (void)ptp_dev_filter_master_ip_addr(1, 0);
    return 0;
}

void ptp_bmc_close()
{
    gp_bmc = nullptr;
}

int ptp_bmc_rcv_Announce(const ptp_rcv_arg_t* /*arg*/)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Announce\n");
    return 0;
}

void ptp_bmc_cycle_send_Announce()
{
}

void ptp_bmc_cycle_foreign_master_window()
{
}

void ptp_bmc_cycle_announce_receipt_timeout()
{
}

void ptp_bmc_cycle_foreign_master_list_check()
{
}

void update_DS_for_master(uint8_t newState, uint32_t /*recordIndex*/)
{
    const uint8_t oldState = gp_portDS->portState;
    if (newState == oldState) {
        return;
    }
    ptp_slave_change_portState(oldState, newState);
    ptp_master_change_portState(oldState, newState);
    ptp_cycle_change_portState(oldState, newState);
    ptp_servo_change_portState(oldState, newState);
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     change portState: new=%d old=%d\n", newState, oldState);
    ptp_callback_execute(EVENT_PORT_STATE, newState, oldState);
    gp_portDS->portState = newState;
}
