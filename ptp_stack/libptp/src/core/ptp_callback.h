#pragma once
// What the stack hands to its host: the status-event queue (delivered on the main loop, the
// handler called without the application semaphore or the queue's lock; events are queued on
// the main loop and on host threads), the servo's analysis lines, the core-loop and GPIO debug
// hooks and the 64-record checkpoint ring. Hooks may be set from any thread before the stack
// runs; the ring belongs to the main loop.
#include <cstdarg>
#include <cstdint>

constexpr uint32_t PTP_CALLBACK_QUEUE_MAX = 16;
constexpr uint32_t PTP_CHECKPOINT_NUM = 64;
constexpr uint32_t PTP_CHECKPOINT_DATA_MAX = 64;

typedef void (*ptp_callback_fnc_t)(uint32_t code, uint32_t a, uint32_t b);
typedef void (*ptp_print_analysis_fnc_t)(const char* format, va_list args);
typedef void (*ptp_hook_fnc_t)();
typedef void (*ptp_gpio_fnc_t)(uint8_t level);

// Queues an event; a 17th before delivery is dropped.
void ptp_callback_execute(uint32_t code, uint32_t a, uint32_t b);
// Hands every queued event to the handler in order and empties the queue; keeps it without one.
// Events the handler queues wait for the next delivery.
void ptp_callback_execute_queue();
void ptp_callback_set_fnc(ptp_callback_fnc_t fnc);
// Number of events waiting (for tests and dumps).
uint32_t ptp_callback_queued();

void ptp_print_analysis(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ptp_set_print_analysis_fnc(ptp_print_analysis_fnc_t fnc);
void ptp_enable_print_analysis(uint8_t enable);

void ptp_set_core_loop_start_fnc(ptp_hook_fnc_t fnc);
void ptp_debug_core_loop_start();
void ptp_set_gpio_fnc(ptp_gpio_fnc_t fnc0, ptp_gpio_fnc_t fnc1);
void ptp_debug_set_gpio_0(uint32_t level);
void ptp_debug_set_gpio_1(uint32_t level);

// Data beyond 64 bytes is cut. The first checkpoint after START clears the ring.
void ptp_dbg_set_checkpoint(uint32_t id, const void* data, uint32_t length);
// Oldest first, to standard output.
void ptp_dbg_print_checkpoint();
// The next checkpoint starts a fresh ring (called at START).
void ptp_dbg_reset_checkpoint();
