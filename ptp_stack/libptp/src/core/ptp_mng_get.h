#pragma once
// Internal to the management module (ptp_mng*.cpp): the GET table and the block the handlers
// read. Main loop, under the application semaphore.
#include "ptp_stack/libptp/src/core/ptp_mng.h"

#include <cstdint>

// The block in use; null outside OPEN..CLOSE.
ptp_mng_block_t* ptp_mng_block();
// The built-in GET handlers and their number.
const ptp_mng_handler_t* ptp_mng_get_table(uint32_t* count);
// The USER_DESCRIPTION reply, which a SET of it answers as well.
int ptp_mng_get_user_description(const ptp_mng_context_t* context);
