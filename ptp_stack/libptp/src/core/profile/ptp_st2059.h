#pragma once
// The broadcast profile: the synchronization-metadata TLV and its channels. Main loop, under
// the application semaphore. This file holds the profile block, its open and close and the SM
// TLV timer's function; the profile's work is filled in by its own work.
#include <cstdint>

struct ptp_profile_block_t {
    uint8_t smTlvEnabled;
};

int ptp_profile_open(ptp_profile_block_t* block);
void ptp_profile_close();
void ptp_st2059_cycle_send_sm_tlv();
