#pragma once
// The value types every part of the PTP stack shares: the 128-bit nanosecond time value, the
// host forms of the wire Timestamp and TimeInterval, and the clock and port identities.
#include <cstdint>

// A 128-bit two's-complement count of nanoseconds, high word first. Large enough that seconds
// since the PTP epoch, sums of corrections and products with frame rates never overflow.
struct ptp_calc_t {
    uint64_t hi;
    uint64_t lo;
};

// Host form of a PTP Timestamp. Only 48 bits of the seconds travel on the wire; a Timestamp
// made from a negative time value carries negative seconds and negative nanoseconds.
struct ptp_Timestamp_t {
    int64_t secondsField;
    int32_t nanosecondsField;
};

// Nanoseconds multiplied by 2^16, as in correctionField.
typedef int64_t ptp_TimeInterval_t;

// Held as a host integer whose most significant byte is the first identity byte.
typedef uint64_t ptp_ClockIdentity_t;

struct ptp_PortIdentity_t {
    ptp_ClockIdentity_t clockIdentity;
    uint16_t portNumber;
};
