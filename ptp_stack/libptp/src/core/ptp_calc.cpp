/*
 * Implements the stack's 128-bit time values as two's-complement numbers split into hi and lo
 * 64-bit halves. Each operation loads the halves into an unsigned __int128, computes, and stores
 * the result back, so wraparound stays defined and a destination may alias a source. Signed work
 * either reads the same bits as __int128 or splits the value into sign and magnitude. The rest
 * converts between these values, TimeInterval, Timestamp, big-endian wire bytes and small
 * integers.
 */
#include "ptp_stack/libptp/src/core/ptp_calc.h"

#include "ptp_stack/libptp/src/core/ptp_log.h"

namespace {

// These are GCC and Clang extension types. Unsigned arithmetic wraps modulo 2^128; the signed type
// is used where a value is compared, saturated or split into seconds.
typedef unsigned __int128 u128_t;
typedef __int128 s128_t;

constexpr int64_t NS_PER_S = 1000000000;
// Magnitudes at or above this do not fit a TimeInterval once multiplied by 2^16.
constexpr s128_t TIME_INTERVAL_LIMIT = static_cast<s128_t>(1) << 47;
// Indexed by log2Interval + 7, so -5 picks 32 ms.
constexpr uint32_t INTERVAL_MS_BELOW_EIGHTH[] = {8, 16, 32, 64}; // log2 -7 .. -4
constexpr int8_t LOG_INTERVAL_MIN = -7;
constexpr int8_t LOG_INTERVAL_MAX = 10;

u128_t Load(const ptp_calc_t* a)
{
    // hi supplies bits 64-127 and lo supplies bits 0-63.
    return (static_cast<u128_t>(a->hi) << 64) | a->lo;
}

void Store(ptp_calc_t* dst, u128_t value)
{
    dst->hi = static_cast<uint64_t>(value >> 64);
    dst->lo = static_cast<uint64_t>(value);
}

// Two's-complement reading of the bits; well defined for every value.
s128_t Signed(u128_t value)
{
    return static_cast<s128_t>(value);
}

bool Negative(u128_t value)
{
    return (value >> 127) != 0;
}

u128_t Magnitude(u128_t value)
{
    // For example, -5 gives 5, and -2^127 gives 2^127, which the unsigned type can hold.
    return Negative(value) ? ~value + 1 : value;
}

} // namespace

void ptp_calc_add(ptp_calc_t* dst, const ptp_calc_t* a, const ptp_calc_t* b)
{
    Store(dst, Load(a) + Load(b));
}

void ptp_calc_add_uint32(ptp_calc_t* dst, const ptp_calc_t* a, uint32_t n)
{
    // n is zero-extended, so it always adds a non-negative amount.
    Store(dst, Load(a) + n);
}

void ptp_calc_sub(ptp_calc_t* dst, const ptp_calc_t* a, const ptp_calc_t* b)
{
    Store(dst, Load(a) - Load(b));
}

void ptp_calc_sub_uint32(ptp_calc_t* dst, const ptp_calc_t* a, uint32_t n)
{
    Store(dst, Load(a) - n);
}

void ptp_calc_mul_by_uint32(ptp_calc_t* dst, const ptp_calc_t* a, uint32_t n)
{
    const u128_t value = Load(a);
    // For example, -3 x 4 takes magnitude 3 x 4 = 12, which is then negated to -12.
    const u128_t product = Magnitude(value) * n;
    Store(dst, Negative(value) ? ~product + 1 : product);
}

void ptp_calc_div(ptp_calc_t* dst, const ptp_calc_t* a, const ptp_calc_t* b)
{
    const u128_t dividend = Load(a);
    const u128_t divisor = Load(b);
    const u128_t magA = Magnitude(dividend);
    const u128_t magB = Magnitude(divisor);
    // A b of 0 yields 0 rather than dividing. The case |a| < |b| gives the same 0 that truncation
    // would.
    if (magB == 0 || magA < magB) {
        Store(dst, 0);
        return;
    }
    const u128_t quotient = magA / magB;
    // Differing signs give a negative result; for example, -7 / 2 computes 7 / 2 = 3 and then -3.
    Store(dst, Negative(dividend) != Negative(divisor) ? ~quotient + 1 : quotient);
}

void ptp_calc_div_by_uint32(ptp_calc_t* dst, const ptp_calc_t* a, uint32_t n)
{
    const ptp_calc_t divisor = {0, n};
    ptp_calc_div(dst, a, &divisor);
}

bool ptp_calc_is_zero(const ptp_calc_t* a)
{
    return a->hi == 0 && a->lo == 0;
}

bool ptp_calc_is_negative(const ptp_calc_t* a)
{
    return (a->hi >> 63) != 0;
}

bool is_negative(const ptp_calc_t* a)
{
    return ptp_calc_is_negative(a);
}

void ptp_calc_twos_complement(ptp_calc_t* dst, const ptp_calc_t* a)
{
    Store(dst, ~Load(a) + 1);
}

void twos_complement(ptp_calc_t* dst, const ptp_calc_t* a)
{
    ptp_calc_twos_complement(dst, a);
}

int ptp_calc_cmp(const ptp_calc_t* a, const ptp_calc_t* b)
{
    const s128_t x = Signed(Load(a));
    const s128_t y = Signed(Load(b));
    return x > y ? 1 : (x < y ? -1 : 0);
}

void ptp_calc_logical_shift_right(ptp_calc_t* dst, const ptp_calc_t* a, uint8_t n)
{
    const u128_t value = Load(a);
    // The range check keeps the shift below 128 bits. Zeros fill from the top, so a negative value
    // becomes a large positive one.
    Store(dst, n >= 1 && n <= 127 ? value >> n : value);
}

void ptp_calc_logical_shift_left(ptp_calc_t* dst, const ptp_calc_t* a, uint8_t n)
{
    const u128_t value = Load(a);
    Store(dst, n >= 1 && n <= 127 ? value << n : value);
}

// For example, w2 = 0x80000000 gives hi 0xFFFFFFFF80000000, a negative value.
void ptp_calc_conv_from_uint32(ptp_calc_t* dst, uint32_t w0, uint32_t w1, uint32_t w2)
{
    dst->lo = (static_cast<uint64_t>(w1) << 32) | w0;
    // Bit 95 is bit 31 of w2; it fills bits 96-127.
    dst->hi = (w2 & 0x80000000U) ? (0xFFFFFFFF00000000ULL | w2) : w2;
}

void ptp_calc_conv_to_uint32(uint32_t* out0, uint32_t* out1, uint32_t* out2, const ptp_calc_t* a)
{
    if (out0) {
        *out0 = static_cast<uint32_t>(a->lo);
    }
    if (out1) {
        *out1 = static_cast<uint32_t>(a->lo >> 32);
    }
    // Bits 96-127 of hi are not returned.
    if (out2) {
        *out2 = static_cast<uint32_t>(a->hi);
    }
}

uint32_t ptp_calc_conv_to_uint32_limited(const ptp_calc_t* a)
{
    // A negative value has a nonzero hi, so it also returns 0xFFFFFFFF.
    if (a->hi != 0 || a->lo > 0xFFFFFFFFULL) {
        return 0xFFFFFFFFU;
    }
    return static_cast<uint32_t>(a->lo);
}

int32_t ptp_calc_conv_to_int32_limited(const ptp_calc_t* a)
{
    const s128_t value = Signed(Load(a));
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

void ptp_calc_conv_from_TimeInterval(ptp_calc_t* dst, const ptp_TimeInterval_t* t)
{
    const int64_t ns = *t >> 16; // arithmetic: rounds toward minus infinity
    Store(dst, static_cast<u128_t>(static_cast<s128_t>(ns)));
}

void ptp_calc_conv_to_TimeInterval(ptp_TimeInterval_t* t, const ptp_calc_t* a)
{
    const s128_t value = Signed(Load(a));
    // 2^47 x 2^16 is 2^63, one past INT64_MAX, while -2^47 x 2^16 is exactly INT64_MIN; hence >=
    // at the top and < at the bottom.
    if (value >= TIME_INTERVAL_LIMIT) {
        *t = INT64_MAX;
    } else if (value < -TIME_INTERVAL_LIMIT) {
        *t = INT64_MIN;
    } else {
        *t = static_cast<int64_t>(value * 65536);
    }
}

void ptp_calc_conv_from_Timestamp(ptp_calc_t* dst, const ptp_Timestamp_t* ts)
{
    // Computed in 128 bits so that a 64-bit seconds field times 10^9 cannot overflow; a negative
    // nanoseconds field is subtracted.
    const s128_t value = static_cast<s128_t>(ts->secondsField) * NS_PER_S + ts->nanosecondsField;
    Store(dst, static_cast<u128_t>(value));
}

void ptp_calc_conv_to_Timestamp(ptp_Timestamp_t* ts, const ptp_calc_t* a)
{
    const s128_t value = Signed(Load(a));
    const s128_t seconds = value / NS_PER_S; // truncates toward zero
    // For example, -1500000000 gives seconds -1 and a rest of -500000000.
    const s128_t rest = value - seconds * NS_PER_S;
    // The casts keep the low 64 and 32 bits, so seconds beyond the int64 range wrap.
    ts->secondsField = static_cast<int64_t>(static_cast<uint64_t>(static_cast<u128_t>(seconds)));
    ts->nanosecondsField = static_cast<int32_t>(static_cast<uint32_t>(static_cast<u128_t>(rest)));
}

void ptp_conv_Timestamp_from_array(ptp_Timestamp_t* ts, const uint8_t* bytes)
{
    uint64_t seconds = 0;
    for (int i = 0; i < 6; ++i) {
        seconds = (seconds << 8) | bytes[i];
    }
    uint32_t ns = 0;
    for (int i = 6; i < 10; ++i) {
        ns = (ns << 8) | bytes[i];
    }
    ts->secondsField = static_cast<int64_t>(seconds);
    ts->nanosecondsField = static_cast<int32_t>(ns);
}

int ptp_conv_Timestamp_to_array(uint8_t* bytes, const ptp_Timestamp_t* ts)
{
    // Only the low 48 bits of seconds are written, so a negative seconds field goes out as its
    // two's-complement low bits.
    const uint64_t seconds = static_cast<uint64_t>(ts->secondsField);
    for (int i = 0; i < 6; ++i) {
        bytes[i] = static_cast<uint8_t>(seconds >> (8 * (5 - i)));
    }
    const uint32_t ns = static_cast<uint32_t>(ts->nanosecondsField);
    for (int i = 0; i < 4; ++i) {
        bytes[6 + i] = static_cast<uint8_t>(ns >> (8 * (3 - i)));
    }
    return 10;
}

void ptp_conv_clockid_from_array(ptp_ClockIdentity_t* id, const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        // For example, seven zero bytes followed by 01 give identity 1.
        value = (value << 8) | bytes[i];
    }
    *id = value;
}

void ptp_conv_clockid_to_array(uint8_t* bytes, const ptp_ClockIdentity_t* id)
{
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(*id >> (8 * (7 - i)));
    }
}

uint32_t ptp_conv_logInterval_to_ms(int8_t log2Interval)
{
    if (log2Interval < LOG_INTERVAL_MIN || log2Interval > LOG_INTERVAL_MAX) {
        return 0;
    }
    // Below 1/8 s the exact values (7.8125 ms ...) are not whole; they are rounded up to the
    // next power of two so that the 8 ms cycle still divides them.
    if (log2Interval < -3) {
        return INTERVAL_MS_BELOW_EIGHTH[log2Interval - LOG_INTERVAL_MIN];
    }
    // 125 ms is shifted by log2 + 3, so 0 gives 1000, -3 gives 125 and 10 gives 1024000.
    return 125U << (log2Interval + 3);
}

int ptp_cmp_PortIdentity(const ptp_PortIdentity_t* a, const ptp_PortIdentity_t* b)
{
    if (a->clockIdentity != b->clockIdentity) {
        return a->clockIdentity > b->clockIdentity ? 1 : -1;
    }
    if (a->portNumber != b->portNumber) {
        return a->portNumber > b->portNumber ? 1 : -1;
    }
    return 0;
}

bool ptp_check_enable_state(uint16_t mask, uint32_t state)
{
    // The test state < 16 keeps the shift inside the 16-bit mask; for example, mask 0x0006 with
    // state 2 gives true.
    return state < 16 && ((mask >> state) & 1U) != 0;
}

void ptp_log_counter(uint32_t level, const ptp_calc_t* a)
{
    ptp_calc_t magnitude = *a;
    const bool negative = ptp_calc_is_negative(a);
    // Converts the magnitude and prints the sign on both fields, so -1.5 s prints as -1 sec :
    // -500000000 nsec.
    if (negative) {
        ptp_calc_twos_complement(&magnitude, a);
    }
    ptp_Timestamp_t ts;
    ptp_calc_conv_to_Timestamp(&ts, &magnitude);
    if (negative) {
        ptp_log(level, "-%lld sec : -%d nsec \n", static_cast<long long>(ts.secondsField), ts.nanosecondsField);
    } else {
        ptp_log(level, "+%lld sec : +%d nsec \n", static_cast<long long>(ts.secondsField), ts.nanosecondsField);
    }
}
