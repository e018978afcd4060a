/*
 * Drives eight periodic timers from a constant table. Each row gives a timer's function, whether
 * it fires immediately on start, its interval at open, whether it is enabled at open, and the port
 * states in which it runs. The timer thread only advances elapsed time and flags expiries in the
 * block; the main loop takes those flags and runs the functions, so table functions run after the
 * timer semaphore is released. Port-state changes, enabling and disabling start or stop timers
 * according to their state sets; interval changes and restarts reset a running timer's count.
 */
#include "ptp_stack/libptp/src/core/ptp_cycle.h"

#include "ptp_stack/libptp/src/core/profile/ptp_pulse.h"
#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"
#include "ptp_stack/libptp/src/core/ptp_bmc.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_master.h"
#include "ptp_stack/libptp/src/core/ptp_slave.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"

#include <atomic>

namespace {

constexpr uint16_t MASTER = PtpStateBit(PTP_STATE_MASTER);
constexpr uint16_t SLAVE = PtpStateBit(PTP_STATE_SLAVE);
constexpr uint16_t LISTENING = PtpStateBit(PTP_STATE_LISTENING);
constexpr uint16_t PASSIVE = PtpStateBit(PTP_STATE_PASSIVE);
// Bits 0 to 8, one per port state from INITIALIZING to SLAVE, so the pulse-retry row may run in
// any state.
constexpr uint16_t EVERY_STATE = 0x01FF;

// fireAtStart: the function is called once at once when the timer starts or is re-armed. states:
// the PtpStateBit set of port states in which the timer runs.
struct TimerRow_t {
    void (*fnc)();
    bool fireAtStart;
    uint32_t intervalMs; // the modules' open operations set the ones at 0
    bool enabled;
    uint16_t states;
};

// Indexed by ptp_timer_e, so row order must match the enumeration.
const TimerRow_t TIMERS[PTP_TIMER_NUM] = {
    {ptp_bmc_cycle_send_Announce, true, 0, true, MASTER},
    {ptp_master_cycle_send_Sync, true, 0, true, MASTER},
    {ptp_slave_cycle_send_Delay_Req, true, 0, true, SLAVE},
    {ptp_bmc_cycle_foreign_master_window, false, 0, true, LISTENING | MASTER | PASSIVE | SLAVE},
    {ptp_bmc_cycle_announce_receipt_timeout, false, 0, true, LISTENING | PASSIVE | SLAVE},
    {ptp_pulse_cycle_retry_align_pulse, false, 1000, false, EVERY_STATE},
    {ptp_st2059_cycle_send_sm_tlv, true, 1000, true, MASTER},
    {ptp_bmc_cycle_foreign_master_list_check, false, 3000, true, LISTENING | PASSIVE | SLAVE},
};

ptp_cycle_block_t* gp_cycle = nullptr;
std::atomic<ptp_cycle_call_hook_t> g_CallHook{nullptr};

// The test hook runs first with the timer number, then the table function; both run on the
// caller's thread.
void Call(uint32_t timer)
{
    if (const ptp_cycle_call_hook_t hook = g_CallHook.load()) {
        hook(timer);
    }
    TIMERS[timer].fnc();
}

bool Valid(uint32_t timer)
{
    return gp_cycle && timer < PTP_TIMER_NUM;
}

uint8_t PortState()
{
    // Without a port data set, the state counts as INITIALIZING, which only the EVERY_STATE row
    // includes.
    return gp_portDS ? gp_portDS->portState : static_cast<uint8_t>(PTP_STATE_INITIALIZING);
}

// Clears the count of a running timer; true when it runs and fires at start.
bool Rearm(uint32_t timer)
{
    // The state is read and reset under the semaphore; any function call that the caller makes on
    // the result comes after the release.
    ptp_sys_get_sem_timer();
    ptp_cycle_timer_t& t = gp_cycle->timer[timer];
    const bool running = t.running != 0;
    if (running) {
        // Clearing expired drops a pending expiry, so the handler does not also fire the old
        // period right after the re-arm.
        t.expired = 0;
        t.elapsedMs = 0;
    }
    ptp_sys_put_sem_timer();
    return running && TIMERS[timer].fireAtStart;
}

void cycle_timer_start(uint32_t timer)
{
    // A disabled timer never starts; ptp_cycle_timer_enable starts it later if the port state
    // allows.
    if (!gp_cycle->enable[timer]) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Timer start :timer_id=%d: This timer is disabled. \n",
                static_cast<int>(timer));
        return;
    }
    ptp_sys_get_sem_timer();
    ptp_cycle_timer_t& t = gp_cycle->timer[timer];
    const bool wasRunning = t.running != 0;
    // An already running timer keeps its count, so a repeated start never cuts a period short.
    if (!wasRunning) {
        t.running = 1;
        t.elapsedMs = 0;
    }
    ptp_sys_put_sem_timer();
    if (wasRunning) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Timer start :timer_id=%d: This timer is already running. \n",
                static_cast<int>(timer));
    } else if (TIMERS[timer].fireAtStart) {
        // The immediate call is made after the semaphore is released, like every other periodic
        // call.
        Call(timer);
    }
}

void cycle_timer_stop(uint32_t timer)
{
    ptp_sys_get_sem_timer();
    ptp_cycle_timer_t& t = gp_cycle->timer[timer];
    const bool wasRunning = t.running != 0;
    // Clearing expired as well means a stop between the tick and the handler prevents one late
    // call.
    t.running = 0;
    t.expired = 0;
    ptp_sys_put_sem_timer();
    if (!wasRunning) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Timer stop :timer_id=%d: This timer is not running. \n",
                static_cast<int>(timer));
    }
}

} // namespace

int ptp_cycle_open(ptp_cycle_block_t* block)
{
    gp_cycle = block;
    for (uint32_t i = 0; i < PTP_TIMER_NUM; ++i) {
        gp_cycle->enable[i] = TIMERS[i].enabled ? 1 : 0;
        // Order is running, expired, intervalMs, elapsedMs; rows with interval 0 get their real
        // interval from the other modules.
        gp_cycle->timer[i] = {0, 0, TIMERS[i].intervalMs, 0};
    }
    return 0;
}

void ptp_cycle_close()
{
    gp_cycle = nullptr;
}

void ptp_cycle_callback(uint8_t elapsedMs)
{
    if (!gp_cycle) {
        return;
    }
    bool anyExpired = false;
    for (ptp_cycle_timer_t& t : gp_cycle->timer) {
        if (!t.running) {
            continue;
        }
        // Example: interval 125 with 8 ms ticks reaches 128 on the 16th tick and expires; the 3 ms
        // overshoot is dropped, not carried. An interval of 0 expires on every tick.
        t.elapsedMs += elapsedMs;
        if (t.elapsedMs >= t.intervalMs) {
            t.expired = 1;
            t.elapsedMs = 0;
            anyExpired = true;
        }
    }
    if (anyExpired) {
        // The main loop is woken once per tick, however many timers expired.
        ptp_net_interrupt_rcv_message();
    }
}

void ptp_cycle_handler()
{
    // The block is checked on each pass, so the loop stops at once if the block is removed during
    // a call.
    for (uint32_t i = 0; i < PTP_TIMER_NUM && gp_cycle; ++i) {
        ptp_sys_get_sem_timer();
        // The flag is taken and cleared under the semaphore, so a concurrent expiry is consumed
        // either on this pass or on the next, not twice.
        const bool expired = gp_cycle->timer[i].expired != 0;
        gp_cycle->timer[i].expired = 0;
        ptp_sys_put_sem_timer();
        // At most one call per timer per pass, even if several periods ran out before the handler
        // came.
        if (expired) {
            Call(i);
        }
    }
}

void ptp_cycle_timer_enable(uint32_t timer)
{
    if (!Valid(timer)) {
        return;
    }
    if (gp_cycle->enable[timer]) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Timer enable :timer_id=%d: This timer is already enable. \n",
                static_cast<int>(timer));
        return;
    }
    gp_cycle->enable[timer] = 1;
    // The timer starts only if the current port state is in its set; otherwise
    // ptp_cycle_change_portState starts it when such a state is entered.
    if (ptp_check_enable_state(TIMERS[timer].states, PortState())) {
        cycle_timer_start(timer);
    }
}

void ptp_cycle_timer_disable(uint32_t timer)
{
    if (!Valid(timer)) {
        return;
    }
    if (!gp_cycle->enable[timer]) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Timer disable :timer_id=%d: This timer is already disabled. \n",
                static_cast<int>(timer));
        return;
    }
    if (!ptp_check_enable_state(TIMERS[timer].states, PortState())) {
        cycle_timer_stop(timer);
    }
    gp_cycle->enable[timer] = 0;
}

void ptp_cycle_timer_restart(uint32_t timer)
{
    if (!Valid(timer)) {
        return;
    }
    ptp_sys_get_sem_timer();
    const bool running = gp_cycle->timer[timer].running != 0;
    ptp_sys_put_sem_timer();
    if (!running) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Timer restart :timer_id=%d: This timer is not running. \n",
                static_cast<int>(timer));
        return;
    }
    // A re-armed timer with fireAtStart gets an immediate call; the others just count again from
    // zero.
    if (Rearm(timer)) {
        Call(timer);
    }
}

void ptp_cycle_set_interval_ms(uint32_t timer, uint32_t intervalMs)
{
    if (!Valid(timer)) {
        return;
    }
    ptp_sys_get_sem_timer();
    const bool unchanged = gp_cycle->timer[timer].intervalMs == intervalMs;
    gp_cycle->timer[timer].intervalMs = intervalMs;
    ptp_sys_put_sem_timer();
    // The same interval leaves the count alone. A new interval restarts a running timer from zero,
    // with an immediate call if fireAtStart. A stopped timer only stores the value.
    if (!unchanged && Rearm(timer)) {
        Call(timer);
    }
}

void ptp_cycle_change_portState(uint8_t oldState, uint8_t newState)
{
    for (uint32_t i = 0; i < PTP_TIMER_NUM && gp_cycle; ++i) {
        // Disabled timers are skipped and stay stopped.
        if (!gp_cycle->enable[i]) {
            continue;
        }
        const bool inOld = ptp_check_enable_state(TIMERS[i].states, oldState);
        const bool inNew = ptp_check_enable_state(TIMERS[i].states, newState);
        // Example, LISTENING to MASTER: Announce, Sync and SM TLV start and fire at once, receipt
        // timeout and list check stop, and the foreign-master window is in both sets and is
        // untouched.
        if (inOld && !inNew) {
            cycle_timer_stop(i);
        } else if (inNew && !inOld) {
            cycle_timer_start(i);
        }
    }
}

const ptp_cycle_block_t* ptp_cycle_block()
{
    return gp_cycle;
}

void ptp_cycle_set_call_hook(ptp_cycle_call_hook_t hook)
{
    g_CallHook.store(hook);
}
