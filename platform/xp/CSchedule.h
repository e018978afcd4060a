#pragma once
// Timed and periodic events run one at a time by whichever thread calls ProcessSchedule
// (normally a thread whose body it is). Events may be added and cancelled from any thread
// and from inside a running event. Cancel never waits for an event that is already running,
// because callers often hold locks that the event itself needs; a cancelled periodic event
// never runs again.
//
// A periodic event keeps its phase: it is due at its first time plus whole periods. On the
// real clock periods missed while the runner was busy are skipped (the next run is the first
// one due at or after now); on the manual clock each missed period runs, as a test that
// advances virtual time expects.
//
// A CEvent is a shared handle: copies refer to the same event, and assigning a handle leaves
// the event it held scheduled (a copy elsewhere, a snapshot or a container may still own it).
// A handle that stands for "the one pending X" is moved on with Replace, which cancels first.
#include "xp/CFunctor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace XP {

class CSchedule {
    struct Core;
    struct EventState;

public:
    using Callback = std::function<void()>;

    class CEvent {
    public:
        CEvent() = default;
        // Stops a pending or periodic event; harmless on an empty, finished or cancelled one.
        void Cancel();
        bool IsValid() const { return static_cast<bool>(m_State); }
        // True while the event may still run (not cancelled, not finished).
        bool IsPending() const;
        // Cancels the event this handle held (unless next is that same event) and holds next.
        // Like Cancel, it does not wait for a run of the old event already under way.
        void Replace(CEvent next);

    private:
        friend class CSchedule;
        explicit CEvent(std::shared_ptr<EventState> state) : m_State(std::move(state)) {}
        std::shared_ptr<EventState> m_State;
    };

    explicit CSchedule(std::string name = "");
    ~CSchedule();
    CSchedule(const CSchedule&) = delete;
    CSchedule& operator=(const CSchedule&) = delete;

    // Runs the callback after the given milliseconds, and then every such period when repeat.
    CEvent AddEvent(Callback callback, uint32_t ms, bool repeat = false);
    CEvent AddEvent(const CFunctor<void()>& callback, uint32_t ms, bool repeat = false);

    // Thread body: waits for the next due event (at most a short while) and runs it.
    // Returns false once Stop was called.
    bool ProcessSchedule();
    // Runs, on the calling thread, the events due at the time of the call (periodic ones that
    // become due again meanwhile too, when that is still no later); returns how many ran.
    size_t RunDue();
    // Wakes a waiting ProcessSchedule and makes it return false from now on.
    void Stop();
    size_t PendingCount() const;
    const std::string& GetName() const { return m_Name; }

private:
    // Runs the first event due no later than limitMs; when none is and wait is set, waits a
    // short while for one. False when nothing ran.
    bool RunOne(bool wait, uint64_t limitMs);

    std::string m_Name;
    std::shared_ptr<Core> m_Core;
};

} // namespace XP
