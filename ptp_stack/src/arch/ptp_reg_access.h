#pragma once
// The register callbacks through which the PTP register classes reach the logic. Addresses are
// byte offsets into the logic's register window (block base plus register). Each returns 0 on
// success; anything else is a failure, after which an out value means nothing.
#include <cstdint>

typedef int (*ptp_reg_read_fnc_t)(uint32_t address, uint32_t* value);
typedef int (*ptp_reg_write_fnc_t)(uint32_t address, uint32_t value);
// values[i] = read of addresses[i], for i below count.
typedef int (*ptp_reg_read_block_fnc_t)(uint32_t count, const uint32_t* addresses, uint32_t* values);
