#pragma once
// The servo that steers the device's epoch counter to the master. The slave hands it one
// (t1, t2) pair and one offset per complete Sync sample: while unlocked it steps the counter by
// the whole offset, once the offset is within the lock limit it steers the frequency
// coefficient with a low-pass filtered proportional-integral law whose gains and limits change
// in up to five stages as master time passes since lock. It can also hold the learned
// frequency (holdover) or run at the nominal rate (free-run), and writes one analysis line per
// sample through ptp_print_analysis.
//
// Main loop and stack interface, under the application semaphore; gp_servo is set by
// ptp_servo_open and null after ptp_servo_close, and every operation needs it. A refused call
// (-5) leaves the block as its line says; a failed coefficient write is logged and leaves the
// applied coefficient as it was.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

constexpr int PTP_SERVO_ERR_PARAM = -5;
constexpr uint32_t PTP_SERVO_STAGE_NUM = 5;
constexpr uint32_t PTP_SERVO_HOLDOVER_MAX = 230400;
constexpr uint32_t PTP_SERVO_FREQ_SAMPLES = 23040;
// Frequency coefficients: unsigned fixed point with 50 fraction bits, 1.0 the nominal rate.
constexpr uint64_t PTP_SERVO_COEF_UNITY = 0x4000000000000ULL;
constexpr uint64_t PTP_SERVO_COEF_MIN = 0x3999999999999ULL; // 0.9
constexpr uint64_t PTP_SERVO_COEF_MAX = 0x4666666666666ULL; // 1.1

enum ptp_servo_state_e : uint32_t {
    PTP_SERVO_UNLOCKED = 0,
    PTP_SERVO_LOCKED = 1,
};

// One stage of the tuning parameters as the stack interface gives and takes them.
struct ptp_servo_stage_param_t {
    uint32_t stageDurationMs;   // master time in this stage; 0: final stage
    uint32_t outlierLimitNs;    // 0: off
    uint32_t outlierCountLimit; // consecutive outliers that unlock; 0: never
    uint32_t jumpLimitNs;       // 0: off
    uint32_t warnLimitNs;       // 0: off
    uint32_t maxCoefStep;       // units of 2^-30 per sample; 0: unlimited
    uint16_t kp;
    uint16_t ki;           // at logSyncInterval -7
    uint16_t filterWeight; // out of 1024 at logSyncInterval -7
};

struct ptp_servo_param_t {
    ptp_servo_stage_param_t stage[PTP_SERVO_STAGE_NUM];
    int32_t calibrationNs;
    uint32_t lockLimitNs;
    uint32_t holdoverSamples; // at most PTP_SERVO_HOLDOVER_MAX
};

// A stage as the servo uses it: limits as time values, gains scaled, the filter derived.
struct ptp_servo_stage_t {
    uint8_t useAverage;
    uint8_t useIntegral;
    ptp_calc_t duration;
    ptp_calc_t outlierLimit;
    uint32_t outlierCountLimit;
    ptp_calc_t jumpLimit;
    ptp_calc_t warnLimit;
    uint64_t coefStepLimit; // maxCoefStep x 2^20
    uint32_t kp;            // kp x 1024
    uint32_t ki;            // effective, for the current Sync interval
    uint32_t a1;
    uint32_t b0;
    uint16_t kiRaw;
    uint16_t filterWeight;
};

// The index of the holdover ring is 32 bits wide: the ring may hold more samples than a
// 16-bit index could reach.
struct ptp_servo_holdover_ring_t {
    uint32_t entry[PTP_SERVO_HOLDOVER_MAX]; // applied coefficient / 2^20
    uint32_t length;
    uint32_t index;
    uint8_t wrapped;
};

struct ptp_servo_freq_ring_t {
    uint32_t entry[PTP_SERVO_FREQ_SAMPLES]; // units of 2^-30
    uint32_t length;
    uint16_t index;
    uint8_t wrapped;
};

struct ptp_servo_block_t {
    ptp_servo_stage_t stage[PTP_SERVO_STAGE_NUM];
    ptp_calc_t calibration;
    ptp_calc_t lockLimit;
    ptp_servo_holdover_ring_t holdover;
    ptp_servo_freq_ring_t freq;
    uint32_t state;
    uint32_t currentStage;
    uint32_t outlierCount;
    uint64_t baseCoef;
    uint64_t appliedCoef;
    int64_t filterE;
    ptp_calc_t prevT1;
    ptp_calc_t prevT2;
    ptp_calc_t windowStart;
    ptp_calc_t prevOffset;
    uint8_t prevOffsetValid;
};

extern ptp_servo_block_t* gp_servo;

// Loads the defaults, resets to UNLOCKED at unity and the device time to 0; 0.
int ptp_servo_open(ptp_servo_block_t* block);
void ptp_servo_close();
// 0, or -5 for more holdover samples than the ring holds (calibration and lock limit are
// stored all the same, nothing else).
int ptp_servo_set_parameter(const ptp_servo_param_t* param);
void ptp_servo_get_parameter(ptp_servo_param_t* param);
// 0, or -5 for a stage above 4.
int ptp_servo_enable_ki_coef(uint32_t stage, uint8_t enable);
int ptp_servo_enable_avg_coef(uint32_t stage, uint8_t enable);
// Re-derives the integral gains and the filter for the port's Sync interval (the argument is
// the interval just stored in the port data set).
void ptp_servo_set_logSyncInterval(int8_t logSyncInterval);
// t1 with the corrections added; frequency measurement and stage advance.
void ptp_servo_set_t1_t2(const ptp_calc_t* t1, const ptp_calc_t* t2);
// 1 when the clock was stepped (the caller then clears the timestamp buffer), else 0.
int ptp_servo_set_sample_offset(const ptp_calc_t* offset);
void ptp_servo_change_portState(uint8_t oldState, uint8_t newState);
void ptp_servo_holdover();
void ptp_servo_freerun();
void ptp_servo_force_unlock();
