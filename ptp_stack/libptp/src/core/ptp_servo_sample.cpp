// The servo's per-sample work: the offset sample (report, abnormal samples, step or lock,
// stage checks, steering) and the frequency measurement with the stage advance.
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_servo.h"
#include "ptp_stack/libptp/src/core/ptp_servo_internal.h"
#include "ptp_stack/src/arch/brantel_ll_api.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"

#include <cstdint>

using namespace ptp_servo_internal;

namespace {

constexpr int32_t ABNORMAL_NS = 100000;
constexpr uint32_t TIME_ERROR_DROPS = 3;
constexpr double EPOCH_NOMINAL_HZ = 100000000.0;
constexpr uint32_t FILTER_SHIFT = 10;
constexpr uint32_t COEF_SHIFT = 20;
constexpr uint8_t FINE_SHIFT = 30;
constexpr double FINE_ONE = 1073741824.0; // 2^30
constexpr uint64_t SAMPLE_COEF_MIN = 0x39999999ULL;
constexpr uint64_t SAMPLE_COEF_MAX = 0x46666666ULL;
constexpr int64_t INT32_LIMIT = 2147483647;
constexpr double COEF_ONE = 1125899906842624.0; // 2^50

// Consecutive abnormal samples while LOCKED; lives as long as the process.
uint32_t g_TimeError = 0;

int32_t Int32Limited(int64_t value)
{
    if (value > INT32_LIMIT) {
        return static_cast<int32_t>(INT32_LIMIT);
    }
    return value < -INT32_LIMIT - 1 ? static_cast<int32_t>(-INT32_LIMIT - 1) : static_cast<int32_t>(value);
}

// A coefficient change as a real number.
double SignedReal(int64_t delta)
{
    return static_cast<double>(delta) / COEF_ONE;
}

ptp_servo_stage_t& Stage()
{
    return gp_servo->stage[gp_servo->currentStage];
}

void Remember(const ptp_calc_t& q)
{
    gp_servo->prevOffset = q;
    gp_servo->prevOffsetValid = 1;
}

void ReportOffset(const ptp_calc_t& p)
{
    ptp_Timestamp_t ts;
    ptp_calc_conv_to_Timestamp(&ts, &p);
    brantel_ll_api.ptp.set_sample_offset(Int32Limited(ts.secondsField), ts.nanosecondsField);
}

bool IsAbnormal(const ptp_calc_t& p)
{
    const ptp_calc_t magnitude = calc_abs(p);
    ptp_Timestamp_t ts;
    ptp_calc_conv_to_Timestamp(&ts, &magnitude);
    return ts.secondsField != 0 || ts.nanosecondsField > ABNORMAL_NS;
}

// Steps the timer block by -p at its nominal rate. The filter and the previous offset hold the
// offset the step removes: kept, they would go on driving the integral term for many samples
// after it (a lock within the lock limit but milliseconds off winds the base coefficient
// far past the oscillator's error). The frequency measurement must not take the step for a
// rate error, and the applied coefficient is the nominal rate the device now runs at.
void StepTimerBlock(const ptp_calc_t& p)
{
    ptp_calc_t minus;
    ptp_calc_twos_complement(&minus, &p);
    ptp_Timestamp_t ts;
    ptp_calc_conv_to_Timestamp(&ts, &minus);
    (void)brantel_ll_api.ptp.add_sub_epoch_time(Int32Limited(ts.secondsField), ts.nanosecondsField);
    double actual = 0.0;
    double error = 0.0;
    if (brantel_ll_api.ptp.set_epoch_timer_freq(EPOCH_NOMINAL_HZ, &actual, &error) == 0) {
        gp_servo->appliedCoef = static_cast<uint64_t>(actual * COEF_ONE / EPOCH_NOMINAL_HZ);
    }
    ptp_calc_sub(&gp_servo->prevT2, &gp_servo->prevT2, &p);
    gp_servo->filterE = 0;
    gp_servo->prevOffset = ptp_calc_t{};
    gp_servo->prevOffsetValid = 0;
}

// True when the sample ends here: a few abnormal samples in a row are dropped, the next steps.
// result: 1 after the step (so that the slave clears the time stamps taken before it), else 0.
bool Abnormal(const ptp_calc_t& p, int& result)
{
    result = 0;
    if (gp_servo->state != PTP_SERVO_LOCKED || !IsAbnormal(p)) {
        g_TimeError = 0;
        return false;
    }
    if (g_TimeError < TIME_ERROR_DROPS) {
        ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     Abnormal Sample Offset state 1 \n");
        ++g_TimeError;
        return true;
    }
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     Abnormal Sample Offset state 2 \n");
    g_TimeError = 0;
    StepTimerBlock(p);
    result = 1;
    return true;
}

int StepClock(const ptp_calc_t& q)
{
    Remember(q);
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   unlock state\n");
    const long long qNs = static_cast<long long>(q.lo);
    ptp_print_analysis("unlock,");
    ptp_print_analysis("%lld,", qNs);
    ptp_print_analysis("%lld,", qNs);
    if (ptp_calc_is_negative(&q)) {
        ptp_calc_t minus;
        ptp_calc_twos_complement(&minus, &q);
        (void)ptp_dev_add_epoch(&minus);
    } else {
        (void)ptp_dev_sub_epoch(&q);
    }
    // The frequency measurement must not take the step for a rate error.
    ptp_calc_sub(&gp_servo->prevT2, &gp_servo->prevT2, &q);
    print_coef_columns();
    brantel_ll_api.ptp.set_lock_status(1);
    return 1;
}

// Ends a sample that is not applied (false); a run of them as long as the stage allows unlocks.
bool OutlierEnd(const ptp_calc_t& q)
{
    const uint32_t limit = Stage().outlierCountLimit;
    if (limit != 0 && gp_servo->outlierCount >= limit) {
        change_servo_state(PTP_SERVO_UNLOCKED);
    }
    Remember(q);
    return false;
}

// True when the sample passes the current stage's limits.
bool StageChecks(const ptp_calc_t& q)
{
    const ptp_servo_stage_t& st = Stage();
    const ptp_calc_t magnitude = calc_abs(q);
    if (!ptp_calc_is_zero(&st.jumpLimit) && gp_servo->prevOffsetValid) {
        ptp_calc_t jump;
        ptp_calc_sub(&jump, &q, &gp_servo->prevOffset);
        jump = calc_abs(jump);
        if (ptp_calc_cmp(&jump, &st.jumpLimit) > 0) {
            ++gp_servo->outlierCount;
            ptp_callback_execute(EVENT_JUMP, ptp_calc_conv_to_uint32_limited(&jump), 0);
            return OutlierEnd(q);
        }
    }
    if (!ptp_calc_is_zero(&st.outlierLimit) && ptp_calc_cmp(&magnitude, &st.outlierLimit) >= 0) {
        ++gp_servo->outlierCount;
        ptp_callback_execute(EVENT_OUTLIER, static_cast<uint32_t>(ptp_calc_conv_to_int32_limited(&q)), 0);
        return OutlierEnd(q);
    }
    gp_servo->outlierCount = 0;
    if (!ptp_calc_is_zero(&st.warnLimit) && ptp_calc_cmp(&magnitude, &st.warnLimit) >= 0) {
        ptp_callback_execute(EVENT_WARNING, static_cast<uint32_t>(ptp_calc_conv_to_int32_limited(&q)), 0);
    }
    Remember(q);
    return true;
}

int64_t FilterOffset(const ptp_calc_t& q)
{
    const ptp_servo_stage_t& st = Stage();
    const int64_t v = ptp_calc_conv_to_int32_limited(&q);
    gp_servo->filterE = ((gp_servo->filterE * st.a1) >> FILTER_SHIFT) + v * st.b0;
    const int64_t y0 = gp_servo->filterE >> FILTER_SHIFT;
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   [Filter Offset] y0_offset=%lld\n", static_cast<long long>(y0));
    return y0;
}

void AverageBase()
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   use freq avg\n");
    const ptp_servo_freq_ring_t& ring = gp_servo->freq;
    const uint32_t n = ring.wrapped ? PTP_SERVO_FREQ_SAMPLES : ring.index;
    if (n == 0) {
        return;
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum += ring.entry[i];
    }
    const uint64_t mean = sum / n;
    gp_servo->baseCoef = mean << COEF_SHIFT;
    ptp_log(PTP_LOG_LEVEL_INFO, "[LIBPTP](INFO)    [Avg Coef (i=%u)] %#010x : %14.15f\n", n,
            static_cast<unsigned>(mean), coef_real(gp_servo->baseCoef));
}

void IntegrateBase(int64_t y0)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   use ki\n");
    const int64_t g = Stage().ki;
    if (g == 0) {
        return;
    }
    const int64_t d = -(g * y0);
    ptp_log(PTP_LOG_LEVEL_INFO, "[LIBPTP](INFO)    [Coef ki=%d] %#018llx : %14.15f\n", static_cast<int>(-g),
            static_cast<unsigned long long>(d), SignedReal(d));
    int64_t base = static_cast<int64_t>(gp_servo->baseCoef) + d;
    if (d > 0 && base > static_cast<int64_t>(PTP_SERVO_COEF_MAX)) {
        base = static_cast<int64_t>(PTP_SERVO_COEF_MAX);
    } else if (d < 0 && base < static_cast<int64_t>(PTP_SERVO_COEF_MIN)) {
        base = static_cast<int64_t>(PTP_SERVO_COEF_MIN);
    }
    gp_servo->baseCoef = static_cast<uint64_t>(base);
    ptp_log(PTP_LOG_LEVEL_INFO, "[LIBPTP](INFO)    [Base Coef] %#018llx : %14.15f\n",
            static_cast<unsigned long long>(gp_servo->baseCoef), coef_real(gp_servo->baseCoef));
}

int64_t ProportionalCoef(int64_t y0)
{
    const int64_t kp = Stage().kp;
    const int64_t d = -(kp * y0);
    ptp_log(PTP_LOG_LEVEL_INFO, "[LIBPTP](INFO)    [Coef kp=%lld] %#018llx : %14.15f\n", static_cast<long long>(-kp),
            static_cast<unsigned long long>(d), SignedReal(d));
    const int64_t c = static_cast<int64_t>(gp_servo->baseCoef) + d;
    if (c > static_cast<int64_t>(PTP_SERVO_COEF_MAX)) {
        return static_cast<int64_t>(PTP_SERVO_COEF_MAX);
    }
    if (c < static_cast<int64_t>(PTP_SERVO_COEF_MIN)) {
        return static_cast<int64_t>(PTP_SERVO_COEF_MIN);
    }
    ptp_log(PTP_LOG_LEVEL_INFO, "[LIBPTP](INFO)    [Apply Coef] %#018llx : %14.15f\n",
            static_cast<unsigned long long>(c), coef_real(static_cast<uint64_t>(c)));
    return c;
}

uint64_t LimitStep(int64_t c)
{
    const int64_t limit = static_cast<int64_t>(Stage().coefStepLimit);
    const int64_t applied = static_cast<int64_t>(gp_servo->appliedCoef);
    const int64_t delta = c - applied;
    if (limit == 0 || (delta <= limit && delta >= -limit)) {
        return static_cast<uint64_t>(c);
    }
    const int64_t limited = delta > 0 ? applied + limit : applied - limit;
    if (delta > 0) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   coef was limited [+%llu] delta=%llu\n",
                static_cast<unsigned long long>(limit), static_cast<unsigned long long>(delta));
    } else {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   coef was limited [-%llu] delta=-%llu\n",
                static_cast<unsigned long long>(limit), static_cast<unsigned long long>(-delta));
    }
    ptp_callback_execute(EVENT_COEF_LIMITED, static_cast<uint32_t>(static_cast<uint64_t>(c) >> COEF_SHIFT),
                         static_cast<uint32_t>(static_cast<uint64_t>(limited) >> COEF_SHIFT));
    return static_cast<uint64_t>(limited);
}

void StoreHoldover()
{
    ptp_servo_holdover_ring_t& ring = gp_servo->holdover;
    if (ring.length == 0) {
        return;
    }
    ring.entry[ring.index] = static_cast<uint32_t>(gp_servo->appliedCoef >> COEF_SHIFT);
    if (++ring.index >= ring.length) {
        ring.index = 0;
        ring.wrapped = 1;
    }
}

// integrate: false for a sample that only the proportional term may act on.
int Steer(const ptp_calc_t& q, bool integrate = true)
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   lock state\n");
    const int64_t y0 = FilterOffset(q);
    if (Stage().useAverage) {
        AverageBase();
    } else if (Stage().useIntegral && integrate) {
        IntegrateBase(y0);
    }
    const uint64_t c = LimitStep(ProportionalCoef(y0));
    ptp_print_analysis("stage:%u,", gp_servo->currentStage);
    ptp_print_analysis("%lld,", static_cast<long long>(q.lo));
    ptp_print_analysis("%d,", static_cast<int>(y0));
    update_curr_coef(c);
    StoreHoldover();
    return 0;
}

void AdvanceStage(const ptp_calc_t& t1)
{
    const ptp_servo_stage_t& st = Stage();
    if (ptp_calc_is_zero(&st.duration)) {
        return;
    }
    if (ptp_calc_cmp(&t1, &gp_servo->windowStart) < 0) {
        gp_servo->windowStart = t1;
        return;
    }
    ptp_calc_t elapsed;
    ptp_calc_sub(&elapsed, &t1, &gp_servo->windowStart);
    if (ptp_calc_cmp(&elapsed, &st.duration) >= 0 && gp_servo->currentStage < PTP_SERVO_STAGE_NUM - 1) {
        ++gp_servo->currentStage;
        ptp_callback_execute(EVENT_STAGE, gp_servo->currentStage, 0);
        gp_servo->windowStart = t1;
    }
}

bool Positive(const ptp_calc_t& delta, const char* text)
{
    if (ptp_calc_is_negative(&delta) || ptp_calc_is_zero(&delta)) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, "%s", text);
        return false;
    }
    return true;
}

void StoreFreqSample(uint64_t sample)
{
    ptp_servo_freq_ring_t& ring = gp_servo->freq;
    ring.entry[ring.index] = static_cast<uint32_t>(sample);
    if (++ring.index >= PTP_SERVO_FREQ_SAMPLES) {
        ring.index = 0;
        ring.wrapped = 1;
    }
}

void MeasureFrequency(const ptp_calc_t& t1, const ptp_calc_t& t2)
{
    ptp_calc_t d1;
    ptp_calc_t d2;
    ptp_calc_sub(&d1, &t1, &gp_servo->prevT1);
    ptp_calc_sub(&d2, &t2, &gp_servo->prevT2);
    const bool ok1 = Positive(d1, "[LIBPTP](NOTICE)  delta t1 isn't a positive number.\n");
    const bool ok2 = Positive(d2, "[LIBPTP](NOTICE)  delta t2 isn't a positive number.\n");
    if (!ok1 || !ok2) {
        return;
    }
    ptp_calc_t scaled;
    ptp_calc_logical_shift_left(&scaled, &d1, FINE_SHIFT);
    ptp_calc_div(&scaled, &scaled, &d2);
    const uint32_t fine = ptp_calc_conv_to_uint32_limited(&scaled);
    ptp_log(PTP_LOG_LEVEL_INFO, "[LIBPTP](INFO)    [Fine Coef] %#010x : %14.15f\n", fine, fine / FINE_ONE);
    const uint64_t sample = (static_cast<uint64_t>(fine) * (gp_servo->appliedCoef >> COEF_SHIFT)) >> FINE_SHIFT;
    ptp_log(PTP_LOG_LEVEL_INFO, "[LIBPTP](INFO)    [Sample Coef] %#018llx : %14.15f\n",
            static_cast<unsigned long long>(sample), sample / FINE_ONE);
    if (sample < SAMPLE_COEF_MIN || sample > SAMPLE_COEF_MAX) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)  unexpected sample coef: ignore\n");
        return;
    }
    StoreFreqSample(sample);
}

} // namespace

void ptp_servo_set_t1_t2(const ptp_calc_t* t1, const ptp_calc_t* t2)
{
    if (gp_servo->state == PTP_SERVO_LOCKED) {
        AdvanceStage(*t1);
        MeasureFrequency(*t1, *t2);
    } else {
        gp_servo->windowStart = *t1;
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   sample_coef() : first receive\n");
    }
    gp_servo->prevT1 = *t1;
    gp_servo->prevT2 = *t2;
}

int ptp_servo_set_sample_offset(const ptp_calc_t* offset)
{
    const ptp_calc_t p = *offset;
    ptp_calc_t q;
    ptp_calc_add(&q, &p, &gp_servo->calibration);
    if (!ptp_calc_is_zero(&gp_servo->calibration)) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   [Calibrated Offset] ");
        ptp_log_counter(PTP_LOG_LEVEL_DEBUG, &q);
    }
    ReportOffset(p);
    int result = 0;
    if (Abnormal(p, result)) {
        return result;
    }
    if (gp_servo->state != PTP_SERVO_LOCKED) {
        const ptp_calc_t magnitude = calc_abs(q);
        if (ptp_calc_cmp(&magnitude, &gp_servo->lockLimit) > 0) {
            return StepClock(q);
        }
        change_servo_state(PTP_SERVO_LOCKED);
        Remember(q);
        // A lock on an offset that is abnormal once locked (above 100 us, yet within the lock
        // limit) is followed by three dropped samples and a step by that offset. It is a phase
        // error: taken into the integral term, its milliseconds would set the base coefficient
        // tens of ppm off, which the later stages' small gains cannot pull back before the offset
        // grows abnormal again, so the clock would be kept by phase steps alone.
        return Steer(q, !IsAbnormal(p));
    }
    return StageChecks(q) ? Steer(q) : 0;
}
