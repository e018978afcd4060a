#pragma once
// The PTP stack's operating-system port on Linux: the one main-loop thread (detached), the
// periodic cycle timer (a POSIX timer whose expiries run on notification threads of their
// own), the event word with its condition, the API lock "sem_app", the timer lock "sem_timer"
// and logged allocation. One record per process, cleared at open; open before any other call,
// close after the main loop and the timer have stopped.
//
// Threads: any. The event word is touched only under "event_mutex"; the timer's function and
// running flag only under "sem_timer", which each expiry holds while it calls the function.
// Failures return -8 and leave nothing created; lock failures are logged and otherwise ignored.
#include <cstddef>
#include <cstdint>

enum ptp_sys_event_e : uint32_t {
    PTP_EVENT_EXIT_MAIN_LOOP = 0x1,
    PTP_EVENT_OPEN = 0x2,
    PTP_EVENT_CLOSE = 0x4,
    PTP_EVENT_START = 0x8,
    PTP_EVENT_MAIN_LOOP_EXITED = 0x10,
    PTP_EVENT_OPEN_DONE = 0x20,
    PTP_EVENT_CLOSE_DONE = 0x40,
    PTP_EVENT_START_DONE = 0x80,
    PTP_EVENT_STOP_DONE = 0x100,
    PTP_EVENT_RCV_MESSAGE = 0x10000,
    PTP_EVENT_RCV_INTERRUPT = 0x20000,
    PTP_EVENT_SND_MESSAGE = 0x40000,
};

constexpr int PTP_SYS_ERR = -8;

typedef void (*ptp_sys_task_fnc_t)();
// Called on each expiry with the period in milliseconds.
typedef void (*ptp_sys_timer_fnc_t)(uint8_t elapsedMs);

// 0, or -8 when a lock or the condition could not be created.
int ptp_sys_linux_open();
// Destroys the locks and the condition; 0.
int ptp_sys_linux_close();

// Runs fnc on a new thread that detaches itself; 0, or -8 when no thread could be started.
int ptp_sys_task_create(ptp_sys_task_fnc_t fnc);

// Calls fnc every period (low 8 bits, signed, in ms) on a timer thread while running; 0, or -8
// with no timer left when it cannot be created or armed.
int ptp_sys_start(uint32_t periodMs, ptp_sys_timer_fnc_t fnc);
// After it returns, fnc is not called again (an expiry already inside it finishes first); 0.
int ptp_sys_stop();

void ptp_sys_get_sem_app();
void ptp_sys_put_sem_app();
void ptp_sys_get_sem_timer();
void ptp_sys_put_sem_timer();

// Sets the bits and wakes every waiter, unless all of them were already set.
void ptp_sys_set_event(uint32_t bits);
// Waits until a bit of the mask is set and gives those bits, leaving them set; 0, or -8 when
// "event_mutex" could not be taken (then without waiting, bits 0).
int ptp_sys_wait_event(uint32_t mask, uint32_t* bits);
void ptp_sys_clear_event(uint32_t bits);
// The event word now (for tests and dumps).
uint32_t ptp_sys_get_event();

void* ptp_sys_malloc(size_t size);
void ptp_sys_free(void* pointer);
