#pragma once
// Exact arithmetic on the stack's 128-bit nanosecond time values and the conversions to and
// from the wire forms and small integers. Pure functions without state, callable from any
// thread; every destination may be one of the sources. Nothing fails: out-of-range results
// saturate or wrap as each line says.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

// a + b and a - b modulo 2^128.
void ptp_calc_add(ptp_calc_t* dst, const ptp_calc_t* a, const ptp_calc_t* b);
void ptp_calc_add_uint32(ptp_calc_t* dst, const ptp_calc_t* a, uint32_t n);
void ptp_calc_sub(ptp_calc_t* dst, const ptp_calc_t* a, const ptp_calc_t* b);
void ptp_calc_sub_uint32(ptp_calc_t* dst, const ptp_calc_t* a, uint32_t n);
// The magnitude of a times n with a's sign; bits beyond 128 are lost.
void ptp_calc_mul_by_uint32(ptp_calc_t* dst, const ptp_calc_t* a, uint32_t n);
// a / b truncated toward zero; 0 when b is 0 or |a| < |b|. No remainder.
void ptp_calc_div(ptp_calc_t* dst, const ptp_calc_t* a, const ptp_calc_t* b);
void ptp_calc_div_by_uint32(ptp_calc_t* dst, const ptp_calc_t* a, uint32_t n);

bool ptp_calc_is_zero(const ptp_calc_t* a);
bool ptp_calc_is_negative(const ptp_calc_t* a);
bool is_negative(const ptp_calc_t* a);
void ptp_calc_twos_complement(ptp_calc_t* dst, const ptp_calc_t* a);
void twos_complement(ptp_calc_t* dst, const ptp_calc_t* a);
// Signed: 1 when a > b, -1 when a < b, 0 when equal.
int ptp_calc_cmp(const ptp_calc_t* a, const ptp_calc_t* b);
// Logical shifts by 1 to 127; any other count copies a unchanged.
void ptp_calc_logical_shift_right(ptp_calc_t* dst, const ptp_calc_t* a, uint8_t n);
void ptp_calc_logical_shift_left(ptp_calc_t* dst, const ptp_calc_t* a, uint8_t n);

// Bits 0-31 from w0, 32-63 from w1, 64-95 from w2, sign-extended from bit 95.
void ptp_calc_conv_from_uint32(ptp_calc_t* dst, uint32_t w0, uint32_t w1, uint32_t w2);
// Bits 0-31, 32-63 and 64-95 into the outputs that are not null.
void ptp_calc_conv_to_uint32(uint32_t* out0, uint32_t* out1, uint32_t* out2, const ptp_calc_t* a);
// 0xFFFFFFFF for anything that does not fit (negative values included).
uint32_t ptp_calc_conv_to_uint32_limited(const ptp_calc_t* a);
// Saturated to -2^31 .. 2^31 - 1.
int32_t ptp_calc_conv_to_int32_limited(const ptp_calc_t* a);
// Drops the fraction of a nanosecond toward minus infinity.
void ptp_calc_conv_from_TimeInterval(ptp_calc_t* dst, const ptp_TimeInterval_t* t);
// a x 2^16, saturated at or above 2^47 and below -2^47.
void ptp_calc_conv_to_TimeInterval(ptp_TimeInterval_t* t, const ptp_calc_t* a);
void ptp_calc_conv_from_Timestamp(ptp_calc_t* dst, const ptp_Timestamp_t* ts);
// Seconds truncated toward zero; the nanoseconds keep the sign of a.
void ptp_calc_conv_to_Timestamp(ptp_Timestamp_t* ts, const ptp_calc_t* a);

// The 10 wire bytes: 48-bit big-endian seconds, 32-bit big-endian nanoseconds.
void ptp_conv_Timestamp_from_array(ptp_Timestamp_t* ts, const uint8_t* bytes);
// Writes the 10 bytes; returns 10.
int ptp_conv_Timestamp_to_array(uint8_t* bytes, const ptp_Timestamp_t* ts);
void ptp_conv_clockid_from_array(ptp_ClockIdentity_t* id, const uint8_t* bytes);
void ptp_conv_clockid_to_array(uint8_t* bytes, const ptp_ClockIdentity_t* id);

// Milliseconds of a log2 message interval, -7 to 10; 0 outside that range.
uint32_t ptp_conv_logInterval_to_ms(int8_t log2Interval);
// Clock identities as unsigned numbers, then port numbers: 1, -1 or 0.
int ptp_cmp_PortIdentity(const ptp_PortIdentity_t* a, const ptp_PortIdentity_t* b);
// Whether bit `state` of the mask is set; false for a state beyond the mask.
bool ptp_check_enable_state(uint16_t mask, uint32_t state);

// Logs a as "+S sec : +N nsec" (or with "-") at the given level of the stack's log.
void ptp_log_counter(uint32_t level, const ptp_calc_t* a);
