#pragma once
// The PTP stack's public interface: every call a host may make on the running protocol. Each
// call except libptp_get_version and libptp_enable_print_analysis is serialised on the stack's
// API lock ("sem_app") and refused with -1 while the protocol is not open; the four lifecycle
// calls move the main-loop state 0 closed, 1 open, 2 started one step at a time and refuse any
// other step with -6, changing nothing. Setters marked "wakes" in their line raise the receive
// interrupt so the main loop runs a cycle at once.
//
// Threads: any. The lifecycle calls mark their step under the API lock and wait for the main
// loop outside it, because the loop takes that lock to finish the step; a second lifecycle
// call while one is under way gets -6. Results: 0, -1 not open, -6 wrong state, -14 not
// supported, or the core's and the ports' codes.
#include "ptp_stack/libptp/src/core/ptp_bmc.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_mng.h"
#include "ptp_stack/libptp/src/core/ptp_servo.h"
#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"

#include <cstdint>

constexpr uint32_t LIBPTP_VERSION = 0x4020000;
constexpr int LIBPTP_ERR_NOT_OPEN = -1;
constexpr int LIBPTP_ERR_STATE = -6;

enum libptp_main_state_e : uint32_t {
    LIBPTP_STATE_CLOSED = 0,
    LIBPTP_STATE_OPEN = 1,
    LIBPTP_STATE_STARTED = 2,
};

uint32_t libptp_get_version();
// The main-loop state now (for the task layer's tests and dumps).
uint32_t libptp_get_main_state();

int libptp_open();
int libptp_close();
int libptp_start();
int libptp_stop();
int libptp_change_state_faulty();
int libptp_change_state_disabled();

int libptp_set_print_analysis_fnc(ptp_print_analysis_fnc_t fnc);
// No lock and no state needed; returns the flag.
int libptp_enable_print_analysis(uint8_t enable);
int libptp_set_callback_fnc(ptp_callback_fnc_t fnc);
// Free-run wins over holdover; clearing free-run falls back to a holdover still requested.
int libptp_holdover(uint8_t enable);
int libptp_freerun(uint8_t enable);

int libptp_set_domainNumber(uint8_t domainNumber);
int libptp_set_logAnnounceInterval(int8_t value);
int libptp_set_announceReceiptTimeout(uint8_t value);
int libptp_set_unicast_delay_req(uint8_t enable);
int libptp_get_master_info(ptp_master_info_t* info);
// The port state in the stack's numbering (8 SLAVE).
int libptp_get_ptp_state(uint32_t* state);
int libptp_get_domainNumber(uint8_t* domainNumber);
int libptp_get_logAnnounceInterval(int8_t* value);
int libptp_get_announceReceiptTimeout(uint8_t* value);
int libptp_get_unicast_delay_req(uint8_t* enable);
// The device port's epoch read; -14 where the device cannot read it.
int libptp_get_epoch(ptp_calc_t* time);

int libptp_enable_ki_coef(uint32_t stage, uint8_t enable);
int libptp_enable_avg_coef(uint32_t stage, uint8_t enable);
int libptp_set_tuning_param(const ptp_servo_param_t* param);
int libptp_get_tuning_param(ptp_servo_param_t* param);

// The channel's pulse frequency; the profile stops driving that channel and the servo unlocks.
int libptp_set_pulse_gen(uint32_t channel, uint32_t frequency);
int libptp_get_next_video_alignment_point(ptp_calc_t* next, ptp_st2059_time_address_t* timeAddress,
                                          ptp_st2059_date_t* date, uint32_t* code, uint8_t* dropFrame,
                                          const ptp_calc_t* time, uint32_t framesAhead, uint32_t channel);
int libptp_get_next_audio_alignment_point(ptp_calc_t* next, uint8_t* flag, const ptp_calc_t* time,
                                          uint32_t periodsAhead, uint32_t channel);
// Channel 0: the pulse generator's frequency and the profile's frame-rate code or sample rate.
int libptp_set_video_frame_rate(uint32_t frequency, uint32_t code);
int libptp_set_audio_sample_rate(uint32_t frequency, uint32_t sampleRate);

int libptp_dbg_callback(uint32_t a, uint32_t b);
int libptp_dbg_print_checkpoint();
int libptp_dbg_print_foreignMasterDS();

int libptp_enable_management(uint8_t enable);
int libptp_set_mng_cmd_support_table(const ptp_mng_cmd_support_t* table);
int libptp_set_manufacturerIdentity(uint32_t identity);
int libptp_set_productDescription(const char* text, uint32_t length);
int libptp_set_revisionData(const char* text, uint32_t length);
