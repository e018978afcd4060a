#!/usr/bin/env python3
"""Reference results for the PTP stack's tests, worked out with Python's exact integers and
fractions instead of the stack's fixed-width arithmetic.

    ptp_oracle.py calc FILE    one line per operation: "op hexA hexB" -> the result(s) in hex
    ptp_oracle.py ratio FILE   one value per line (hex of the double's bits) -> "M N"
    ptp_oracle.py rtp FILE     "seconds nanoseconds hex-of-frequency" -> "time phase error"

Values travel as hexadecimal two's complement of their width, so the test and the oracle
agree on every bit. Prints one answer line per input line on standard output.
"""
import math
import struct
import sys
from fractions import Fraction

M128 = (1 << 128) - 1
M64 = (1 << 64) - 1
M32 = (1 << 32) - 1


def signed(x, bits):
    x &= (1 << bits) - 1
    return x - (1 << bits) if x >> (bits - 1) else x


def u128(x):
    return x & M128


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def calc(op, a, b):
    sa = signed(a, 128)
    if op == "add":
        return [u128(a + b)]
    if op == "sub":
        return [u128(a - b)]
    if op == "add_u32":
        return [u128(a + b)]
    if op == "sub_u32":
        return [u128(a - b)]
    if op == "mul_u32":
        product = (abs(sa) * b) & M128
        return [u128(-product if sa < 0 else product)]
    if op == "div":
        sb = signed(b, 128)
        if sb == 0 or abs(sa) < abs(sb):
            return [0]
        return [u128(trunc_div(sa, sb))]
    if op == "div_u32":
        if b == 0 or abs(sa) < b:
            return [0]
        return [u128(trunc_div(sa, b))]
    if op == "shr":
        return [a >> b if 1 <= b <= 127 else a]
    if op == "shl":
        return [u128(a << b) if 1 <= b <= 127 else a]
    if op == "cmp":
        sb = signed(b, 128)
        return [(sa > sb) - (sa < sb) & M32]
    if op == "neg":
        return [u128(-sa)]
    if op == "to_ts":
        seconds = trunc_div(sa, 10**9)
        return [seconds & M64, (sa - seconds * 10**9) & M32]
    if op == "from_ts":  # a: seconds as 64 bits, b: nanoseconds as 32 bits
        return [u128(signed(a, 64) * 10**9 + signed(b, 32))]
    if op == "to_ti":
        if sa >= 1 << 47:
            return [0x7FFFFFFFFFFFFFFF]
        if sa < -(1 << 47):
            return [0x8000000000000000]
        return [(sa * 65536) & M64]
    if op == "from_ti":
        return [u128(signed(a, 64) >> 16)]
    if op == "to_u32_limited":
        return [a if a <= M32 else M32]
    if op == "to_i32_limited":
        return [max(-(1 << 31), min((1 << 31) - 1, sa)) & M32]
    if op == "from_u32":  # a: three words packed as 96 bits
        return [u128(signed(a, 96))]
    raise ValueError("unknown operation " + op)


def double_of(text):
    return struct.unpack("<d", struct.pack("<Q", int(text, 16)))[0]


def ratio(value):
    """The first convergent of value's continued fraction within value / 2^32."""
    v = Fraction(value)
    bound = v / (1 << 32)
    h1, h2, k1, k2 = 1, 0, 0, 1
    x = v
    while True:
        a = math.floor(x)
        h, k = a * h1 + h2, a * k1 + k2
        if abs(v - Fraction(h, k)) <= bound or x == a:
            return h, k
        x = 1 / (x - a)
        h2, h1, k2, k1 = h1, h, k1, k


def floor_half(x):
    return math.floor(x + Fraction(1, 2))


def rtp(seconds, nanoseconds, frequency):
    t = Fraction(seconds * 10**9 + nanoseconds)
    period = Fraction(10**9) / Fraction(frequency)
    reference = Fraction(10**9, 200000000)
    f = floor_half(period / reference)
    g = floor_half(t / period)
    if t - g * period < 0:
        g -= 1
    r = floor_half((t - g * period) / reference)
    return (g + 1) & M32, f - r, float(t - (r * reference + g * period))


def main():
    mode, path = sys.argv[1], sys.argv[2]
    out = []
    with open(path) as lines:
        for line in lines:
            fields = line.split()
            if not fields:
                continue
            if mode == "calc":
                out.append(" ".join("%x" % r for r in calc(fields[0], int(fields[1], 16), int(fields[2], 16))))
            elif mode == "ratio":
                m, n = ratio(double_of(fields[0]))
                out.append("%d %d" % (m, n))
            elif mode == "rtp":
                time, phase, error = rtp(int(fields[0]), int(fields[1]), double_of(fields[2]))
                out.append("%d %d %.9f" % (time, phase, error))
            else:
                raise ValueError("unknown mode " + mode)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
