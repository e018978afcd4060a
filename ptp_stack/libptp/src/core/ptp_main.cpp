/*
 * Runs the stack's lifecycle on its own thread as a chain of event waits. ptp_main_loop waits for
 * OPEN or EXIT, RunOpened waits for START or CLOSE, and RunUntilStopped receives packets and runs
 * timers until g_Running drops. Each host call raises an event through RaiseAndWait and then reads
 * the result that the loop stored in an atomic before it answered. Modules open in MODULES order
 * against the single g_Context and close in reverse order, on a full close and after a partial
 * open alike.
 */
#include "ptp_stack/libptp/src/core/ptp_main.h"

#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_master.h"
#include "ptp_stack/libptp/src/core/ptp_rcv.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"

#include <atomic>
#include <cstring>

namespace {

// A stack module's pair: open gets the shared context and returns 0 or an error code, and close
// takes nothing and reports nothing.
struct Module_t {
    int (*open)(ptp_context_t* context);
    void (*close)();
};

// The open order; CLOSE and a failed OPEN go through it backwards.
const Module_t MODULES[] = {
    {[](ptp_context_t* c) {
         return ptp_dataset_open(&c->defaultDS, &c->currentDS, &c->parentDS, &c->timePropertiesDS, &c->portDS,
                                 &c->origDS);
     },
     ptp_dataset_close},
    {[](ptp_context_t* c) { return ptp_cycle_open(&c->cycle); }, ptp_cycle_close},
    {[](ptp_context_t*) { return ptp_master_open(); }, ptp_master_close},
    {[](ptp_context_t* c) { return ptp_servo_open(&c->servo); }, ptp_servo_close},
    {[](ptp_context_t* c) { return ptp_slave_open(&c->slave); }, ptp_slave_close},
    {[](ptp_context_t* c) { return ptp_bmc_open(&c->bmc); }, ptp_bmc_close},
    {[](ptp_context_t* c) { return ptp_mng_open(&c->mng); }, ptp_mng_close},
    {[](ptp_context_t* c) { return ptp_profile_open(&c->profile); }, ptp_profile_close},
    {[](ptp_context_t* c) { return ptp_pulse_open(&c->pulse); }, ptp_pulse_close},
};
constexpr int MODULE_NUM = static_cast<int>(sizeof(MODULES) / sizeof(MODULES[0]));

// Allocated by ptp_main_open and released by FreeContext; the MODULES open lambdas read it, so it
// must be set before the first OpenModule.
ptp_context_t* g_Context = nullptr;
// Written by the loop thread before it raises OPEN_DONE or START_DONE, and read by the host only
// after waiting for that event.
std::atomic<int> g_OpenResult{0};
std::atomic<int> g_StartResult{0};
std::atomic<uint8_t> g_Running{0};
std::atomic<ptp_main_net_start_fnc_t> g_NetStartHook{nullptr};
// -1 matches no index, so no open fails by injection until ptp_main_set_open_fault names a module.
std::atomic<int> g_FaultModule{-1};
std::atomic<int> g_FaultCode{0};

int OpenModule(int index)
{
    // An injected fault returns the stored code without calling the module's open at all.
    if (index == g_FaultModule.load()) {
        return g_FaultCode.load();
    }
    return MODULES[index].open(g_Context);
}

void CloseModules(int count)
{
    // With count 3 this closes modules 2, 1 and 0, so a module whose open failed at index 3 is
    // never closed.
    for (int i = count - 1; i >= 0; --i) {
        MODULES[i].close();
    }
}

void FreeContext()
{
    ptp_sys_free(g_Context);
    g_Context = nullptr;
}

void EnterState(uint8_t state)
{
    // START and STOP call this without holding the semaphore, so it takes the semaphore itself;
    // the update in ptp_main_open instead relies on ptp_main_loop holding it.
    ptp_sys_get_sem_app();
    update_DS_for_master(state, 0);
    ptp_sys_put_sem_app();
}

int NetStart()
{
    const ptp_main_net_start_fnc_t hook = g_NetStartHook.load();
    return hook ? hook(PTP_MULTICAST_GROUP, PTP_EVENT_PORT, PTP_GENERAL_PORT)
                : ptp_net_start(PTP_MULTICAST_GROUP, PTP_EVENT_PORT, PTP_GENERAL_PORT);
}

// The three starts; a failure undoes the ones taken.
int ptp_main_start()
{
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     --- LIBPTP main loop start ---\n");
    // Cleared first so the same START does not wake RunOpened again after a later stop.
    ptp_sys_clear_event(PTP_EVENT_START);
    // The order is timer, then device, then packet port; each failure stops only what was already
    // started, in reverse order.
    int ret = ptp_sys_start(PTP_CYCLE_MS, ptp_cycle_callback);
    if (ret != 0) {
        return ret;
    }
    ret = ptp_dev_start();
    if (ret != 0) {
        (void)ptp_sys_stop();
        return ret;
    }
    ret = NetStart();
    if (ret != 0) {
        (void)ptp_dev_stop();
        (void)ptp_sys_stop();
        return ret;
    }
    ptp_dbg_reset_checkpoint();
    EnterState(PTP_STATE_LISTENING);
    // Set last, and before RunOpened raises START_DONE, so a ptp_stop made after ptp_start returns
    // always finds it set.
    g_Running.store(1);
    return 0;
}

void ptp_main_stop()
{
    // The port state returns to INITIALIZING first, then the port, device and timer stop, which
    // reverses the start order.
    EnterState(PTP_STATE_INITIALIZING);
    (void)ptp_net_stop();
    (void)ptp_dev_stop();
    (void)ptp_sys_stop();
    ptp_sys_set_event(PTP_EVENT_STOP_DONE);
    ptp_callback_execute_queue();
}

void RunningPass(ptp_net_rcv_t* record)
{
    ptp_debug_core_loop_start();
    ptp_callback_execute_queue();
    // Blocks until a packet arrives or until ptp_stop interrupts it; g_Running is tested before
    // ret so that an interrupted receive is not logged as a failure.
    const int ret = ptp_net_rcv_message(record);
    if (!g_Running.load()) {
        return;
    }
    if (ret != 0) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)  ptp_rcv_message() can't get message. ret=%d\n", ret);
        return;
    }
    ptp_sys_get_sem_app();
    // A zero length carries no packet, but the expired timers still run inside the same locked
    // section.
    if (record->length != 0) {
        (void)ptp_rcv_handler(record);
    }
    ptp_cycle_handler();
    ptp_sys_put_sem_app();
}

void RunUntilStopped()
{
    ptp_net_rcv_t record = {};
    while (g_Running.load()) {
        RunningPass(&record);
    }
    // Reached only after ptp_stop cleared g_Running; ptp_main_stop then answers it with STOP_DONE.
    ptp_main_stop();
}

uint32_t WaitFor(uint32_t mask, const char* expected)
{
    // Returns once any bit of mask is set; a wake with only other bits is logged and the wait
    // repeats.
    for (;;) {
        uint32_t bits = 0;
        (void)ptp_sys_wait_event(mask, &bits);
        if (bits & mask) {
            return bits;
        }
        ptp_log(PTP_LOG_LEVEL_ERR, "[LIBPTP](ERR) func %s() @ %s:%u\n   ---> wait event %s : invalid event %#010x\n",
                "ptp_main_loop", PTP_LOG_SOURCE, static_cast<unsigned>(__LINE__), expected, bits);
    }
}

// Steps 3 to 6: START and STOP until CLOSE.
void RunOpened()
{
    for (;;) {
        ptp_callback_execute_queue();
        // While the stack is running, CLOSE is seen only after a STOP brings control back here.
        const uint32_t bits = WaitFor(PTP_EVENT_CLOSE | PTP_EVENT_START, "CLOSE|START");
        if (bits & PTP_EVENT_CLOSE) {
            ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     --- LIBPTP main loop close ---\n");
            ptp_sys_clear_event(PTP_EVENT_CLOSE);
            ptp_sys_get_sem_app();
            ptp_main_close();
            ptp_sys_put_sem_app();
            ptp_sys_set_event(PTP_EVENT_CLOSE_DONE);
            return;
        }
        // Stored before START_DONE so ptp_start reads this attempt's result; a failed START comes
        // back here to wait for another START or a CLOSE.
        g_StartResult.store(ptp_main_start());
        ptp_sys_set_event(PTP_EVENT_START_DONE);
        if (g_StartResult.load() == 0) {
            RunUntilStopped();
        }
    }
}

int RaiseAndWait(uint32_t event, uint32_t answer)
{
    ptp_sys_set_event(event);
    uint32_t bits = 0;
    const int ret = ptp_sys_wait_event(answer, &bits);
    // Clearing the answer after the wait makes the next call of the same pair block until a fresh
    // answer arrives.
    ptp_sys_clear_event(answer);
    return ret;
}

} // namespace

int ptp_main_open()
{
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     --- LIBPTP main loop open ---\n");
    ptp_sys_clear_event(PTP_EVENT_OPEN);
    g_Context = static_cast<ptp_context_t*>(ptp_sys_malloc(sizeof(ptp_context_t)));
    if (!g_Context) {
        return PTP_MAIN_ERR_MEMORY;
    }
    std::memset(g_Context, 0, sizeof(ptp_context_t));
    // If the slave module at index 4 fails, CloseModules(4) closes modules 3 down to 0, the
    // context is freed and the slave's code is returned.
    for (int i = 0; i < MODULE_NUM; ++i) {
        const int ret = OpenModule(i);
        if (ret != 0) {
            CloseModules(i);
            FreeContext();
            return ret;
        }
    }
    update_DS_for_master(PTP_STATE_INITIALIZING, 0);
    return 0;
}

void ptp_main_close()
{
    CloseModules(MODULE_NUM);
    FreeContext();
}

void ptp_main_loop()
{
    for (;;) {
        ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     --- LIBPTP main loop start ---\n");
        const uint32_t bits = WaitFor(PTP_EVENT_EXIT_MAIN_LOOP | PTP_EVENT_OPEN, "OPEN|EXIT_MAIN_LOOP");
        if (bits & PTP_EVENT_EXIT_MAIN_LOOP) {
            ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     --- LIBPTP main loop exit ---\n");
            ptp_sys_clear_event(PTP_EVENT_EXIT_MAIN_LOOP);
            ptp_sys_set_event(PTP_EVENT_MAIN_LOOP_EXITED);
            return;
        }
        ptp_sys_get_sem_app();
        const int ret = ptp_main_open();
        ptp_sys_put_sem_app();
        // A failed OPEN leaves the loop waiting for the next OPEN or EXIT.
        g_OpenResult.store(ret);
        ptp_sys_set_event(PTP_EVENT_OPEN_DONE);
        if (ret == 0) {
            RunOpened();
        }
    }
}

int ptp_open()
{
    // The loop thread has to exist first, or RaiseAndWait would wait with no thread to answer.
    const int ret = ptp_sys_task_create(ptp_main_loop);
    if (ret != 0) {
        return ret;
    }
    (void)RaiseAndWait(PTP_EVENT_OPEN, PTP_EVENT_OPEN_DONE);
    return g_OpenResult.load();
}

int ptp_start()
{
    (void)RaiseAndWait(PTP_EVENT_START, PTP_EVENT_START_DONE);
    return g_StartResult.load();
}

void ptp_stop()
{
    // Cleared before the interrupt so the woken RunningPass returns and RunUntilStopped leaves its
    // loop.
    g_Running.store(0);
    ptp_net_interrupt_rcv_message();
    uint32_t bits = 0;
    (void)ptp_sys_wait_event(PTP_EVENT_STOP_DONE, &bits);
    ptp_sys_clear_event(PTP_EVENT_STOP_DONE);
}

void ptp_close()
{
    (void)RaiseAndWait(PTP_EVENT_CLOSE, PTP_EVENT_CLOSE_DONE);
    // After CLOSE the loop is back to waiting for OPEN or EXIT, and this call ends it.
    ptp_exit_main_loop();
}

void ptp_exit_main_loop()
{
    (void)RaiseAndWait(PTP_EVENT_EXIT_MAIN_LOOP, PTP_EVENT_MAIN_LOOP_EXITED);
}

bool ptp_main_running()
{
    return g_Running.load() != 0;
}

void ptp_main_set_net_start_hook(ptp_main_net_start_fnc_t hook)
{
    g_NetStartHook.store(hook);
}

void ptp_main_set_open_fault(int module, int code)
{
    // Any index outside 0..MODULE_NUM-1, such as -1, switches injection off.
    g_FaultModule.store(module);
    g_FaultCode.store(code);
}
