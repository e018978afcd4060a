#pragma once
// The process-wide holder of the PTP register classes: four MAC timestamp blocks and the PTP
// timer block. Only the first MAC block is initialised and used (one Ethernet port carries
// PTP). Built by a static initialiser and destroyed at exit; the classes hold no lock (see
// their headers for who calls them).
#include "ptp_stack/src/arch/porvane_api_class.h"
#include "ptp_stack/src/arch/ptp_api_class.h"

struct brantel_ll_api_t {
    static constexpr unsigned PORVANE_COUNT = 4;

    porvane_api_class porvane[PORVANE_COUNT];
    ptp_api_class ptp;
};

extern brantel_ll_api_t brantel_ll_api;
