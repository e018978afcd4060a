#pragma once
// Internal to the profile (profile/ptp_st2059*.cpp): the block in use and the frame arithmetic
// the alignment points, the time addresses and the pulse lock share. Pure apart from the block.
#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"

#include <cstdint>

// The block in use; null outside OPEN..CLOSE.
ptp_profile_block_t* ptp_st2059_block();

// Time values as plain signed 128-bit nanoseconds.
typedef __int128 ptp_st2059_ns_t;
ptp_st2059_ns_t ptp_st2059_ns(const ptp_calc_t& t);
ptp_calc_t ptp_st2059_calc(ptp_st2059_ns_t ns);

// floor(t * m / c), the frames of m per c ns before t; false when m or c is 0.
bool count_frames(ptp_st2059_ns_t* count, ptp_st2059_ns_t t, uint32_t m, uint32_t c);
// ceil(k * c / m), the start of frame k; false when m or c is 0.
bool frame_time(ptp_st2059_ns_t* time, ptp_st2059_ns_t k, uint32_t m, uint32_t c);
