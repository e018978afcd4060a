#pragma once
// Internal to the servo's two files (ptp_servo.cpp: parameters, state and modes;
// ptp_servo_sample.cpp: samples and frequency measurement); nothing else includes it. Same
// thread and lock as ptp_servo.h.
#include "ptp_stack/libptp/src/core/ptp_servo.h"

#include <cstdint>

namespace ptp_servo_internal {

// Event codes of the status queue.
constexpr uint32_t EVENT_STAGE = 6;
constexpr uint32_t EVENT_OUTLIER = 19;
constexpr uint32_t EVENT_JUMP = 20;
constexpr uint32_t EVENT_WARNING = 21;
constexpr uint32_t EVENT_COEF_LIMITED = 22;

// Sets the coefficient on the device; the one it set becomes the applied coefficient and the
// analysis line ends with base and applied. A failure is logged and changes nothing.
void update_curr_coef(uint64_t coefficient);
// 0: reset to UNLOCKED (nothing when already UNLOCKED); 1: LOCKED with the pulse alignment.
void change_servo_state(uint32_t state);
// The two coefficient columns that end an analysis line.
void print_coef_columns();
// A coefficient as a real number, for the logs and the analysis.
double coef_real(uint64_t coefficient);

// Time values from and to plain integers.
ptp_calc_t calc_of(int64_t value);
ptp_calc_t calc_abs(const ptp_calc_t& value);

} // namespace ptp_servo_internal
