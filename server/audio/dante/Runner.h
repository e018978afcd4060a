#pragma once
// The period loop of one Dante::Buffers: turns the Dante process's position counter into
// transfer calls of whole periods, and every layout change (a new `sequence`) into a reset call.
// run() and both callbacks run on the calling thread (the endpoint's worker); isActive may be
// read from any thread. The clock is a seam so that tests reach the one-second edges at once.
#include <atomic>
#include <cstdint>
#include <functional>

namespace Dante {

class Buffers;
class Timing;
struct buffers_header;
struct timing_object_subheader;

class Runner {
public:
    using Clock_t = std::function<uint64_t()>;
    using Transfer_t = std::function<void(uint32_t periods)>;
    using Reset_t = std::function<void()>;

    // clock: nanoseconds, getMonotonicValue unless a test gives its own.
    explicit Runner(Buffers& buffers, Clock_t clock = {});

    // True from the first new data of a run until a second passes without any; kept between runs.
    bool isActive() const { return m_Active.load(); }
    void setActive(bool active) { m_Active = active; }

    // Loops until running turns false or the Dante process clears `live`: 0 then; 22 when the
    // buffers are not connected; the pacing object's open error; or the error a callback gave
    // to abort. Reset runs before the first transfer of a run and after every layout change,
    // always on an even `sequence`; transfer never receives 0. Either callback may be empty.
    int run(const std::atomic<bool>& running, const Transfer_t& transfer, const Reset_t& reset);
    // Ends the current run after the callback that calls it returns; run() gives the error.
    void abort(int error) { m_AbortError = error; }

private:
    // False when the run was stopped before the header became consistent (no reset was made).
    bool resetStep(const std::atomic<bool>& running, Timing& timing, const Reset_t& reset);
    void dataStep(const Transfer_t& transfer, uint64_t now, uint64_t rate);

    Buffers& m_Buffers;
    Clock_t m_Clock;
    buffers_header* m_Header = nullptr;
    const timing_object_subheader* m_TimingSubheader = nullptr;
    uint32_t m_Sequence = 0;
    uint64_t m_ReadPosition = 0;
    uint64_t m_LastDataTime = 0;
    std::atomic<bool> m_Active{false};
    int m_AbortError = 0;
};

} // namespace Dante
