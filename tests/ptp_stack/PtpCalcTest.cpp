// The PTP stack's 128-bit time arithmetic and conversions: the edge cases one by one, then
// thousands of random operands per operation against an oracle in Python's exact integers
// (tests/ptp_stack/ptp_oracle.py), which the test runs and which must be there.
#include "ptp_stack/libptp/src/core/ptp_calc.h"

#include "support/TempRoot.h"
#include "xp/CProgramRunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace PtpCalcTestFile {

namespace {

// The compiler's 128-bit type serves as the reference for the library's two-word ptp_calc_t.
typedef unsigned __int128 u128;

// Splits into hi and lo words. S passes the two's-complement bits through, so S(-1) has both words
// all ones.
ptp_calc_t V(u128 x)
{
    return {static_cast<uint64_t>(x >> 64), static_cast<uint64_t>(x)};
}

ptp_calc_t S(__int128 x)
{
    return V(static_cast<u128>(x));
}

// Joins hi and lo back together; Signed reads the same bits as a signed value.
u128 U(const ptp_calc_t& v)
{
    return (static_cast<u128>(v.hi) << 64) | v.lo;
}

__int128 Signed(const ptp_calc_t& v)
{
    return static_cast<__int128>(U(v));
}

// Lowercase hex with no prefix or leading zeros; the do-while writes at least one digit, so 0
// gives "0". Case lines use this form, and it must match the oracle's output form.
std::string Hex(u128 x)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[static_cast<unsigned>(x & 0xF)]);
        x >>= 4;
    } while (x != 0);
    return text;
}

// The TimeInterval cases show a scale of 65536; 2^47 · 2^16 = 2^63 no longer fits int64, so 2^47
// is the first value that saturates.
const __int128 TWO_47 = static_cast<__int128>(1) << 47;

TEST(PtpCalc, EdgeCasesOfThePartHold)
{
    // Timestamp of -1.5 s and back.
    ptp_calc_t v = S(-1500000000);
    ptp_Timestamp_t ts;
    ptp_calc_conv_to_Timestamp(&ts, &v);
    // Both fields carry the sign, rather than -2 s plus 500000000 ns.
    EXPECT_EQ(ts.secondsField, -1);
    EXPECT_EQ(ts.nanosecondsField, -500000000);
    ptp_calc_t back;
    ptp_calc_conv_from_Timestamp(&back, &ts);
    EXPECT_EQ(Signed(back), -1500000000);

    // Quotients truncate toward zero (-7/2 is -3, not -4), and a zero divisor yields 0.
    const struct {
        __int128 a;
        __int128 b;
        __int128 quotient;
    } divisions[] = {{5, 0, 0},   {5, 7, 0},
                     {-7, 2, -3}, {7, -2, -3},
                     {-7, -2, 3}, {-(static_cast<__int128>(1) << 100), 3, -((static_cast<__int128>(1) << 100) / 3)}};
    for (const auto& d : divisions) {
        const ptp_calc_t a = S(d.a), b = S(d.b);
        ptp_calc_t q;
        ptp_calc_div(&q, &a, &b);
        EXPECT_EQ(Signed(q), d.quotient) << static_cast<long long>(d.a) << " / " << static_cast<long long>(d.b);
    }

    ptp_TimeInterval_t ti = 0;
    v = S(TWO_47);
    ptp_calc_conv_to_TimeInterval(&ti, &v);
    EXPECT_EQ(ti, INT64_MAX);
    v = S(TWO_47 - 1);
    ptp_calc_conv_to_TimeInterval(&ti, &v);
    EXPECT_EQ(ti, static_cast<int64_t>((TWO_47 - 1) * 65536));
    // Below the negative limit the result clamps to INT64_MIN.
    v = S(-TWO_47 - 1);
    ptp_calc_conv_to_TimeInterval(&ti, &v);
    EXPECT_EQ(ti, INT64_MIN);

    // The inverse conversion rounds toward minus infinity like an arithmetic shift by 16: -1 stays
    // -1 rather than becoming 0, and -2^50 becomes -2^34.
    ti = -1;
    ptp_calc_conv_from_TimeInterval(&v, &ti);
    EXPECT_EQ(Signed(v), -1);
    ti = -(static_cast<int64_t>(1) << 50);
    ptp_calc_conv_from_TimeInterval(&v, &ti);
    EXPECT_EQ(Signed(v), -(static_cast<__int128>(1) << 34));

    // High words 0xFFFF... (negative) against 0x7FFF... (positive): unsigned they compare the
    // other way.
    const ptp_calc_t negative = S(-1), positive = V(static_cast<u128>(0x7FFFFFFFFFFFFFFFULL) << 64);
    // The comparison is signed, so all ones (-1) ranks below 0x7FFF… in the high word.
    EXPECT_EQ(ptp_calc_cmp(&negative, &positive), -1);
    EXPECT_EQ(ptp_calc_cmp(&positive, &negative), 1);
    EXPECT_EQ(ptp_calc_cmp(&negative, &negative), 0);

    // Log intervals outside the table give 0.
    EXPECT_EQ(ptp_conv_logInterval_to_ms(11), 0u);
    EXPECT_EQ(ptp_conv_logInterval_to_ms(-8), 0u);
}

// Index log2 + 7 maps -7 to the first entry. Entries from 125 up are 1000 · 2^log2, while those
// below are the powers of two from 8 to 64.
TEST(PtpCalc, LogIntervalsAreTheTableOfMilliseconds)
{
    const uint32_t expected[] = {8,    16,   32,    64,    125,   250,    500,    1000,   2000,
                                 4000, 8000, 16000, 32000, 64000, 128000, 256000, 512000, 1024000};
    for (int log2 = -7; log2 <= 10; ++log2) {
        EXPECT_EQ(ptp_conv_logInterval_to_ms(static_cast<int8_t>(log2)), expected[log2 + 7]) << log2;
    }
    EXPECT_EQ(ptp_conv_logInterval_to_ms(127), 0u);
    EXPECT_EQ(ptp_conv_logInterval_to_ms(-128), 0u);
}

// Counts of 0 and of 128 or more leave the value unchanged. A right shift by 127 of a value with
// the top bit set gives 1, so no sign is filled in; the later calls pass one variable as both
// source and destination.
TEST(PtpCalc, ShiftsOutsideOneTo127LeaveTheValueAndDestinationsMayBeSources)
{
    const u128 x = (static_cast<u128>(0x8123456789ABCDEFULL) << 64) | 0x0FEDCBA987654321ULL;
    for (uint8_t n : {0, 128, 200, 255}) {
        ptp_calc_t v = V(x);
        ptp_calc_logical_shift_right(&v, &v, n);
        EXPECT_EQ(U(v), x) << int(n);
        ptp_calc_logical_shift_left(&v, &v, n);
        EXPECT_EQ(U(v), x) << int(n);
    }
    ptp_calc_t v = V(x);
    ptp_calc_logical_shift_right(&v, &v, 127);
    EXPECT_EQ(U(v), 1u);
    ptp_calc_t a = S(-5), b = S(3);
    ptp_calc_add(&a, &a, &b);
    EXPECT_EQ(Signed(a), -2);
    // Multiplying the signed -2 by 10^9 gives -2000000000.
    ptp_calc_mul_by_uint32(&a, &a, 1000000000);
    EXPECT_EQ(Signed(a), -2000000000);
    ptp_calc_div(&a, &a, &a);
    EXPECT_EQ(Signed(a), 1);
}

TEST(PtpCalc, WireFormsAreBigEndianAndIdentitiesCompareUnsigned)
{
    // Six big-endian bytes of seconds, then four of nanoseconds; 0x3B9AC9FF is 999999999.
    const uint8_t bytes[10] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x3B, 0x9A, 0xC9, 0xFF};
    ptp_Timestamp_t ts;
    ptp_conv_Timestamp_from_array(&ts, bytes);
    EXPECT_EQ(ts.secondsField, 0x000102030405LL);
    EXPECT_EQ(ts.nanosecondsField, 0x3B9AC9FF);
    uint8_t out[10] = {};
    EXPECT_EQ(ptp_conv_Timestamp_to_array(out, &ts), 10);
    EXPECT_EQ(0, memcmp(out, bytes, sizeof(bytes)));

    const uint8_t id[8] = {0xF0, 0x01, 0x02, 0xFF, 0xFE, 0x03, 0x04, 0x05};
    ptp_ClockIdentity_t clock = 0;
    ptp_conv_clockid_from_array(&clock, id);
    EXPECT_EQ(clock, 0xF00102FFFE030405ULL);
    uint8_t idOut[8] = {};
    ptp_conv_clockid_to_array(idOut, &clock);
    EXPECT_EQ(0, memcmp(idOut, id, sizeof(id)));

    // Port identities compare the clock identity unsigned, so 0xF0… ranks above 0x70…, and only
    // then the port number.
    const ptp_PortIdentity_t high = {0xF000000000000000ULL, 1}, low = {0x7000000000000000ULL, 9},
                             highPort2 = {0xF000000000000000ULL, 2};
    EXPECT_EQ(ptp_cmp_PortIdentity(&high, &low), 1);
    EXPECT_EQ(ptp_cmp_PortIdentity(&low, &high), -1);
    EXPECT_EQ(ptp_cmp_PortIdentity(&high, &highPort2), -1);
    EXPECT_EQ(ptp_cmp_PortIdentity(&high, &high), 0);

    // 0x0100 has only bit 8 set; 16 is false even when all sixteen bits are set.
    EXPECT_TRUE(ptp_check_enable_state(0x0100, 8));
    EXPECT_FALSE(ptp_check_enable_state(0x0100, 7));
    EXPECT_FALSE(ptp_check_enable_state(0xFFFF, 16));
}

// One random operand: mostly values near the edges the conversions care about.
u128 RandomOperand(std::mt19937_64& rng)
{
    // raw spans all 128 bits. small is a random int64 shifted arithmetically by 0 to 63, giving
    // magnitudes from full range down to 0 or -1.
    const u128 raw = (static_cast<u128>(rng()) << 64) | rng();
    const __int128 small = static_cast<int64_t>(rng()) >> (rng() % 64);
    switch (rng() % 8) {
    case 0: return raw;
    case 1: return static_cast<u128>(small);
    // Within a signed byte of +2^47 and -2^47, the TimeInterval saturation edges.
    case 2: return static_cast<u128>(TWO_47 + static_cast<int8_t>(rng()));
    case 3: return static_cast<u128>(-TWO_47 + static_cast<int8_t>(rng()));
    case 4: return static_cast<u128>(static_cast<__int128>(small) * 1000000000);
    case 5:
        // A signed 32-bit value plus -2^31, 0 or +2^31, landing near the int32 and uint32 limits.
        return static_cast<u128>(static_cast<__int128>(static_cast<int32_t>(rng())) + (static_cast<int64_t>(rng() % 3) - 1) * (1LL << 31));
    case 6: return raw >> (rng() % 128);
    // raw shifted right by 1 to 127 and negated, so the result is never positive.
    default: return static_cast<u128>(-static_cast<__int128>(raw >> (1 + rng() % 127)));
    }
}

// name is the first word of each case line the oracle reads, second draws b, and run returns the
// result words to be joined.
struct Operation_t {
    const char* name;
    std::function<u128(std::mt19937_64&)> second; // how to draw b
    std::function<std::vector<u128>(u128, u128)> run;
};

std::vector<Operation_t> Operations()
{
    auto any = [](std::mt19937_64& rng) { return RandomOperand(rng); };
    // One draw in five is 0, 1 or 2, so zero and tiny divisors occur often.
    auto u32 = [](std::mt19937_64& rng) -> u128 { return rng() % 5 == 0 ? rng() % 3 : static_cast<uint32_t>(rng()); };
    // 0 to 255 covers the counts of 128 and over that must leave the value alone.
    auto count = [](std::mt19937_64& rng) -> u128 { return rng() % 256; };
    // b is still written (as 0), so every case line has three fields.
    auto unused = [](std::mt19937_64&) -> u128 { return 0; };
    auto binary = [](void (*f)(ptp_calc_t*, const ptp_calc_t*, const ptp_calc_t*)) {
        return [f](u128 a, u128 b) {
            ptp_calc_t x = V(a), y = V(b), r;
            f(&r, &x, &y);
            return std::vector<u128>{U(r)};
        };
    };
    auto withU32 = [](void (*f)(ptp_calc_t*, const ptp_calc_t*, uint32_t)) {
        return [f](u128 a, u128 b) {
            ptp_calc_t x = V(a), r;
            f(&r, &x, static_cast<uint32_t>(b));
            return std::vector<u128>{U(r)};
        };
    };
    auto withCount = [](void (*f)(ptp_calc_t*, const ptp_calc_t*, uint8_t)) {
        return [f](u128 a, u128 b) {
            ptp_calc_t x = V(a), r;
            f(&r, &x, static_cast<uint8_t>(b));
            return std::vector<u128>{U(r)};
        };
    };
    return {
        {"add", any, binary(ptp_calc_add)},
        {"sub", any, binary(ptp_calc_sub)},
        {"div", any, binary(ptp_calc_div)},
        {"add_u32", u32, withU32(ptp_calc_add_uint32)},
        {"sub_u32", u32, withU32(ptp_calc_sub_uint32)},
        {"mul_u32", u32, withU32(ptp_calc_mul_by_uint32)},
        {"div_u32", u32, withU32(ptp_calc_div_by_uint32)},
        {"shr", count, withCount(ptp_calc_logical_shift_right)},
        {"shl", count, withCount(ptp_calc_logical_shift_left)},
        {"cmp", any,
         [](u128 a, u128 b) {
             ptp_calc_t x = V(a), y = V(b);
             // The cast writes -1 as ffffffff, in the same form as every other result.
             return std::vector<u128>{static_cast<uint32_t>(ptp_calc_cmp(&x, &y))};
         }},
        {"neg", unused,
         [](u128 a, u128) {
             ptp_calc_t x = V(a), r;
             ptp_calc_twos_complement(&r, &x);
             return std::vector<u128>{U(r)};
         }},
        {"to_ts", unused,
         [](u128 a, u128) {
             ptp_calc_t x = V(a);
             ptp_Timestamp_t ts;
             ptp_calc_conv_to_Timestamp(&ts, &x);
             // Seconds are written as 64 bits and nanoseconds as 32 bits, both unsigned.
             return std::vector<u128>{static_cast<uint64_t>(ts.secondsField),
                                      static_cast<uint32_t>(ts.nanosecondsField)};
         }},
        {"from_ts", u32,
         [](u128 a, u128 b) {
             // Seconds come from a's low 64 bits and nanoseconds from b's low 32.
             const ptp_Timestamp_t ts = {static_cast<int64_t>(static_cast<uint64_t>(a)),
                                         static_cast<int32_t>(static_cast<uint32_t>(b))};
             ptp_calc_t r;
             ptp_calc_conv_from_Timestamp(&r, &ts);
             return std::vector<u128>{U(r)};
         }},
        {"to_ti", unused,
         [](u128 a, u128) {
             ptp_calc_t x = V(a);
             ptp_TimeInterval_t t;
             ptp_calc_conv_to_TimeInterval(&t, &x);
             return std::vector<u128>{static_cast<uint64_t>(t)};
         }},
        {"from_ti", unused,
         [](u128 a, u128) {
             const ptp_TimeInterval_t t = static_cast<int64_t>(static_cast<uint64_t>(a));
             ptp_calc_t r;
             ptp_calc_conv_from_TimeInterval(&r, &t);
             return std::vector<u128>{U(r)};
         }},
        {"to_u32_limited", unused,
         [](u128 a, u128) {
             ptp_calc_t x = V(a);
             return std::vector<u128>{ptp_calc_conv_to_uint32_limited(&x)};
         }},
        {"to_i32_limited", unused,
         [](u128 a, u128) {
             ptp_calc_t x = V(a);
             return std::vector<u128>{static_cast<uint32_t>(ptp_calc_conv_to_int32_limited(&x))};
         }},
        {"from_u32", unused,
         [](u128 a, u128) {
             ptp_calc_t r;
             // Three 32-bit words taken from a's bits 0, 32 and 64.
             ptp_calc_conv_from_uint32(&r, static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32),
                                       static_cast<uint32_t>(a >> 64));
             return std::vector<u128>{U(r)};
         }},
    };
}

std::string Joined(const std::vector<u128>& values)
{
    std::string text;
    for (u128 v : values) {
        text += (text.empty() ? "" : " ") + Hex(v);
    }
    return text;
}

// All cases and our answers are built first, then the oracle runs once over the case file and
// answers one line per case, in order.
TEST(PtpCalc, TwoThousandRandomOperandsPerOperationMatchThePythonOracle)
{
    TestSupport::TempRoot root;
    ASSERT_TRUE(root.LinkHostProgram("python3")) << "python3 is missing (scripts/setup installs it)";
    constexpr int PAIRS = 2000;
    // A fixed seed, so each run draws the same cases and failures repeat.
    std::mt19937_64 rng(0x5017D0C5);
    std::string input;
    std::vector<std::string> ours;
    std::vector<std::string> cases;
    for (const Operation_t& op : Operations()) {
        for (int i = 0; i < PAIRS; ++i) {
            const u128 a = RandomOperand(rng);
            const u128 b = op.second(rng);
            cases.push_back(std::string(op.name) + " " + Hex(a) + " " + Hex(b));
            input += cases.back() + "\n";
            ours.push_back(Joined(op.run(a, b)));
        }
    }
    const std::string path = root.WriteFile("/tmp/ptp-calc-cases", input);
    std::string output;
    // A non-zero exit from the oracle script fails the test before any comparison.
    ASSERT_EQ(0, XP::CProgramRunner::Run(
                     {"python3", SOLLWIND_SOURCE_DIR "/tests/ptp_stack/ptp_oracle.py", "calc", path}, &output));
    std::istringstream lines(output);
    std::string line;
    size_t index = 0;
    int mismatches = 0;
    // The index bound ignores extra oracle lines; too few lines are caught by the check after the
    // loop.
    while (std::getline(lines, line) && index < ours.size()) {
        // ++mismatches runs only on a difference, counting every mismatch, but only the first ten
        // are reported.
        if (line != ours[index] && ++mismatches <= 10) {
            ADD_FAILURE() << cases[index] << ": ours " << ours[index] << ", oracle " << line;
        }
        ++index;
    }
    EXPECT_EQ(index, ours.size()) << "the oracle answered fewer cases than asked";
    EXPECT_EQ(mismatches, 0);
}

} // namespace

} // namespace PtpCalcTestFile
