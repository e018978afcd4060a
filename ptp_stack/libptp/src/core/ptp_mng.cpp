#include "ptp_stack/libptp/src/core/ptp_mng.h"

#include "ptp_stack/libptp/src/core/ptp_log.h"

namespace {

ptp_mng_block_t* gp_mng = nullptr;

} // namespace

int ptp_mng_open(ptp_mng_block_t* block)
{
    gp_mng = block;
    gp_mng->enable = 1;
    return 0;
}

void ptp_mng_close()
{
    gp_mng = nullptr;
}

int ptp_mng_rcv_Management(const ptp_rcv_arg_t* /*arg*/)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Received message: Management\n");
    return 0;
}
