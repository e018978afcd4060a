/*
 * Keeps receive timestamps in a fixed ring of RCV_TOD_QUEUE_SIZE entries behind one mutex. Set
 * advances newest and overwrites that slot. Get walks from newest back over the filled entries and
 * copies the first match. Clear rewrites every slot and resets both counters. Open creates the
 * mutex and empties the ring; close only destroys the mutex and leaves the entries.
 */
#include "ptp_stack/src/arch/rcv_tod_queue.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/src/arch/ptp_pthread.h"

#include <pthread.h>

namespace {

constexpr const char* QUEUE_MUTEX = "rcv_tod_queue.mutex";
// newest starts one slot before index 0, so the first set writes slot (31 + 1) % 32 = 0.
constexpr uint32_t INDEX_BEFORE_FIRST = RCV_TOD_QUEUE_SIZE - 1;

struct rcv_tod_queue_t {
    rcv_tod_entry_t entries[RCV_TOD_QUEUE_SIZE];
    uint32_t newest;
    // Entries written since the last clear: the zero-filled rest must not answer a lookup for
    // an all-zero identity and sequence 0.
    uint32_t filled;
    pthread_mutex_t mutex;
};

rcv_tod_queue_t g_Queue;

void ClearEntries()
{
    for (rcv_tod_entry_t& entry : g_Queue.entries) {
        entry = rcv_tod_entry_t{};
    }
    g_Queue.newest = INDEX_BEFORE_FIRST;
    g_Queue.filled = 0;
}

// All five keys must be equal, the network port number included, so a timestamp taken on one
// network port never answers a lookup for another.
bool Matches(const rcv_tod_entry_t& entry, const ptp_PortIdentity_t* source, uint8_t messageType, uint16_t sequenceId,
             uint32_t ethNum)
{
    return entry.clockIdentity == source->clockIdentity && entry.portNumber == source->portNumber &&
           entry.messageType == messageType && entry.sequenceId == sequenceId && entry.ethNum == ethNum;
}

} // namespace

bool rcv_tod_queue_open()
{
    if (ptp_pthread_mutex_init(&g_Queue.mutex, QUEUE_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_init() error\n");
        return false;
    }
    // The ring is cleared only once the mutex exists, so a failed open leaves the entries as they
    // were.
    ClearEntries();
    return true;
}

void rcv_tod_queue_close()
{
    if (ptp_pthread_mutex_destroy(&g_Queue.mutex, QUEUE_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_destroy() error\n");
    }
}

bool rcv_tod_queue_set(const ptp_calc_t* time, const ptp_PortIdentity_t* source, uint8_t messageType,
                       uint16_t sequenceId, uint32_t ethNum)
{
    // A failed lock returns before newest moves, so no slot is written.
    if (ptp_pthread_mutex_lock(&g_Queue.mutex, QUEUE_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_lock() error: rcv_tod_queue_set\n");
        return false;
    }
    g_Queue.newest = (g_Queue.newest + 1) % RCV_TOD_QUEUE_SIZE;
    // filled stops at the ring size. From then on, each set overwrites the oldest entry, which is
    // the one get visits last.
    if (g_Queue.filled < RCV_TOD_QUEUE_SIZE) {
        ++g_Queue.filled;
    }
    rcv_tod_entry_t& entry = g_Queue.entries[g_Queue.newest];
    entry.clockIdentity = source->clockIdentity;
    entry.portNumber = source->portNumber;
    entry.messageType = messageType;
    entry.sequenceId = sequenceId;
    entry.time = *time;
    entry.ethNum = ethNum;
    if (ptp_pthread_mutex_unlock(&g_Queue.mutex, QUEUE_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_unlock() error: rcv_tod_queue_set\n");
        return false;
    }
    return true;
}

bool rcv_tod_queue_get(ptp_calc_t* time, const ptp_PortIdentity_t* source, uint8_t messageType, uint16_t sequenceId,
                       uint32_t ethNum)
{
    if (ptp_pthread_mutex_lock(&g_Queue.mutex, QUEUE_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_lock() error: rcv_tod_queue_get\n");
        return false;
    }
    bool found = false;
    // Searches newest first and stops at the first match, so of two entries with equal keys the
    // later one wins. With filled 32 and newest 1, it visits slots 1, 0, 31, 30 and so on down to
    // 2.
    for (uint32_t back = 0; back < g_Queue.filled && !found; ++back) {
        const uint32_t index = (g_Queue.newest + RCV_TOD_QUEUE_SIZE - back) % RCV_TOD_QUEUE_SIZE;
        const rcv_tod_entry_t& entry = g_Queue.entries[index];
        if (Matches(entry, source, messageType, sequenceId, ethNum)) {
            *time = entry.time;
            found = true;
        }
    }
    // A failed unlock reports false even when a match was already copied into time.
    if (ptp_pthread_mutex_unlock(&g_Queue.mutex, QUEUE_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_unlock() error: rcv_tod_queue_get\n");
        return false;
    }
    return found;
}

void rcv_tod_queue_clear()
{
    // Under the lock: the receive thread may be adding an entry while the main loop clears.
    if (ptp_pthread_mutex_lock(&g_Queue.mutex, QUEUE_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_lock() error: rcv_tod_queue_clear\n");
        return;
    }
    ClearEntries();
    if (ptp_pthread_mutex_unlock(&g_Queue.mutex, QUEUE_MUTEX) != 0) {
        PTP_LOG_ERR("pthread_mutex_unlock() error: rcv_tod_queue_clear\n");
    }
}

// Reads the ring without the mutex and prints every slot in index order, empty ones included, so
// the order shown is not age order.
void rcv_tod_queue_dirty_print()
{
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     rcv_index=%u\n", g_Queue.newest);
    for (uint32_t i = 0; i < RCV_TOD_QUEUE_SIZE; ++i) {
        const rcv_tod_entry_t& entry = g_Queue.entries[i];
        ptp_Timestamp_t ts;
        ptp_calc_conv_to_Timestamp(&ts, &entry.time);
        ptp_log(PTP_LOG_LEVEL_LOG,
                "[LIBPTP](LOG)     idx[%u] src[%#010llx.%#04x] msg[%u] seq[%u] num[%u] tod[%llu.%u]\n", i,
                static_cast<unsigned long long>(entry.clockIdentity), entry.portNumber, entry.messageType,
                entry.sequenceId, entry.ethNum, static_cast<unsigned long long>(ts.secondsField),
                static_cast<unsigned>(ts.nanosecondsField));
    }
}
