#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"

namespace {

ptp_profile_block_t* gp_profile = nullptr;

} // namespace

int ptp_profile_open(ptp_profile_block_t* block)
{
    gp_profile = block;
    gp_profile->smTlvEnabled = 1;
    return 0;
}

void ptp_profile_close()
{
    gp_profile = nullptr;
}

void ptp_st2059_cycle_send_sm_tlv()
{
}
