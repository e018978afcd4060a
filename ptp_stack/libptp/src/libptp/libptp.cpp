/*
 * Wraps the protocol core in an API guarded by the application semaphore. Lifecycle calls move
 * g_State from CLOSED through OPEN to STARTED with BeginStep and EndStep, run the core's slow work
 * outside the lock, and use g_Busy to keep a second lifecycle call out meanwhile. All other calls
 * go through WhileOpen, which refuses them while CLOSED. For setters that affect the running loop,
 * WhileOpen also interrupts the receive wait once the lock is released.
 */
#include "ptp_stack/libptp/src/libptp/libptp.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_main.h"
#include "ptp_stack/libptp/src/core/ptp_slave.h"
#include "ptp_stack/libptp/src/core/profile/ptp_pulse.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"

namespace {

// Values of forcedMode. Any nonzero value makes the slave stop measuring.
constexpr uint32_t MODE_NORMAL = 0;
constexpr uint32_t MODE_HOLDOVER = 1;
constexpr uint32_t MODE_FREERUN = 2;
constexpr uint32_t DBG_CALLBACK_ID = 255;
// The frame-rate and sample-rate setters always act on this channel.
constexpr uint32_t PROFILE_CHANNEL = 0;

// Both under the API lock. g_Busy: a lifecycle step waits for the main loop, which needs the
// lock to finish it, so the step is marked here and waited for outside the lock.
uint32_t g_State = LIBPTP_STATE_CLOSED;
bool g_Busy = false;

enum Wake_e { NO_WAKE, WAKE };

// The body under the API lock while the protocol is open; -1 otherwise, with nothing done.
template <typename Body>
int WhileOpen(Wake_e wake, Body body)
{
    ptp_sys_get_sem_app();
    if (g_State == LIBPTP_STATE_CLOSED) {
        ptp_sys_put_sem_app();
        return LIBPTP_ERR_NOT_OPEN;
    }
    const int ret = body();
    ptp_sys_put_sem_app();
    // The wake comes after the lock is released, so the interrupted main loop can take the lock.
    if (wake == WAKE) {
        ptp_net_interrupt_rcv_message();
    }
    return ret;
}

// Admits one lifecycle step at a time: it fails while another step runs or when the state is not
// from. Otherwise it sets the interim state. close and stop set their target at once, so WhileOpen
// and ChangeStateWhileStarted refuse new work while the core shuts down.
bool BeginStep(uint32_t from, uint32_t during)
{
    ptp_sys_get_sem_app();
    const bool allowed = !g_Busy && g_State == from;
    if (allowed) {
        g_Busy = true;
        g_State = during;
    }
    ptp_sys_put_sem_app();
    return allowed;
}

void EndStep(uint32_t to)
{
    ptp_sys_get_sem_app();
    g_State = to;
    g_Busy = false;
    ptp_sys_put_sem_app();
}

// Under the API lock.
void ApplyForcedMode()
{
    ptp_origDS_t* orig = gp_origDS;
    // Freerun takes precedence over holdover. The servo is called only on a change into a mode,
    // and clearing both requests returns to normal without a servo call.
    if (orig->freerunRequest) {
        if (orig->forcedMode != MODE_FREERUN) {
            orig->forcedMode = MODE_FREERUN;
            ptp_servo_freerun();
        }
    } else if (orig->holdoverRequest) {
        if (orig->forcedMode != MODE_HOLDOVER) {
            orig->forcedMode = MODE_HOLDOVER;
            ptp_servo_holdover();
        }
    } else {
        orig->forcedMode = MODE_NORMAL;
    }
}

} // namespace

uint32_t libptp_get_version()
{
    return LIBPTP_VERSION;
}

uint32_t libptp_get_main_state()
{
    ptp_sys_get_sem_app();
    const uint32_t state = g_State;
    ptp_sys_put_sem_app();
    return state;
}

int libptp_open()
{
    // open keeps CLOSED during the step, so no other call sees the protocol open until ptp_open
    // has succeeded.
    if (!BeginStep(LIBPTP_STATE_CLOSED, LIBPTP_STATE_CLOSED)) {
        return LIBPTP_ERR_STATE;
    }
    const int ret = ptp_open();
    if (ret != 0 && ret != PTP_SYS_ERR) {
        // The loop thread outlived the failed OPEN and would answer the next one beside a new one.
        ptp_exit_main_loop();
    }
    EndStep(ret == 0 ? LIBPTP_STATE_OPEN : LIBPTP_STATE_CLOSED);
    return ret;
}

int libptp_close()
{
    if (!BeginStep(LIBPTP_STATE_OPEN, LIBPTP_STATE_CLOSED)) {
        return LIBPTP_ERR_STATE;
    }
    ptp_close();
    EndStep(LIBPTP_STATE_CLOSED);
    return 0;
}

int libptp_start()
{
    // start keeps OPEN during the step and falls back to OPEN if ptp_start fails.
    if (!BeginStep(LIBPTP_STATE_OPEN, LIBPTP_STATE_OPEN)) {
        return LIBPTP_ERR_STATE;
    }
    const int ret = ptp_start();
    EndStep(ret == 0 ? LIBPTP_STATE_STARTED : LIBPTP_STATE_OPEN);
    return ret;
}

int libptp_stop()
{
    if (!BeginStep(LIBPTP_STATE_STARTED, LIBPTP_STATE_OPEN)) {
        return LIBPTP_ERR_STATE;
    }
    ptp_stop();
    EndStep(LIBPTP_STATE_OPEN);
    return 0;
}

namespace {

// Allowed only while STARTED with no lifecycle step running. It returns 0 whatever
// ptp_set_portState returns.
int ChangeStateWhileStarted(uint8_t state)
{
    return WhileOpen(NO_WAKE, [state] {
        if (g_State != LIBPTP_STATE_STARTED || g_Busy) {
            return LIBPTP_ERR_STATE;
        }
        (void)ptp_set_portState(state);
        return 0;
    });
}

} // namespace

int libptp_change_state_faulty()
{
    return ChangeStateWhileStarted(PTP_STATE_FAULTY);
}

int libptp_change_state_disabled()
{
    return ChangeStateWhileStarted(PTP_STATE_DISABLED);
}

int libptp_set_print_analysis_fnc(ptp_print_analysis_fnc_t fnc)
{
    return WhileOpen(NO_WAKE, [fnc] {
        ptp_set_print_analysis_fnc(fnc);
        return 0;
    });
}

// Runs without the lock, even when closed, and returns its argument rather than a status.
int libptp_enable_print_analysis(uint8_t enable)
{
    ptp_enable_print_analysis(enable);
    return enable;
}

int libptp_set_callback_fnc(ptp_callback_fnc_t fnc)
{
    return WhileOpen(NO_WAKE, [fnc] {
        ptp_callback_set_fnc(fnc);
        return 0;
    });
}

int libptp_holdover(uint8_t enable)
{
    return WhileOpen(WAKE, [enable] {
        // The two request flags are held separately, so clearing freerun while holdover is
        // requested falls back to holdover.
        gp_origDS->holdoverRequest = enable;
        ApplyForcedMode();
        return 0;
    });
}

int libptp_freerun(uint8_t enable)
{
    return WhileOpen(WAKE, [enable] {
        gp_origDS->freerunRequest = enable;
        ApplyForcedMode();
        return 0;
    });
}

int libptp_set_domainNumber(uint8_t domainNumber)
{
    return WhileOpen(WAKE, [domainNumber] { return ptp_set_domainNumber(domainNumber); });
}

int libptp_set_logAnnounceInterval(int8_t value)
{
    return WhileOpen(WAKE, [value] { return ptp_set_logAnnounceInterval(value); });
}

int libptp_set_announceReceiptTimeout(uint8_t value)
{
    return WhileOpen(WAKE, [value] { return ptp_set_announceReceiptTimeout(value); });
}

int libptp_set_unicast_delay_req(uint8_t enable)
{
    // No wake is needed, because the setting is read only when the next Delay_Req is sent.
    return WhileOpen(NO_WAKE, [enable] {
        ptp_slave_set_unicast_delay_req(enable);
        return 0;
    });
}

int libptp_get_master_info(ptp_master_info_t* info)
{
    return WhileOpen(NO_WAKE, [info] {
        ptp_bmc_get_master_info(info);
        return 0;
    });
}

int libptp_get_ptp_state(uint32_t* state)
{
    return WhileOpen(NO_WAKE, [state] {
        *state = gp_portDS->portState;
        return 0;
    });
}

int libptp_get_domainNumber(uint8_t* domainNumber)
{
    return WhileOpen(NO_WAKE, [domainNumber] {
        *domainNumber = gp_defaultDS->domainNumber;
        return 0;
    });
}

int libptp_get_logAnnounceInterval(int8_t* value)
{
    return WhileOpen(NO_WAKE, [value] {
        *value = gp_portDS->logAnnounceInterval;
        return 0;
    });
}

int libptp_get_announceReceiptTimeout(uint8_t* value)
{
    return WhileOpen(NO_WAKE, [value] {
        *value = gp_portDS->announceReceiptTimeout;
        return 0;
    });
}

int libptp_get_unicast_delay_req(uint8_t* enable)
{
    return WhileOpen(NO_WAKE, [enable] {
        *enable = ptp_slave_get_unicast_delay_req();
        return 0;
    });
}

int libptp_get_epoch(ptp_calc_t* time)
{
    return WhileOpen(NO_WAKE, [time] { return ptp_dev_get_epoch(time); });
}

int libptp_enable_ki_coef(uint32_t stage, uint8_t enable)
{
    return WhileOpen(NO_WAKE, [stage, enable] { return ptp_servo_enable_ki_coef(stage, enable); });
}

int libptp_enable_avg_coef(uint32_t stage, uint8_t enable)
{
    return WhileOpen(NO_WAKE, [stage, enable] { return ptp_servo_enable_avg_coef(stage, enable); });
}

int libptp_set_tuning_param(const ptp_servo_param_t* param)
{
    return WhileOpen(WAKE, [param] { return ptp_servo_set_parameter(param); });
}

int libptp_get_tuning_param(ptp_servo_param_t* param)
{
    return WhileOpen(NO_WAKE, [param] {
        ptp_servo_get_parameter(param);
        return 0;
    });
}

int libptp_set_pulse_gen(uint32_t channel, uint32_t frequency)
{
    return WhileOpen(WAKE, [channel, frequency] {
        const int ret = ptp_pulse_set_freq(frequency, channel);
        // Only a frequency the pulse generator accepts disables the channel's profile pulse and
        // forces the servo out of lock.
        if (ret == 0) {
            (void)ptp_profile_disable_pulse(channel);
            ptp_servo_force_unlock();
        }
        return ret;
    });
}

int libptp_get_next_video_alignment_point(ptp_calc_t* next, ptp_st2059_time_address_t* timeAddress,
                                          ptp_st2059_date_t* date, uint32_t* code, uint8_t* dropFrame,
                                          const ptp_calc_t* time, uint32_t framesAhead, uint32_t channel)
{
    // Capturing by reference is sound here because WhileOpen runs the body before it returns.
    return WhileOpen(NO_WAKE, [&] {
        return ptp_st2059_get_next_video_alignment_point(next, timeAddress, date, code, dropFrame, time, framesAhead,
                                                         channel);
    });
}

int libptp_get_next_audio_alignment_point(ptp_calc_t* next, uint8_t* flag, const ptp_calc_t* time,
                                          uint32_t periodsAhead, uint32_t channel)
{
    return WhileOpen(
        NO_WAKE, [&] { return ptp_st2059_get_next_audio_alignment_point(next, flag, time, periodsAhead, channel); });
}

int libptp_set_video_frame_rate(uint32_t frequency, uint32_t code)
{
    return WhileOpen(WAKE, [frequency, code] {
        // The frame-rate result is returned. The pulse result is ignored, and the servo is forced
        // out of lock even when the frame rate was refused.
        const int ret = ptp_st2059_set_video_frame_rate(code, PROFILE_CHANNEL);
        (void)ptp_pulse_set_freq(frequency, PROFILE_CHANNEL);
        ptp_servo_force_unlock();
        return ret;
    });
}

int libptp_set_audio_sample_rate(uint32_t frequency, uint32_t sampleRate)
{
    return WhileOpen(WAKE, [frequency, sampleRate] {
        // As with the frame rate, only the sample-rate result is returned, and the servo is
        // unlocked whatever that result is.
        const int ret = ptp_st2059_set_audio_sample_rate(sampleRate, PROFILE_CHANNEL);
        (void)ptp_pulse_set_freq(frequency, PROFILE_CHANNEL);
        ptp_servo_force_unlock();
        return ret;
    });
}

int libptp_dbg_callback(uint32_t a, uint32_t b)
{
    return WhileOpen(WAKE, [a, b] {
        // Raises a callback under the debug id with the caller's two values, as the status events
        // do.
        ptp_callback_execute(DBG_CALLBACK_ID, a, b);
        return 0;
    });
}

int libptp_dbg_print_checkpoint()
{
    return WhileOpen(NO_WAKE, [] {
        ptp_dbg_print_checkpoint();
        return 0;
    });
}

int libptp_dbg_print_foreignMasterDS()
{
    return WhileOpen(NO_WAKE, [] {
        ptp_bmc_dbg_print_foreignMasterDS();
        return 0;
    });
}

int libptp_enable_management(uint8_t enable)
{
    return WhileOpen(WAKE, [enable] {
        ptp_mng_enable(enable);
        return 0;
    });
}

int libptp_set_mng_cmd_support_table(const ptp_mng_cmd_support_t* table)
{
    return WhileOpen(WAKE, [table] {
        ptp_mng_set_cmd_support_table(table);
        return 0;
    });
}

int libptp_set_manufacturerIdentity(uint32_t identity)
{
    return WhileOpen(WAKE, [identity] {
        ptp_mng_set_manufacturerIdentity(identity);
        return 0;
    });
}

int libptp_set_productDescription(const char* text, uint32_t length)
{
    // Returns the core's result for the text, and the loop is woken whether or not the text was
    // accepted.
    return WhileOpen(WAKE, [text, length] { return ptp_set_productDescription(text, length); });
}

int libptp_set_revisionData(const char* text, uint32_t length)
{
    return WhileOpen(WAKE, [text, length] { return ptp_set_revisionData(text, length); });
}
