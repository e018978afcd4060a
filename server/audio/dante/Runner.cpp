/*
 * Drives one Dante::Buffers. run opens the pacing object and then loops: a pending reset or a new
 * sequence value calls resetStep, and otherwise it waits for a period and calls dataStep.
 * resetStep waits for an even sequence before resetting. dataStep forwards every period that has
 * passed since the read position and keeps the activity flag up to date.
 */
#include "audio/dante/Runner.h"

#include "audio/dante/Buffers.h"
#include "audio/dante/DanteClock.h"
#include "audio/dante/DanteLayout.h"
#include "audio/dante/Timing.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace Dante {

// An empty clock is replaced by getMonotonicValue.
Runner::Runner(Buffers& buffers, Clock_t clock)
    : m_Buffers(buffers), m_Clock(clock ? std::move(clock) : Clock_t(getMonotonicValue))
{
}

int Runner::run(const std::atomic<bool>& running, const Transfer_t& transfer, const Reset_t& reset)
{
    const uint64_t rate = getMonotonicRate();
    m_Header = m_Buffers.getHeader();
    if (!m_Header) {
        return EINVAL;
    }
    m_TimingSubheader = m_Buffers.getTimingObjectSubheader();
    Timing timing;
    const int error = timing.open(m_TimingSubheader, m_Buffers.isGlobalNamespace());
    if (error != 0) {
        std::fprintf(stderr, "Error opening timing object: %s\n", Timing::getErrorMessage(error).c_str());
        // The pointers are cleared on every exit from run, so none outlives the run.
        m_Header = nullptr;
        m_TimingSubheader = nullptr;
        return error;
    }
    // An abort from an earlier run does not end this one.
    m_AbortError = 0;
    m_Sequence = load(m_Header->sequence);
    m_ReadPosition = load(m_Header->period_count);
    // Starting with a pending reset makes the reset callback run before the first transfer.
    bool resetPending = true;
    while (running.load() && load(m_Header->live) != 0 && m_AbortError == 0) {
        if (resetPending || load(m_Header->sequence) != m_Sequence) {
            // A failed resetStep leaves the reset pending; the loop then ends because running or
            // live has gone false.
            resetPending = !resetStep(running, timing, reset);
            continue;
        }
        // Waits only when no period is new, so a backlog is transferred at once.
        if (m_ReadPosition == load(m_Header->period_count)) {
            (void)timing.wait();
        }
        // Also called after a wait that brought no period; it then only checks the one-second idle
        // limit.
        dataStep(transfer, m_Clock(), rate);
    }
    timing.close();
    m_Header = nullptr;
    m_TimingSubheader = nullptr;
    return m_AbortError;
}

bool Runner::resetStep(const std::atomic<bool>& running, Timing& timing, const Reset_t& reset)
{
    m_Sequence = load(m_Header->sequence);
    // An odd sequence means the Dante process is rewriting the header: wait until it is done,
    // but not past a stop or the end of service, or a process that died mid-rewrite would hold
    // the worker for ever.
    while ((m_Sequence & 1U) != 0) {
        if (!running.load() || load(m_Header->live) == 0) {
            return false;
        }
        (void)timing.wait();
        m_Sequence = load(m_Header->sequence);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The read position jumps to the current count, so periods that passed during the rewrite are
    // never transferred.
    m_ReadPosition = load(m_Header->period_count);
    if (reset) {
        reset();
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return true;
}

void Runner::dataStep(const Transfer_t& transfer, uint64_t now, uint64_t rate)
{
    const uint64_t position = load(m_Header->period_count);
    if (m_ReadPosition < position) {
        // Every missed period goes into a single call: a read position of 10 and a count of 13
        // give transfer(3).
        const uint64_t periods = position - m_ReadPosition;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (transfer) {
            transfer(static_cast<uint32_t>(periods));
        }
        m_ReadPosition += periods;
        m_LastDataTime = now;
        m_Active = true;
    } else if (now - m_LastDataTime > rate) {
        m_Active = false;
    }
}

} // namespace Dante
