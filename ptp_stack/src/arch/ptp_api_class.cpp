/*
 * Drives the PTP timer block. Its epoch counter advances by a set increment at m/n of the
 * reference clock, and each RTP timer also runs at m/n of the reference. double_to_ratio turns
 * each frequency into m and n; they are written and then taken up by a 0, 1, 0 strobe, and the
 * same strobe commits epoch sets and adds. A timer must be given independent mode and be selected
 * before set_timer_freq. select_timer copies that timer's N-limit settings into the selected
 * fields. set_epoch_timer_freq and set_lock_status(1) recompute every timer against the epoch
 * ratio, using the frequencies stored by earlier set_timer_freq calls.
 */
#include "ptp_stack/src/arch/ptp_api_class.h"

#include "ptp_stack/libptp/src/core/ptp_log.h"

#include <cmath>
#include <cstdio>

namespace {

// PTP timer block, offsets from the base.
constexpr uint32_t REG_EPOCH_SET_SECONDS = 0x20;
constexpr uint32_t REG_EPOCH_SET_NANOSECONDS = 0x24;
constexpr uint32_t REG_EPOCH_SET_STROBE = 0x28;
constexpr uint32_t REG_EPOCH_M = 0x30;
constexpr uint32_t REG_EPOCH_N = 0x34;
constexpr uint32_t REG_EPOCH_RATIO_STROBE = 0x38;
constexpr uint32_t REG_EPOCH_ADD_SECONDS = 0x40;     // signed
constexpr uint32_t REG_EPOCH_ADD_NANOSECONDS = 0x44; // signed
constexpr uint32_t REG_EPOCH_ADD_STROBE = 0x48;
// Read as a pair by get_ptp_seconds.
constexpr uint32_t REG_SECONDS = 0x50;
constexpr uint32_t REG_SECONDS_COMPANION = 0x54;
// Per RTP timer, around T: timer 0 (RTP 90) and timer 1 (RTP 48).
constexpr uint32_t TIMER_T[] = {0x90, 0xD0};

constexpr uint32_t FAILED_READ_VALUE = 0xDEADDEAD;
constexpr double NS_PER_S = 1000000000.0;
constexpr int64_t NS_PER_S_INT = 1000000000;
// Increment range in nanoseconds accepted by set_epoch_timer_increment.
constexpr int MIN_INCREMENT = 1;
constexpr int MAX_INCREMENT = 255;
constexpr uint32_t MAX_SET_NANOSECONDS = 999999999;
// Bound on get_ptp_seconds's retries; after the last attempt the last pair read is used.
constexpr uint32_t READ_ATTEMPTS = 65536;
// Bound on continued-fraction terms in double_to_ratio.
constexpr int RATIO_MAX_STEPS = 64;

// Indexed by timer number, in the same order as TIMER_T.
const char* const MODE_ERRORS[] = {
    "ERROR: RTP 90 Counter is not in independent mode (mode 2) - it is in mode %i. All other modes are depracated. "
    "Select mode 2.\n",
    "ERROR: RTP 48 Counter is not in independent mode (mode 2) - it is in mode %i. All other modes are depracated. "
    "Select mode 2.\n",
};

} // namespace

// Clears the lock status and the selection, so select_timer is needed again. Timer tables,
// increment and ratios keep their values.
void ptp_api_class::init(ptp_reg_read_fnc_t read, ptp_reg_write_fnc_t write, uint32_t base)
{
    m_Read = read;
    m_Write = write;
    m_Base = base;
    m_LockStatus = 0;
    m_TimerSelected = false;
}

// Only recorded, and nothing is written; select_timer and set_timer_freq check it. Out-of-range
// timers are ignored.
void ptp_api_class::set_timer_mode(uint32_t timer, uint32_t mode)
{
    if (timer < TIMER_COUNT) {
        m_TimerMode[timer] = mode;
    }
}

// requestedN is the N that double_to_ratio aims for when limit is set; set_timer_freq replaces it
// with the N it generates.
void ptp_api_class::set_timer_n_limit(uint32_t timer, bool limit, uint32_t requestedN, double tolerance)
{
    if (timer < TIMER_COUNT) {
        m_NLimit[timer] = limit;
        m_RequestedN[timer] = requestedN;
        m_NTolerance[timer] = tolerance;
    }
}

// Only stored; add_sub_epoch_time and LockedRequest use it, and nothing is written to the block
// here.
int ptp_api_class::set_epoch_timer_increment(int ns)
{
    if (ns < MIN_INCREMENT || ns > MAX_INCREMENT) {
        std::printf("ERROR: Tried to set %ins. Min is 1ns, max is 255ns.\n", ns);
        return 1;
    }
    if (m_Verbose) {
        std::printf("INFO: set_epoch_timer_increment (%i ns) (was %i).\n", ns, static_cast<int>(m_EpochIncrement));
    }
    m_EpochIncrement = static_cast<uint32_t>(ns);
    return 0;
}

int ptp_api_class::set_epoch_time(uint32_t seconds, uint32_t nanoseconds, bool flag)
{
    if (m_Verbose) {
        std::printf("INFO: (%s) set_epoch_time: (%u sec, %u ns, %u)\n", TimeText(), seconds, nanoseconds,
                    static_cast<unsigned>(flag));
    }
    // A whole second in the nanoseconds is refused: the counter would hold a time that does
    // not exist until its next carry.
    if (nanoseconds > MAX_SET_NANOSECONDS) {
        std::printf("ERROR: Maximum nanosecond set value is %i\n", static_cast<int>(MAX_SET_NANOSECONDS));
        return 1;
    }
    // Nanoseconds, then seconds, then the strobe that commits them. Codes are OR'd so all three
    // writes are tried, and any failure gives 1. The flag is only printed.
    int rc = int_write_reg(REG_EPOCH_SET_NANOSECONDS, nanoseconds);
    rc |= int_write_reg(REG_EPOCH_SET_SECONDS, seconds);
    rc |= Strobe(REG_EPOCH_SET_STROBE);
    return rc != 0 ? 1 : 0;
}

int ptp_api_class::add_sub_epoch_time(int32_t seconds, int32_t nanoseconds)
{
    // Also refuses before any increment was set.
    if (m_EpochIncrement == 0) {
        std::printf("ERROR: Attempted to add / subtract epoch time value before epoch counter increment set. Rather "
                    "use 'set_epoch_time' function.");
        return 1;
    }
    if (m_Verbose) {
        std::printf("INFO: (%s) add_sub_epoch_time: (%i sec, %i ns)\n", TimeText(), seconds, nanoseconds);
    }
    // The cycle in which the counter takes the step does not count its own increment.
    int64_t s = seconds;
    // Computed in 64 bits so the sum cannot overflow. Only an upward carry is folded: increment 8
    // with 999999995 ns gives 1 s extra and 3 ns, while -500 ns gives -492 ns unchanged.
    int64_t ns = static_cast<int64_t>(nanoseconds) + m_EpochIncrement;
    if (ns >= NS_PER_S_INT) {
        ns -= NS_PER_S_INT;
        s += 1;
    }
    int rc = int_write_reg(REG_EPOCH_ADD_SECONDS, static_cast<uint32_t>(s));
    rc |= int_write_reg(REG_EPOCH_ADD_NANOSECONDS, static_cast<uint32_t>(ns));
    rc |= Strobe(REG_EPOCH_ADD_STROBE);
    return rc != 0 ? 1 : 0;
}

int ptp_api_class::set_epoch_timer_freq(double frequency, double* actual, double* error)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Sample Offset the req_frequency is %f\n", frequency);
    // Written as a negated comparison so NaN is refused too.
    if (!(frequency <= m_ReferenceHz)) {
        std::printf("ERROR: Requested frequency of %f must be lower than reference frequency of %f.\n", frequency,
                    m_ReferenceHz);
        return 1;
    }
    // The requested ratio is kept, not the achieved m/n, and LockedRequest scales timers by it.
    m_EpochRatio = frequency / m_ReferenceHz;
    uint32_t m = 0;
    uint32_t n = 0;
    double ratioError = 0.0;
    double_to_ratio(m_EpochRatio, false, 0.0, &m, &n, &ratioError);
    const double achieved = n != 0 ? m * m_ReferenceHz / n : 0.0;
    const double achievedError = dabs(achieved - frequency);
    if (actual) {
        *actual = achieved;
    }
    if (error) {
        *error = achievedError;
    }
    if (m_Verbose) {
        std::printf("INFO: (%s) set_epoch_timer_freq (Req = %f (%u / %u)) Ref = %f, => %f, error = %f.\n", TimeText(),
                    frequency, m, n, m_ReferenceHz, achieved, achievedError);
    }
    m_EpochM = m;
    m_EpochN = n;
    int rc = int_write_reg(REG_EPOCH_M, m);
    rc |= int_write_reg(REG_EPOCH_N, n);
    rc |= Strobe(REG_EPOCH_RATIO_STROBE);
    (void)set_all_timer_freqs(true);
    return rc != 0 ? 1 : 0;
}

// Returns 1 for an out-of-range number and 2 for a timer not in independent mode. On either
// failure the previous selection stays.
int ptp_api_class::select_timer(int n)
{
    if (n < 0 || n >= static_cast<int>(TIMER_COUNT)) {
        std::printf("ERROR: Invalid timer number %i selected. Valid range is 0-2.\n", n);
        return 1;
    }
    if (m_TimerMode[n] != MODE_INDEPENDENT) {
        std::printf(MODE_ERRORS[n], static_cast<int>(m_TimerMode[n]));
        return 2;
    }
    m_Selected = RegsOf(static_cast<uint32_t>(n));
    m_SelectedNLimit = m_NLimit[n];
    m_SelectedRequestedN = m_RequestedN[n];
    m_SelectedTolerance = m_NTolerance[n];
    m_TimerSelected = true;
    return 0;
}

int ptp_api_class::set_timer_freq(double frequency, bool lock, bool store, double* actual, double* error)
{
    if (!m_TimerSelected) {
        std::printf("ERROR: set_timer_freq: Attempting to set timer frequency without timer selected.");
        return 1;
    }
    const uint32_t timer = m_Selected.index;
    if (m_TimerMode[timer] != MODE_INDEPENDENT) {
        std::printf("ERROR: set_timer_freq[%i]: requires independent_mode of 2 (other modes are depracated) - mode set "
                    "to %i \n",
                    static_cast<int>(timer), static_cast<int>(m_TimerMode[timer]));
        return 1;
    }
    double request = frequency;
    // Locking needs a nonzero lock status from set_lock_status. The request then carries the
    // epoch's correction.
    if (lock) {
        if (m_LockStatus == 0) {
            if (m_Verbose) {
                std::printf("WARNING: set_timer_freq: Tried to lock timer to epoch frequency while epoch timer "
                            "unlocked.");
            }
            return 1;
        }
        request = LockedRequest(frequency);
    }
    if (!(request <= m_ReferenceHz)) {
        std::printf("ERROR: set_timer_freq: Requested frequency of %f must be lower than reference frequency of %f.\n",
                    request, m_ReferenceHz);
        return 1;
    }
    uint32_t m = 0;
    // Passed in as the N to aim for; double_to_ratio uses it only when the N limit is set.
    uint32_t n = m_SelectedRequestedN;
    double ratioError = 0.0;
    double_to_ratio(request / m_ReferenceHz, m_SelectedNLimit, m_SelectedTolerance, &m, &n, &ratioError);
    // With the limit, the generated N becomes the aim for the next call on this timer.
    if (m_SelectedNLimit) {
        m_SelectedRequestedN = n;
        m_RequestedN[timer] = n;
    }
    const double achieved = n != 0 ? m * m_ReferenceHz / n : 0.0;
    const double achievedError = dabs(achieved - request);
    if (actual) {
        *actual = achieved;
    }
    if (error) {
        *error = achievedError;
    }
    if (m_Verbose) {
        std::printf("INFO: (%s) set_timer_freq [%u]: Req = %f, Ref = %f, Actual = %f, ratio is %i / %i, error = %f.\n",
                    TimeText(), timer, request, m_ReferenceHz, achieved, static_cast<int>(m), static_cast<int>(n),
                    achievedError);
    }
    int rc = int_write_reg(m_Selected.m, m);
    rc |= int_write_reg(m_Selected.n, n);
    rc |= Strobe(m_Selected.ratioStrobe);
    // Recorded even when the writes failed.
    m_FrequencySet[timer] = true;
    m_TimerM[timer] = m;
    m_TimerN[timer] = n;
    // The unadjusted frequency is stored so set_all_timer_freqs can apply a newer correction to it
    // later.
    if (store) {
        m_TimerHz[timer] = frequency;
    }
    return rc != 0 ? 1 : 0;
}

// Every timer is tried, and the first nonzero code is returned. The selection is left on the last
// timer that selected successfully.
int ptp_api_class::set_all_timer_freqs(bool lock)
{
    int result = 0;
    for (uint32_t timer = 0; timer < TIMER_COUNT; ++timer) {
        int rc = select_timer(static_cast<int>(timer));
        if (rc == 0) {
            rc = set_timer_freq(m_TimerHz[timer], lock, false, nullptr, nullptr);
        }
        if (result == 0) {
            result = rc;
        }
    }
    return result;
}

// With a 125 MHz reference and an 8 ns increment, the nominal ratio is 1.25e8 / 1.25e8 = 1. An
// epoch ratio of 1.0000001 then asks each timer for its frequency times 1.0000001.
double ptp_api_class::LockedRequest(double frequency)
{
    if (m_EpochIncrement != 0 && m_EpochRatio >= 0.0) {
        // The epoch clock's nominal ratio is 1e9 / increment per second of reference; the
        // timer takes over the correction the servo applied on top of it.
        return frequency * m_EpochRatio / ((NS_PER_S / m_EpochIncrement) / m_ReferenceHz);
    }
    if (m_Verbose) {
        std::printf("WARNING: set_timer_freq: Unable to lock to Epoch timer frequency, as epoch timer has not been set "
                    "up yet.");
    }
    return frequency;
}

void ptp_api_class::set_lock_status(uint32_t status)
{
    m_LockStatus = status;
    // Any value is stored, but only 1 re-derives the timers and aligns them. Timer 1 is aligned
    // only after timer 0 aligned with 0.
    if (status != 1) {
        return;
    }
    (void)set_all_timer_freqs(true);
    if (AlignTimer(0) == 0) {
        (void)AlignTimer(1);
    }
}

void ptp_api_class::set_sample_offset(int32_t seconds, int32_t nanoseconds)
{
    m_SampleOffsetSeconds.store(seconds);
    m_SampleOffsetNanoseconds.store(nanoseconds);
}

void ptp_api_class::get_sample_offset(int32_t* seconds, int32_t* nanoseconds) const
{
    *seconds = m_SampleOffsetSeconds.load();
    *nanoseconds = m_SampleOffsetNanoseconds.load();
}

// Continued fraction of a value in [0, 1]. Anything else gives 0/1 with the value's magnitude as
// the error; NaN passes through. The loop stops on an exact fit, within value /
// 2^m_RatioPrecision, before a term beyond 32 bits, or after 64 terms. For example, 0.375 passes
// 0/1, 1/2 and 1/3 and stops at 3/8.
void ptp_api_class::double_to_ratio(double value, bool limitN, double tolerance, uint32_t* m, uint32_t* n,
                                    double* error)
{
    if (!(value >= 0.0 && value <= 1.0)) {
        *m = 0;
        *n = 1;
        *error = std::isnan(value) ? value : dabs(value);
        return;
    }
    const double bound = value / std::ldexp(1.0, static_cast<int>(m_RatioPrecision));
    double h1 = 1.0, h2 = 0.0, k1 = 0.0, k2 = 1.0;
    double h = 0.0, k = 1.0;
    double x = value;
    for (int step = 0; step < RATIO_MAX_STEPS; ++step) {
        const double a = std::floor(x);
        const double hNext = a * h1 + h2;
        const double kNext = a * k1 + k2;
        // A convergent beyond 32 bits cannot be written; the one before it is the best there is.
        if (hNext > UINT32_MAX || kNext > UINT32_MAX) {
            break;
        }
        h = hNext;
        k = kNext;
        if (dabs(value - h / k) <= bound || x - a <= 0.0) {
            break;
        }
        x = 1.0 / (x - a);
        h2 = h1;
        h1 = h;
        k2 = k1;
        k1 = k;
    }
    // Scales the fraction towards the N asked for in *n, in steps of tolerance. With 3/8, a
    // requested N of 1000 and a tolerance of 1, the scale is 125, giving 375/1000.
    if (limitN && tolerance > 0.0 && *n != 0) {
        const double scale = std::floor(*n / k / tolerance) * tolerance;
        // A scale that would leave N at 0 or beyond 32 bits is not applied.
        if (k * scale >= 1.0 && k * scale <= UINT32_MAX) {
            if (m_Verbose) {
                std::printf("INFO: N Val Diff percentage = %f, req = %u, gen = %u\n", (k * scale - *n) * 100.0 / *n, *n,
                            static_cast<uint32_t>(k * scale));
            }
            h *= scale;
            k *= scale;
        }
    }
    *m = static_cast<uint32_t>(h);
    *n = static_cast<uint32_t>(k);
    *error = dabs(static_cast<double>(*m) / *n - value);
}

// m_LastSeconds carries the previous result between calls. Read results are not checked, so a
// refused read leaves its 0xDEADDEAD output in the pair.
uint32_t ptp_api_class::get_ptp_seconds()
{
    // The counter may carry between the reads of its two words: a pair counts only when the
    // companion word held still and either the pair moved on or the seconds held still too.
    uint32_t seconds = 0;
    uint32_t companion = 0;
    for (uint32_t attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        uint32_t s1 = 0, c1 = 0, s2 = 0, c2 = 0;
        (void)int_read_reg(REG_SECONDS, &s1);
        (void)int_read_reg(REG_SECONDS_COMPANION, &c1);
        (void)int_read_reg(REG_SECONDS, &s2);
        (void)int_read_reg(REG_SECONDS_COMPANION, &c2);
        seconds = s2;
        companion = c2;
        const bool moved = s2 != m_LastSeconds[0] || c2 != m_LastSeconds[1];
        if (c1 == c2 && (moved || s1 == s2)) {
            break;
        }
    }
    m_LastSeconds[0] = seconds;
    m_LastSeconds[1] = companion;
    return seconds;
}

// The result lives in a static buffer that the next call overwrites. For example, 90061 gives "
// 1 01:01:01".
const char* ptp_api_class::display_seconds(uint32_t seconds)
{
    static char text[20];
    std::snprintf(text, sizeof(text), "%6u %02u:%02u:%02u", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

int ptp_api_class::int_write_reg(uint32_t offset, uint32_t value)
{
    if (!Initialised()) {
        std::printf("WARNING: Attempting Write in uninitailized API (ptp_api_class)");
        return -1;
    }
    return m_Write(m_Base + offset, value);
}

int ptp_api_class::int_read_reg(uint32_t offset, uint32_t* value)
{
    if (!Initialised()) {
        std::printf("WARNING: Attempting Read in uninitailized API (ptp_api_class)");
        *value = FAILED_READ_VALUE;
        return -1;
    }
    return m_Read(m_Base + offset, value);
}

double ptp_api_class::dabs(double value)
{
    return std::fabs(value);
}

// Registers run from 0x0C below T to 0x2C above it, skipping T+0x18; for timer 1 (T 0xD0) they
// start at 0xC4. The last member is the timer number.
ptp_api_class::TimerRegs_t ptp_api_class::RegsOf(uint32_t timer)
{
    const uint32_t t = TIMER_T[timer];
    return {t - 0x0C, t - 0x08, t - 0x04, t + 0x00, t + 0x04, t + 0x08, t + 0x0C, t + 0x10,
            t + 0x14, t + 0x1C, t + 0x20, t + 0x24, t + 0x28, t + 0x2C, timer};
}

// All three writes are tried; their codes are OR'd, so any failure shows as nonzero.
int ptp_api_class::Strobe(uint32_t offset)
{
    int rc = int_write_reg(offset, 0);
    rc |= int_write_reg(offset, 1);
    rc |= int_write_reg(offset, 0);
    return rc;
}

// Reads the hardware seconds on each call and so also updates m_LastSeconds.
const char* ptp_api_class::TimeText()
{
    return display_seconds(get_ptp_seconds());
}

// The same test as the MAC block's, so before init each access returns -1 with a warning.
bool ptp_api_class::Initialised() const
{
    return m_Base != 0 && m_Read && m_Write;
}
