#pragma once
// A stand-in for the Dante platform process on a development machine: it makes the shared memory
// and pacing semaphore that the Dante endpoints open, written from the layout's own word table
// (by byte offset, without the endpoints' headers, so that two readings of one layout meet). It
// moves `sequence`, `live` and the period counter stepwise from the caller or on a thread of its
// own, fills the Rx rings with a known ramp, records what it reads from the Tx rings, and removes
// everything it made when destroyed. All methods may be called from any thread; the period
// thread and the callers share one lock for the rings and the record.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SimDante {

class DanteProcess {
public:
    enum Timing_e {
        TIMING_NONE,      // no subheader (timing offset 0)
        TIMING_POLL,      // a subheader naming no semaphore
        TIMING_SEMAPHORE, // a subheader naming the semaphore this process posts
    };

    struct Layout_t {
        std::string name;   // the main segment; "Tx" and "Rx" appended for split segments
        bool split = false; // the channel areas in two segments of their own
        bool makeRxSegment = true;
        bool sized = true; // false: the main segment is made but left at size 0
        Timing_e timing = TIMING_SEMAPHORE;
        uint32_t txChannels = 2;
        uint32_t rxChannels = 2;
        uint32_t samplesPerChannel = 4800;
        uint32_t samplesPerPeriod = 16;
        uint32_t sampleRate = 48000;
        uint32_t sampleFormat = 24;
        uint32_t channelStride = 0; // 0: the ring's own bytes
        uint32_t sequence = 0;
        uint64_t periodCount = 0;
        size_t mainSegmentBytes = 0; // 0: what the layout needs
        uint32_t rxToneHz = 0;       // the Rx channels carry a sine of this frequency; 0: the ramp
    };

    explicit DanteProcess(Layout_t layout);
    ~DanteProcess();
    DanteProcess(const DanteProcess&) = delete;
    DanteProcess& operator=(const DanteProcess&) = delete;

    // 0 when everything asked for was made, else the failing call's error number.
    int GetError() const { return m_Error; }
    std::string SemaphoreName() const { return m_Layout.name + "Pace"; }
    // Periods posted to the semaphore and not yet taken; -1 without a semaphore.
    int SemaphoreValue() const;

    // Header word n (byte offset 4 n) of the main segment.
    uint32_t Word(unsigned index) const;
    void SetWord(unsigned index, uint32_t value);
    void SetLive(bool live);
    uint32_t Sequence() const;
    void SetSequence(uint32_t sequence);
    uint64_t PeriodCount() const;
    void SetPeriodCount(uint64_t periodCount);
    void SetTimestamp(uint64_t timestamp);

    // For each of n periods: writes the period's Rx samples, records its Tx samples, counts the
    // period, posts the semaphore.
    void Advance(uint32_t periods = 1);
    void Post();
    // Advances one period per interval on a thread of its own until StopPeriods.
    void StartPeriods(std::chrono::microseconds interval);
    void StopPeriods();

    // The Rx ramp: channel c's sample number n (counted from period 0).
    static int32_t RxValue(uint32_t channel, uint64_t sample);
    int32_t RxSample(uint32_t channel, uint32_t index) const;
    void SetRxSample(uint32_t channel, uint32_t index, int32_t value);
    int32_t TxSample(uint32_t channel, uint32_t index) const;
    // What the periods read from a Tx channel so far, in time order.
    std::vector<int32_t> TxRecord(uint32_t channel) const;

private:
    struct Segment_t {
        std::string name;
        uint8_t* base = nullptr;
        size_t bytes = 0;
    };

    int MakeSegment(Segment_t& segment, const std::string& name, size_t bytes);
    void WriteHeader();
    void AdvanceOne();
    // Address of a channel's sample, null where it would leave the segment.
    int32_t* Sample(bool tx, uint32_t channel, uint32_t index) const;
    // What the periods write into an Rx channel: the ramp or the tone.
    int32_t RxContent(uint32_t channel, uint64_t sample) const;

    Layout_t m_Layout;
    int m_Error = 0;
    Segment_t m_Main;
    Segment_t m_Tx;
    Segment_t m_Rx;
    uint32_t m_TxOffset = 0;
    uint32_t m_RxOffset = 0;
    void* m_Semaphore = nullptr;
    mutable std::mutex m_Lock;
    std::vector<std::vector<int32_t>> m_TxRecord;
    std::thread m_PeriodThread;
    std::atomic<bool> m_PeriodsRunning{false};
};

} // namespace SimDante
