/*
 * Keeps the servo's parameters, lock state and modes in the caller's block, which gp_servo points
 * to between ptp_servo_open and ptp_servo_close. Parameters are converted between interface units
 * and the internal stage form, and each stage's integral gain and filter are then derived from the
 * port's Sync interval. Unlocking resets the block and sets the nominal coefficient. Port state
 * changes choose between holdover, a reset with device time zero, and switching the pulse
 * alignment. Holdover applies the mean of the applied coefficients stored per steered sample.
 */
#include "ptp_stack/libptp/src/core/ptp_servo.h"

#include "ptp_stack/libptp/src/core/profile/ptp_pulse.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_servo_internal.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"

#include <cstring>

ptp_servo_block_t* gp_servo = nullptr;

namespace ptp_servo_internal {

namespace {

constexpr uint32_t NS_PER_MS = 1000000;
// kp is kept multiplied by 1024, so 100 becomes 102400.
constexpr uint32_t GAIN_SCALE = 1024;
// Filter weights are out of 1024, and DeriveStage keeps a1 plus b0 equal to it.
constexpr uint32_t FILTER_ONE = 1024;
constexpr uint32_t COEF_STEP_SHIFT = 20;
constexpr int8_t LOG_SYNC_MIN = -7;
constexpr int8_t LOG_SYNC_MAX = -1;
constexpr double COEF_ONE = 1125899906842624.0; // 2^50

// The defaults the servo opens with: lock in stage 0 with wide limits, then narrow down.
const ptp_servo_param_t DEFAULT_PARAM = {
    {
        {4000, 0, 0, 180000, 0, 0, 100, 1500, 16},
        {30000, 100000, 64, 12000, 0, 0, 100, 100, 16},
        {0, 100000, 64, 3000, 0, 0, 100, 25, 16},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
    },
    0,
    10000000,
    900,
};

ptp_calc_t CalcOfUnsigned(uint64_t value)
{
    return ptp_calc_t{0, value};
}

void LoadStage(ptp_servo_stage_t& s, const ptp_servo_stage_param_t& p)
{
    // Every parameter load turns averaging off and the integral term on, undoing earlier enable
    // calls.
    s.useAverage = 0;
    s.useIntegral = 1;
    // Widened before the multiply: 30000 ms is 30,000,000,000 ns, more than 32 bits hold.
    s.duration = CalcOfUnsigned(static_cast<uint64_t>(p.stageDurationMs) * NS_PER_MS);
    s.outlierLimit = CalcOfUnsigned(p.outlierLimitNs);
    s.outlierCountLimit = p.outlierCountLimit;
    s.jumpLimit = CalcOfUnsigned(p.jumpLimitNs);
    s.warnLimit = CalcOfUnsigned(p.warnLimitNs);
    s.coefStepLimit = static_cast<uint64_t>(p.maxCoefStep) << COEF_STEP_SHIFT;
    s.kp = static_cast<uint32_t>(p.kp) * GAIN_SCALE;
    s.kiRaw = p.ki;
    s.filterWeight = p.filterWeight;
}

// Inverse of LoadStage, read from the low words; the duration is truncated to whole milliseconds.
void SaveStage(ptp_servo_stage_param_t& p, const ptp_servo_stage_t& s)
{
    ptp_calc_t ms;
    ptp_calc_div_by_uint32(&ms, &s.duration, NS_PER_MS);
    p.stageDurationMs = static_cast<uint32_t>(ms.lo);
    p.outlierLimitNs = static_cast<uint32_t>(s.outlierLimit.lo);
    p.outlierCountLimit = s.outlierCountLimit;
    p.jumpLimitNs = static_cast<uint32_t>(s.jumpLimit.lo);
    p.warnLimitNs = static_cast<uint32_t>(s.warnLimit.lo);
    p.maxCoefStep = static_cast<uint32_t>(s.coefStepLimit >> COEF_STEP_SHIFT);
    p.kp = static_cast<uint16_t>(s.kp / GAIN_SCALE);
    p.ki = s.kiRaw;
    p.filterWeight = s.filterWeight;
}

// The Sync interval's factor over the slowest-rate gains: 2^(logSyncInterval + 7).
uint32_t IntervalFactor(int8_t logSyncInterval)
{
    if (logSyncInterval < LOG_SYNC_MIN) {
        logSyncInterval = LOG_SYNC_MIN;
    } else if (logSyncInterval > LOG_SYNC_MAX) {
        logSyncInterval = LOG_SYNC_MAX;
    }
    // logSyncInterval -4 gives 1 << 3 = 8, and -1 gives 64.
    return 1U << (logSyncInterval - LOG_SYNC_MIN);
}

void DeriveStage(uint32_t index, uint32_t factor)
{
    ptp_servo_stage_t& s = gp_servo->stage[index];
    // Stage 0's default ki of 1500 becomes 96000 at interval -1.
    s.ki = static_cast<uint32_t>(s.kiRaw) * factor;
    const uint32_t b0 = static_cast<uint32_t>(s.filterWeight) * factor;
    // Capped at 1024: weight 16 at interval -1 gives 1024, so a1 is 0 and the filter passes each
    // offset through unchanged; at -7 it gives b0 16 and a1 1008.
    s.b0 = b0 > FILTER_ONE ? FILTER_ONE : b0;
    s.a1 = FILTER_ONE - s.b0;
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     stage[%u] config: kp=%u : ki=%u : a1=%u : b0=%u\n", index, s.kp, s.ki,
            s.a1, s.b0);
}

// Clears the ring positions (their entries stay), the filter, the previous offset, the stage and
// the outlier count, and sets the base coefficient to unity. It leaves the state, the applied
// coefficient, windowStart and the t1/t2 history as they are.
void ResetBlock()
{
    ptp_servo_block_t* s = gp_servo;
    s->holdover.index = 0;
    s->holdover.wrapped = 0;
    s->freq.index = 0;
    s->freq.wrapped = 0;
    s->filterE = 0;
    s->prevOffset = ptp_calc_t{};
    s->prevOffsetValid = 0;
    s->currentStage = 0;
    s->outlierCount = 0;
    s->baseCoef = PTP_SERVO_COEF_UNITY;
}

void SetDeviceTimeZero()
{
    const ptp_calc_t zero{};
    (void)ptp_dev_set_epoch(&zero);
}

// Mean of the first n entries of a ring, as a coefficient.
uint64_t MeanCoef(const uint32_t* entries, uint32_t n)
{
    // 64 bits hold the sum of all 230400 32-bit entries.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum += entries[i];
    }
    // n must be above 0; the mean, in units of 2^-30, returns to units of 2^-50 with its low 20
    // bits zero.
    return (sum / n) << COEF_STEP_SHIFT;
}

} // namespace

double coef_real(uint64_t coefficient)
{
    return static_cast<double>(coefficient) / COEF_ONE;
}

// Sign-extends into the high word: -5 gives hi all ones and lo 2^64 - 5.
ptp_calc_t calc_of(int64_t value)
{
    const uint64_t bits = static_cast<uint64_t>(value);
    return ptp_calc_t{value < 0 ? ~0ULL : 0ULL, bits};
}

ptp_calc_t calc_abs(const ptp_calc_t& value)
{
    ptp_calc_t magnitude = value;
    if (ptp_calc_is_negative(&value)) {
        ptp_calc_twos_complement(&magnitude, &value);
    }
    return magnitude;
}

void print_coef_columns()
{
    ptp_print_analysis("%14.15f,", coef_real(gp_servo->baseCoef));
    ptp_print_analysis("%14.15f\n", coef_real(gp_servo->appliedCoef));
}

// The device reports the coefficient it set, and that becomes appliedCoef; on failure neither it
// nor the analysis columns change.
void update_curr_coef(uint64_t coefficient)
{
    uint64_t applied = 0;
    const int ret = ptp_dev_set_coef(coefficient, &applied);
    if (ret != 0) {
        PTP_LOG_ERR("ptp_set_coef() error: ret=%d\n", ret);
        return;
    }
    gp_servo->appliedCoef = applied;
    print_coef_columns();
    // The whole 64-bit coefficient: a 32-bit conversion would print only its low half.
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   [Current Coef] %#018llx : %14.15f\n",
            static_cast<unsigned long long>(applied), coef_real(applied));
}

// Any state other than LOCKED unlocks. Locking repeats the pulse lock even when the servo is
// already locked, while unlocking does nothing when it is already UNLOCKED.
void change_servo_state(uint32_t state)
{
    if (state == PTP_SERVO_LOCKED) {
        ptp_pulse_exec_lock();
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   servo state change: state=%d\n", 1);
        gp_servo->state = PTP_SERVO_LOCKED;
        return;
    }
    if (gp_servo->state == PTP_SERVO_UNLOCKED) {
        return;
    }
    ResetBlock();
    // Starts the analysis line that update_curr_coef ends with the coefficient columns.
    ptp_print_analysis("init,0,0,");
    update_curr_coef(PTP_SERVO_COEF_UNITY);
    ptp_pulse_exec_unlock();
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   servo state change: state=%d\n", 0);
    gp_servo->state = PTP_SERVO_UNLOCKED;
}

} // namespace ptp_servo_internal

using namespace ptp_servo_internal;

int ptp_servo_open(ptp_servo_block_t* block)
{
    // Stored first, because ptp_servo_set_parameter writes through gp_servo.
    gp_servo = block;
    (void)ptp_servo_set_parameter(&DEFAULT_PARAM);
    // Set directly rather than through change_servo_state, so no pulse unlock runs here.
    gp_servo->state = PTP_SERVO_UNLOCKED;
    gp_servo->baseCoef = PTP_SERVO_COEF_UNITY;
    ptp_print_analysis("init,0,0,");
    update_curr_coef(PTP_SERVO_COEF_UNITY);
    SetDeviceTimeZero();
    (void)ptp_dev_set_lock_status(0);
    return 0;
}

void ptp_servo_close()
{
    // Only forgets the block; its contents are left as they were.
    gp_servo = nullptr;
}

int ptp_servo_set_parameter(const ptp_servo_param_t* param)
{
    // Stored before the holdover check, so a refused call still changes the calibration and the
    // lock limit.
    gp_servo->calibration = calc_of(param->calibrationNs);
    gp_servo->lockLimit = CalcOfUnsigned(param->lockLimitNs);
    if (param->holdoverSamples > PTP_SERVO_HOLDOVER_MAX) {
        return PTP_SERVO_ERR_PARAM;
    }
    gp_servo->holdover.length = param->holdoverSamples;
    gp_servo->freq.length = PTP_SERVO_FREQ_SAMPLES;
    for (uint32_t i = 0; i < PTP_SERVO_STAGE_NUM; ++i) {
        LoadStage(gp_servo->stage[i], param->stage[i]);
    }
    // Without a port data set, the gains are derived for interval -7.
    ptp_servo_set_logSyncInterval(gp_portDS ? gp_portDS->logSyncInterval : LOG_SYNC_MIN);
    return 0;
}

void ptp_servo_get_parameter(ptp_servo_param_t* param)
{
    std::memset(param, 0, sizeof(*param));
    for (uint32_t i = 0; i < PTP_SERVO_STAGE_NUM; ++i) {
        SaveStage(param->stage[i], gp_servo->stage[i]);
    }
    // The low 32 bits are reinterpreted as signed, so a calibration of -250 comes back as -250.
    param->calibrationNs = static_cast<int32_t>(static_cast<uint32_t>(gp_servo->calibration.lo));
    param->lockLimitNs = static_cast<uint32_t>(gp_servo->lockLimit.lo);
    param->holdoverSamples = gp_servo->holdover.length;
}

int ptp_servo_enable_ki_coef(uint32_t stage, uint8_t enable)
{
    // Stages 0 to 4 only; the next ptp_servo_set_parameter resets this flag.
    if (stage >= PTP_SERVO_STAGE_NUM) {
        return PTP_SERVO_ERR_PARAM;
    }
    gp_servo->stage[stage].useIntegral = enable;
    return 0;
}

int ptp_servo_enable_avg_coef(uint32_t stage, uint8_t enable)
{
    if (stage >= PTP_SERVO_STAGE_NUM) {
        return PTP_SERVO_ERR_PARAM;
    }
    gp_servo->stage[stage].useAverage = enable;
    return 0;
}

void ptp_servo_set_logSyncInterval(int8_t logSyncInterval)
{
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     servo logSyncInterval: %d\n", logSyncInterval);
    const uint32_t factor = IntervalFactor(logSyncInterval);
    for (uint32_t i = 0; i < PTP_SERVO_STAGE_NUM; ++i) {
        DeriveStage(i, factor);
    }
}

void ptp_servo_holdover()
{
    const ptp_servo_holdover_ring_t& ring = gp_servo->holdover;
    // A wrapped ring counts its full length; otherwise only the entries written so far count.
    const uint32_t n = ring.wrapped ? ring.length : ring.index;
    if (ring.length == 0 || n == 0) {
        return;
    }
    ptp_print_analysis("hold:%u,0,0,", n);
    // Applies the mean without changing the lock state.
    update_curr_coef(MeanCoef(ring.entry, n));
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     [Holdover Start] sample_num=%u\n", n);
}

void ptp_servo_freerun()
{
    ptp_print_analysis("freerun,0,0,");
    update_curr_coef(PTP_SERVO_COEF_UNITY);
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     [Freerun Start]\n");
}

void ptp_servo_force_unlock()
{
    change_servo_state(PTP_SERVO_UNLOCKED);
}

void ptp_servo_change_portState(uint8_t oldState, uint8_t newState)
{
    // The first match wins: SLAVE to MASTER takes the third branch and MASTER to LISTENING the
    // fourth, while other changes do nothing.
    if (oldState == PTP_STATE_SLAVE && newState == PTP_STATE_LISTENING) {
        ptp_servo_holdover();
    } else if (oldState == PTP_STATE_INITIALIZING && newState == PTP_STATE_LISTENING) {
        change_servo_state(PTP_SERVO_UNLOCKED);
        SetDeviceTimeZero();
    } else if (newState == PTP_STATE_MASTER && oldState != PTP_STATE_MASTER) {
        change_servo_state(PTP_SERVO_UNLOCKED);
        ptp_pulse_exec_lock();
    } else if (oldState == PTP_STATE_MASTER && newState != PTP_STATE_MASTER) {
        ptp_pulse_exec_unlock();
    }
}
