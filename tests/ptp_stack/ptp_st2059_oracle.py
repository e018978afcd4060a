#!/usr/bin/env python3
"""Reference video alignment points, time addresses and dates for the broadcast profile's test,
worked out with exact fractions for the frame arithmetic and Python's calendar for the date.

    ptp_st2059_oracle.py FILE

Each input line: code framesAhead timeNs previousJam previousJamLocalOffset currentLocalOffset
jumpSeconds timeOfNextJump timeOfNextJam timeAddressFlags (times of the metadata in seconds).
Each output line: nextNs hours minutes seconds frames mjd year month day.
"""
import datetime
import math
import sys
from fractions import Fraction

NS = 10**9
# code: (frames, period ns)
RATES = {
    1: (60, 1000000000), 2: (60, 1001000000), 3: (50, 1000000000), 4: (48, 1000000000),
    5: (48, 1001000000), 6: (30, 1000000000), 7: (30, 1001000000), 8: (25, 1000000000),
    9: (24, 1000000000), 10: (24, 1001000000),
}
NOMINAL = {1: 60, 2: 60, 3: 50, 4: 48, 5: 48, 6: 30, 7: 30, 8: 25, 9: 24, 10: 24}


def tdiv(a, b):
    """Division truncated toward zero, as the stack's integers divide."""
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def frame_start(k, m, c):
    return math.ceil(Fraction(k * c, m))


def first_frame_at(seconds, m, c):
    frames = math.ceil(Fraction(seconds * m * NS, c))
    return tdiv(frames * c, m)


def address(t, code, drop, jam):
    m, c = RATES[code]
    prev_jam, prev_offset, cur_offset, jump, next_jump, next_jam = jam
    j = first_frame_at(prev_jam, m, c)
    local = j + prev_offset * NS
    if local < 0:
        local += 86400 * NS
    s = tdiv(local, NS)
    offset = cur_offset + (jump if next_jump != 0 and t >= next_jump * NS else 0)
    n_jam = first_frame_at(next_jam, m, c)
    if n_jam != 0 and t >= n_jam:
        j = n_jam
        s = tdiv(j + offset * NS, NS)
    n = math.floor(Fraction((t - j) * m, c))
    minute = (s // 60) % 60
    hour = (s // 3600) % 24
    if drop and code == 7:
        # The frame number of hh:mm:00;00, then the classic drop-frame split of a frame number.
        total_minutes = 60 * hour + minute
        fn = n + 1800 * total_minutes - 2 * (total_minutes - total_minutes // 10)
        d, r = divmod(fn, 17982)
        fn += 18 * d + (2 * ((r - 2) // 1798) if r > 1 else 0)
        h = fn // 108000
        hms = (h % 24, fn // 1800 % 60, fn // 30 % 60, fn % 30)
    else:
        f = NOMINAL[code]
        fn = n + f * 60 * (minute + 60 * hour)
        h = fn // (3600 * f)
        hms = (h % 24, fn // (60 * f) % 60, fn // f % 60, fn % f)
    days = h // 24
    p = tdiv(j + days * 86400 * NS, NS)
    day_number = tdiv(p, 86400)
    date = datetime.date(1970, 1, 1) + datetime.timedelta(days=day_number)
    mjd = (date - datetime.date(1858, 11, 17)).days
    return hms, (mjd, date.year, date.month, date.day)


def answer(fields):
    code, ahead, t = fields[0], fields[1], fields[2]
    jam = tuple(fields[3:9])
    drop = fields[9] & 1
    m, c = RATES[code]
    k = math.floor(Fraction(t * m, c)) + ahead + 1
    nxt = frame_start(k, m, c)
    if code <= 5:
        code, k = code + 5, k // 2
    m, c = RATES[code]
    hms, date = address(frame_start(k, m, c), code, drop, jam)
    return [nxt, *hms, *date]


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            if line.strip():
                print(" ".join(str(v) for v in answer([int(v) for v in line.split()])))


if __name__ == "__main__":
    main()
