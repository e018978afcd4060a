/*
 * Defines the one process-wide instance of the register-class holder.
 */
#include "ptp_stack/src/arch/brantel_ll_api.h"

brantel_ll_api_t brantel_ll_api;
