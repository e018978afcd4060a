// The RTP timer phase work of ptp_api_class: capture, the RTP value of the next tick, hard
// alignment and slewing.
#include "ptp_stack/src/arch/ptp_api_class.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int64_t NS_PER_S = 1000000000;
// Bounds the latch cycles in CaptureSelected; if every one returns the previous capture, that
// unchanged capture is still accepted.
constexpr uint32_t READ_ATTEMPTS = 65536;
constexpr uint32_t CAPTURE_LATCH = 1;
constexpr uint32_t CAPTURE_RELEASE = 0;
// Bit 31 of the phase register: setup_timer_ofs_phase ORs it onto the cycle count to request a
// load, and CorrectCapture reads it back as a load still pending.
constexpr uint32_t PHASE_LOAD = 0x80000000U;
constexpr uint32_t PHASE_CYCLES = 0x7FFFFFFFU;
// Bit 0 of the status register; while it is set, adjust_timer_offset returns code 2 and starts
// nothing.
constexpr uint32_t STATUS_ADJUSTING = 1U << 0;
// timer_set_adj_precalc lowers any cycle count above this by PHASE_WRAP, so 1388 stays 1388 and
// 1389 becomes 0.
constexpr uint32_t PHASE_WRAP_ABOVE = 1388;
constexpr uint32_t PHASE_WRAP = 1389;
// adjust_timer_offset refuses a maxNs above one second with code 4.
constexpr int MAX_SLEW_NS = 1000000000;
// Steps of a slew: the difference is spread over at least this many timer periods.
constexpr double SLEW_STEPS = 256.0;

// Return codes of adjust_timer_offset; each value also indexes ADJUST_TEXTS, so both lists must
// keep the same order.
enum Adjust_e {
    ADJUST_STARTED = 0,
    ADJUST_EXCESSIVE = 1,
    ADJUST_ONGOING = 2,
    ADJUST_NOT_LOCKED = 3,
    ADJUST_ARG_TOO_LARGE = 4,
    ADJUST_NOT_SELECTED = 5,
    ADJUST_NOT_NEEDED = 6,
};

const char* const ADJUST_TEXTS[] = {"Adjust started", "ERROR: Excessive Offset", "Adjust ongoing",  "PTP Not Locked",
                                    "Arg1 too large", "Timer not selected",      "No Adjust needed"};

typedef __float128 float128_t;

// Every quad of 2^112 or more is a whole number already; below that it fits an __int128.
const float128_t QUAD_WHOLE = static_cast<float128_t>(static_cast<unsigned __int128>(1) << 112);

// Rounds toward minus infinity without a quad math library: it truncates through __int128 and
// steps down when truncation went up, so -2.5 becomes -2 and then -3, while 2.5 becomes 2.
float128_t Floor(float128_t x)
{
    if (x >= QUAD_WHOLE || x <= -QUAD_WHOLE) {
        return x;
    }
    const __int128 whole = static_cast<__int128>(x); // toward zero
    const float128_t truncated = static_cast<float128_t>(whole);
    return truncated > x ? truncated - 1 : truncated;
}

// Low 32 bits of a non-negative whole number (0 for anything else).
uint32_t Low32(float128_t x)
{
    // Written as !(x >= 0) so that NaN also gives 0.
    if (!(x >= 0) || x >= QUAD_WHOLE) {
        return 0;
    }
    // The narrowing keeps the value modulo 2^32, so 2^32 + 5 gives 5; this is how RTP values wrap.
    return static_cast<uint32_t>(static_cast<unsigned __int128>(x));
}

} // namespace

// All checks come before any register access, and the outputs are written only on the success
// path.
int ptp_api_class::timer_set_adj_precalc(bool correct, uint32_t* time, uint32_t* phase, uint32_t* timeLabel,
                                         double* error)
{
    if (!m_TimerSelected) {
        std::printf("ERROR: Attempt to pre-calculate timer values without timer selected.");
        return 2;
    }
    const uint32_t timer = m_Selected.index;
    if (m_LockStatus == 0 || !m_FrequencySet[timer]) {
        if (m_Verbose) {
            std::printf(m_LockStatus == 0 ? "WARNING: timer_set_adj_precalc: Attempted to set timer Offset and Phase "
                                            "while Epoch counter unlocked."
                                          : "WARNING: timer_set_adj_precalc: Attempted to set timer Offset and Phase "
                                            "before frequency set.");
        }
        return 1;
    }
    Capture_t capture = {};
    uint32_t label = 0;
    if (!CaptureSelected(capture, label)) {
        return 1;
    }
    // setup_timer_ofs_phase asks for this correction, since its own earlier phase load may still
    // be pending; adjust_timer_offset does not ask for it.
    if (correct) {
        CorrectCapture(capture);
    }
    if (m_Verbose) {
        std::printf("INFO: (%s) timer_set_adj_precalc[%u]: Seconds = %u, NS = %u, timelabel = %u\n", TimeText(), timer,
                    capture.seconds, capture.nanoseconds, label);
    }
    uint32_t rtpTime = 0;
    uint32_t cycles = 0;
    double rounding = 0.0;
    // Uses the nominal frequency, not the rate of the programmed M/N.
    if (calc_rtp_val_phase(capture.seconds, capture.nanoseconds, m_TimerHz[timer], &rtpTime, &cycles, &rounding) != 0) {
        return 1;
    }
    if (m_Verbose) {
        std::printf("INFO: calc_rtp_val_phase[%i] (sec, nsec, Freq %lf, Time %u, Phase %u, error %f ns\n",
                    static_cast<int>(timer), m_TimerHz[timer], rtpTime, cycles, rounding);
    }
    // Worked case: 2000 cycles leave as 611.
    if (cycles > PHASE_WRAP_ABOVE) {
        cycles -= PHASE_WRAP;
    }
    *time = rtpTime;
    *phase = cycles;
    *timeLabel = label;
    *error = rounding;
    return 0;
}

// Holds the latch while it reads seconds, nanoseconds and the label, then releases it. A register
// failure returns false and leaves the stored previous capture unchanged.
bool ptp_api_class::CaptureSelected(Capture_t& capture, uint32_t& timeLabel)
{
    // The latch may hand back the previous capture until the counter moved on; the number of
    // tries is bounded so that a stopped counter cannot hold the main loop.
    const Capture_t previous = m_PreviousCapture[m_Selected.index];
    for (uint32_t attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        int rc = int_write_reg(m_Selected.captureControl, CAPTURE_LATCH);
        rc |= int_read_reg(m_Selected.captureSeconds, &capture.seconds);
        rc |= int_read_reg(m_Selected.captureNanoseconds, &capture.nanoseconds);
        rc |= int_read_reg(m_Selected.timeLabel, &timeLabel);
        rc |= int_write_reg(m_Selected.captureControl, CAPTURE_RELEASE);
        if (rc != 0) {
            return false;
        }
        if (capture.seconds != previous.seconds || capture.nanoseconds != previous.nanoseconds) {
            break;
        }
    }
    // Kept per timer, so a change of selection never compares captures of different timers.
    m_PreviousCapture[m_Selected.index] = capture;
    return true;
}

// At the 200 MHz reference (5 ns per cycle), phase 0x80000064 is a pending load of 100 cycles, so
// 10 s 200 ns becomes 9 s 999999700 ns.
void ptp_api_class::CorrectCapture(Capture_t& capture)
{
    // A phase load still pending (bit 31) means the timer's tick lies that many reference
    // cycles before the captured instant.
    uint32_t phase = 0;
    if (int_read_reg(m_Selected.phase, &phase) != 0 || (phase & PHASE_LOAD) == 0) {
        return;
    }
    const int64_t backNs = static_cast<int64_t>((phase & PHASE_CYCLES) * (NS_PER_S / m_ReferenceHz) + 0.5);
    int64_t total = static_cast<int64_t>(capture.seconds) * NS_PER_S + capture.nanoseconds - backNs;
    // A correction larger than the captured time stops at 0 s 0 ns.
    total = std::max<int64_t>(total, 0);
    capture.seconds = static_cast<uint32_t>(total / NS_PER_S);
    capture.nanoseconds = static_cast<uint32_t>(total % NS_PER_S);
}

// Worked case at 90 kHz and 200 MHz: t = 1 s + 20000 ns, period 11111.11 ns, 2222 cycles per
// period. Rounding gives 90002 ticks, one past t, so 90001 are kept. The 8888.89 ns since that
// tick round to 1778 cycles, so time = 90002, phase = 444 and error = -1.11 ns.
int ptp_api_class::calc_rtp_val_phase(uint32_t seconds, uint32_t nanoseconds, double frequency, uint32_t* time,
                                      uint32_t* phase, double* error)
{
    *time = 0;
    *phase = 0;
    *error = 0.0;
    // The negated comparisons also reject NaN; the outputs stay zero.
    if (!(frequency > 0.0) || !(m_ReferenceHz > 0.0)) {
        return 1;
    }
    // In 128-bit floating point: nanoseconds since the epoch exceed the 64-bit mantissa of the
    // 80-bit long double, and the period is not a whole number of nanoseconds.
    const float128_t nsPerS = static_cast<float128_t>(NS_PER_S);
    const float128_t half = static_cast<float128_t>(0.5);
    const float128_t t = static_cast<float128_t>(seconds) * nsPerS + static_cast<float128_t>(nanoseconds);
    const float128_t period = nsPerS / static_cast<float128_t>(frequency);
    const float128_t reference = nsPerS / static_cast<float128_t>(m_ReferenceHz);
    const float128_t cyclesPerPeriod = Floor(period / reference + half);
    float128_t ticks = Floor(t / period + half);
    // Rounding to nearest can pick the tick after t; stepping back keeps the time since the tick
    // non-negative.
    if (t - ticks * period < 0) {
        ticks -= 1;
    }
    const float128_t cyclesSinceTick = Floor((t - ticks * period) / reference + half);
    *time = Low32(ticks + 1);
    *phase = Low32(cyclesPerPeriod - cyclesSinceTick);
    *error = static_cast<double>(t - (cyclesSinceTick * reference + ticks * period));
    return 0;
}

int ptp_api_class::setup_timer_ofs_phase()
{
    uint32_t rtpTime = 0, cycles = 0, label = 0;
    double rounding = 0.0;
    if (timer_set_adj_precalc(true, &rtpTime, &cycles, &label, &rounding) != 0) {
        return 1;
    }
    uint32_t offset = 0;
    if (int_read_reg(m_Selected.offset, &offset) != 0) {
        return 1;
    }
    // The sum wraps modulo 2^32: offset 10, computed value 5 and label 8 give 7, which moves the
    // label onto the computed value.
    int rc = int_write_reg(m_Selected.offset, offset + rtpTime - label);
    rc |= int_write_reg(m_Selected.phase, cycles | PHASE_LOAD);
    return rc != 0 ? 1 : 0;
}

int ptp_api_class::setup_all_timer_ofs_phase()
{
    // Only timer 0's mode is checked here; select_timer refuses either timer outside mode 2 with
    // code 2.
    if (m_TimerMode[0] != MODE_INDEPENDENT) {
        std::printf("ERROR: RTP 90 Counter is not in independent mode (mode 2) - it is in mode %i. All other modes "
                    "are depracated. Select mode 2.\n",
                    static_cast<int>(m_TimerMode[0]));
        return 2;
    }
    const int rc = AlignTimer(0);
    // Timer 1 is aligned only if timer 0 succeeded, and the last timer tried stays selected.
    return rc != 0 ? rc : AlignTimer(1);
}

int ptp_api_class::AlignTimer(uint32_t timer)
{
    const int rc = select_timer(static_cast<int>(timer));
    return rc != 0 ? rc : setup_timer_ofs_phase();
}

// Register failures and every refusal from timer_set_adj_precalc are both reported as code 3.
int ptp_api_class::adjust_timer_offset(int maxNs)
{
    if (!m_TimerSelected) {
        return ADJUST_NOT_SELECTED;
    }
    if (maxNs > MAX_SLEW_NS) {
        std::printf("ERROR: Max time difference of %i ns is too large.\n", maxNs);
        return ADJUST_ARG_TOO_LARGE;
    }
    uint32_t status = 0;
    if (int_read_reg(m_Selected.status, &status) != 0) {
        return ADJUST_NOT_LOCKED;
    }
    if (status & STATUS_ADJUSTING) {
        return ADJUST_ONGOING;
    }
    uint32_t rtpTime = 0, cycles = 0, label = 0;
    double rounding = 0.0;
    if (timer_set_adj_precalc(false, &rtpTime, &cycles, &label, &rounding) != 0) {
        return ADJUST_NOT_LOCKED;
    }
    const uint32_t timer = m_Selected.index;
    if (m_Verbose) {
        std::printf("INFO: (%s) adjust_timer_offset[%u]: RTP Time = %u, TL = %u, Phase = %u ", TimeText(), timer,
                    rtpTime, label, cycles);
    }
    const double period = 1e9 / m_TimerHz[timer];
    const double actualHz = m_TimerN[timer] != 0 ? m_ReferenceHz * m_TimerM[timer] / m_TimerN[timer] : 0.0;
    // This line is printed for timer 0 even when verbose is off.
    if (timer == 0) {
        std::printf("DEBUG: adjust_timer_offset: TimerFreq %lf (%lf * %u/%u); Period %lf", actualHz, m_ReferenceHz,
                    m_TimerM[timer], m_TimerN[timer], period);
    }
    // The label may lie on either side of the ideal value; the 32-bit difference is signed.
    const int32_t ticks = static_cast<int32_t>(rtpTime - label);
    // Two ticks at 90 kHz with 444 cycles still to go give 22222.2 - 2220 = 20002.2 ns.
    const double difference = ticks * period - cycles * (1e9 / m_ReferenceHz);
    const bool negative = difference < 0;
    // Saturated: a timer tuned to a tiny nominal rate has periods beyond any integer.
    const double magnitude = dabs(difference);
    const int64_t d = magnitude < 4e18 ? static_cast<int64_t>(magnitude) : INT64_MAX;
    if (m_Verbose) {
        std::printf("Time Difference = %u\n", static_cast<uint32_t>(d));
    }
    // d is the truncated magnitude, so a negative maxNs makes even 0 excessive.
    if (d > maxNs) {
        return ADJUST_EXCESSIVE;
    }
    if (d < 2 * (1e9 / m_ReferenceHz)) {
        return ADJUST_NOT_NEEDED;
    }
    return SlewStart(static_cast<double>(d), negative);
}

// At 90 kHz (period/256 = 43.4): a 5000 ns difference gives step 19.53 and length 256; 100000 ns
// gives step 43.4 and length 2304; 100 ns gives step 1 and length 100.
int ptp_api_class::SlewStart(double differenceNs, bool negative)
{
    const uint32_t timer = m_Selected.index;
    const double period = 1e9 / m_TimerHz[timer];
    double step = std::min(differenceNs / SLEW_STEPS, std::max(period / SLEW_STEPS, 1.0));
    uint32_t length = 0;
    if (step < 1.0) {
        step = 1.0;
        length = static_cast<uint32_t>(differenceNs);
    } else {
        length = static_cast<uint32_t>(differenceNs / step);
    }
    // A timer ahead of the epoch runs slower for a while (a longer period), one behind faster.
    const double actualHz = m_TimerN[timer] != 0 ? m_ReferenceHz * m_TimerM[timer] / m_TimerN[timer] : 0.0;
    const double adjustedPeriod = (actualHz > 0.0 ? 1e9 / actualHz : 0.0) + (negative ? step : -step);
    // The adjusted rate as a fraction of the reference, which double_to_ratio turns into M/N.
    const double ratio = adjustedPeriod > 0.0 ? (1e9 / adjustedPeriod) / m_ReferenceHz : 0.0;
    uint32_t m = 0;
    // Seeded with the timer's requested N, the value double_to_ratio scales toward when limiting.
    uint32_t n = m_SelectedRequestedN;
    double ratioError = 0.0;
    double_to_ratio(ratio, m_SelectedNLimit, m_SelectedTolerance, &m, &n, &ratioError);
    // An M or N of 0 is no usable ratio, so nothing is written.
    if (m == 0 || n == 0) {
        return ADJUST_NOT_NEEDED;
    }
    int rc = int_write_reg(m_Selected.adjustM, m);
    rc |= int_write_reg(m_Selected.adjustN, n);
    rc |= int_write_reg(m_Selected.adjustLength, length);
    // The strobe comes last, after the ratio and the length are in place.
    rc |= Strobe(m_Selected.adjustStrobe);
    return rc != 0 ? ADJUST_NOT_LOCKED : ADJUST_STARTED;
}

int ptp_api_class::adjust_all_timer_offsets(int maxNs, uint32_t flags)
{
    const int code0 = AdjustOne(0, maxNs, flags);
    const int code1 = AdjustOne(1, maxNs, flags);
    // Timer 0 code 1 and timer 1 code 6 give 0x10600; bits 0-7 stay 0.
    return (code0 << 16) | (code1 << 8);
}

int ptp_api_class::AdjustOne(uint32_t timer, int maxNs, uint32_t flags)
{
    // Every refused selection is reported as code 5, whatever select_timer returned.
    const int code = select_timer(static_cast<int>(timer)) == 0 ? adjust_timer_offset(maxNs) : ADJUST_NOT_SELECTED;
    // An offset beyond maxNs gets a hard alignment instead; that result is dropped and code 1 is
    // still returned.
    if (code == ADJUST_EXCESSIVE) {
        (void)setup_timer_ofs_phase();
    }
    if (m_Verbose && ((flags >> timer) & 1U)) {
        std::printf("INFO: (%s) Timer %u Adjust returned %i (%s).\n", TimeText(), timer, code, ADJUST_TEXTS[code]);
    }
    return code;
}
