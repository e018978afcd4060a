/*
 * Collects status events from the stack and from host threads into a fixed 16-slot queue, which
 * the main loop later drains into one installed handler. It also holds the analysis-print,
 * core-loop and GPIO hooks as atomic function pointers; each forwarding call loads its pointer
 * once and does nothing when it is unset. Events are copied out under the queue's lock and
 * delivered after the lock is released, so a handler may queue more events without deadlock; those
 * wait for the next drain. The checkpoint ring keeps the last 64 id-and-data records, overwriting
 * the oldest, and prints them oldest first. A reset only marks the ring so that the next record
 * clears it.
 */
#include "ptp_stack/libptp/src/core/ptp_callback.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// One queued event: the code and two arguments, handed unchanged to the handler.
struct Event_t {
    uint32_t code;
    uint32_t a;
    uint32_t b;
};

// One ring record; length counts the valid bytes at the front of data and is at most
// PTP_CHECKPOINT_DATA_MAX.
struct Checkpoint_t {
    uint32_t id;
    uint8_t data[PTP_CHECKPOINT_DATA_MAX];
    uint32_t length;
    uint64_t seconds; // written as 0
    uint32_t nanoseconds;
};

// The host queues events from its own threads (under the application semaphore) while the main
// loop delivers without it, so the queue has a lock of its own; the handler runs outside it.
std::mutex g_QueueLock;
Event_t g_Queue[PTP_CALLBACK_QUEUE_MAX];
// Number of filled slots at the front of g_Queue, from 0 to PTP_CALLBACK_QUEUE_MAX; read and
// written only under g_QueueLock.
uint32_t g_Queued = 0;
std::atomic<ptp_callback_fnc_t> g_CallbackFnc{nullptr};

std::atomic<ptp_print_analysis_fnc_t> g_AnalysisFnc{nullptr};
// An analysis line is passed on only when a function is installed and this flag is true.
std::atomic<bool> g_AnalysisEnabled{false};
std::atomic<ptp_hook_fnc_t> g_CoreLoopStartFnc{nullptr};
std::atomic<ptp_gpio_fnc_t> g_Gpio0Fnc{nullptr};
std::atomic<ptp_gpio_fnc_t> g_Gpio1Fnc{nullptr};

Checkpoint_t g_Checkpoints[PTP_CHECKPOINT_NUM];
// Slot the next checkpoint is written to; once the ring has wrapped, this slot also holds the
// oldest record.
uint32_t g_CheckpointIndex = 0;
bool g_CheckpointWrapped = false;
// True before the first checkpoint and after a reset; the next ptp_dbg_set_checkpoint then zeroes
// all 64 records before writing.
bool g_CheckpointFresh = true;

void PrintCheckpoint(const Checkpoint_t& c)
{
    std::printf("[id]%#010x ", c.id);
    std::printf("[time]%llusec %unsec ", static_cast<unsigned long long>(c.seconds), c.nanoseconds);
    if (c.length > 0) {
        std::printf("[data]");
        for (uint32_t i = 0; i < c.length; ++i) {
            std::printf("%#04x.", c.data[i]);
        }
    }
    std::printf("\n");
}

} // namespace

void ptp_callback_execute(uint32_t code, uint32_t a, uint32_t b)
{
    std::lock_guard<std::mutex> lock(g_QueueLock);
    // A full queue drops the new event and keeps the earlier ones, so order is preserved: with 16
    // waiting, a 17th is lost.
    if (g_Queued >= PTP_CALLBACK_QUEUE_MAX) {
        return;
    }
    g_Queue[g_Queued++] = {code, a, b};
}

void ptp_callback_execute_queue()
{
    // With no handler, this returns before touching the queue, so the events stay queued until a
    // handler is set and a later drain runs.
    const ptp_callback_fnc_t fnc = g_CallbackFnc.load();
    if (!fnc) {
        return;
    }
    // A local copy lets the lock be released before the handler runs.
    Event_t events[PTP_CALLBACK_QUEUE_MAX];
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(g_QueueLock);
        count = g_Queued;
        std::copy(g_Queue, g_Queue + count, events);
        // The queue is emptied under the same lock, so an event queued during delivery lands in
        // the empty queue and waits for the next drain.
        g_Queued = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        fnc(events[i].code, events[i].a, events[i].b);
    }
}

void ptp_callback_set_fnc(ptp_callback_fnc_t fnc)
{
    g_CallbackFnc.store(fnc);
}

uint32_t ptp_callback_queued()
{
    std::lock_guard<std::mutex> lock(g_QueueLock);
    return g_Queued;
}

void ptp_print_analysis(const char* format, ...)
{
    const ptp_print_analysis_fnc_t fnc = g_AnalysisFnc.load();
    // The caller's arguments reach the function as a va_list, which the function formats itself.
    if (!fnc || !g_AnalysisEnabled.load()) {
        return;
    }
    va_list args;
    va_start(args, format);
    fnc(format, args);
    va_end(args);
}

void ptp_set_print_analysis_fnc(ptp_print_analysis_fnc_t fnc)
{
    g_AnalysisFnc.store(fnc);
}

void ptp_enable_print_analysis(uint8_t enable)
{
    // Any non-zero value enables analysis lines.
    g_AnalysisEnabled.store(enable != 0);
}

void ptp_set_core_loop_start_fnc(ptp_hook_fnc_t fnc)
{
    g_CoreLoopStartFnc.store(fnc);
}

void ptp_debug_core_loop_start()
{
    if (const ptp_hook_fnc_t fnc = g_CoreLoopStartFnc.load()) {
        fnc();
    }
}

void ptp_set_gpio_fnc(ptp_gpio_fnc_t fnc0, ptp_gpio_fnc_t fnc1)
{
    g_Gpio0Fnc.store(fnc0);
    g_Gpio1Fnc.store(fnc1);
}

void ptp_debug_set_gpio_0(uint32_t level)
{
    if (const ptp_gpio_fnc_t fnc = g_Gpio0Fnc.load()) {
        // The level is narrowed to 8 bits, so 256 reaches the function as 0.
        fnc(static_cast<uint8_t>(level));
    }
}

void ptp_debug_set_gpio_1(uint32_t level)
{
    if (const ptp_gpio_fnc_t fnc = g_Gpio1Fnc.load()) {
        fnc(static_cast<uint8_t>(level));
    }
}

void ptp_dbg_set_checkpoint(uint32_t id, const void* data, uint32_t length)
{
    // Clearing is done lazily on the first write after a reset; the reset itself never touches the
    // records.
    if (g_CheckpointFresh) {
        std::memset(g_Checkpoints, 0, sizeof(g_Checkpoints));
        g_CheckpointIndex = 0;
        g_CheckpointWrapped = false;
        g_CheckpointFresh = false;
    }
    Checkpoint_t& c = g_Checkpoints[g_CheckpointIndex];
    c = {};
    c.id = id;
    // Null data stores no bytes, whatever the length. Longer data is cut, so length 100 copies 64
    // bytes.
    c.length = (data && length > PTP_CHECKPOINT_DATA_MAX) ? PTP_CHECKPOINT_DATA_MAX : (data ? length : 0);
    if (c.length > 0) {
        std::memcpy(c.data, data, c.length);
    }
    // The index wraps at 64; from then on, each write overwrites the oldest record.
    if (++g_CheckpointIndex == PTP_CHECKPOINT_NUM) {
        g_CheckpointIndex = 0;
        g_CheckpointWrapped = true;
    }
}

void ptp_dbg_print_checkpoint()
{
    // Before wrapping, records 0 to index-1 are printed. After wrapping, printing starts at the
    // index and covers all 64: with index 5 wrapped, that is 5..63, then 0..4.
    const uint32_t start = g_CheckpointWrapped ? g_CheckpointIndex : 0;
    const uint32_t count = g_CheckpointWrapped ? PTP_CHECKPOINT_NUM : g_CheckpointIndex;
    for (uint32_t i = 0; i < count; ++i) {
        PrintCheckpoint(g_Checkpoints[(start + i) % PTP_CHECKPOINT_NUM]);
    }
    // Flushed so that the dump appears at once, even when stdout is buffered.
    std::fflush(stdout);
}

void ptp_dbg_reset_checkpoint()
{
    g_CheckpointFresh = true;
}
