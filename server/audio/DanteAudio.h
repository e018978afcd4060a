#pragma once
// The common part of the two Dante endpoints (receiver and sender): the shared-memory link with
// its period loop, the worker pass that connects and runs it, and the sample helpers. The worker
// thread (the endpoint's own) runs Reset, Transfer and the subscribers; Start, Stop, the status
// and the subscriptions come from the owner's threads. Status, metadata and counters are guarded
// by the endpoint's status lock, which is never held while a subscriber runs. After Stop returns
// no subscriber is called until the next Start, so owners may unsubscribe then.
#include "audio/dante/Buffers.h"
#include "audio/dante/Runner.h"
#include "xp/CSemaphore.h"
#include "xp/CSlice.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace XP {
class CThread;
} // namespace XP

// What GetStatus reports of an endpoint.
struct AudioStatus_t {
    bool active = false;
    uint32_t maxNumSamples = 0;    // most samples per channel one transfer carried
    uint64_t maxTimestampDiff = 0; // longest time between two transfers, nanoseconds
};

class DanteAudio {
public:
    // The Dante stream's parameters, handed to metadata subscribers after every reset.
    struct AudioMetadata_t {
        uint32_t channels = 2;
        uint32_t sampleFormat = 24;
        uint32_t sampleRate = 48000; // Hz
        uint32_t samplesPerPeriod = 16;
        uint32_t samplesPerChannel = 48000;
    };
    // Sample blocks: interleaved, one slice per block, frame after frame.
    using Blocks_t = std::vector<XP::CSlice<int>>;

    static constexpr const char* DEFAULT_SEGMENT = "DanteEP";
    static constexpr uint32_t MAX_CHUNK_SAMPLES = 32;

    DanteAudio(const DanteAudio&) = delete;
    DanteAudio& operator=(const DanteAudio&) = delete;

    // Called by the period loop on the worker: after every layout change, and per new periods.
    virtual void Reset() = 0;
    virtual void Transfer(uint32_t periods) = 0;

    // periods x samples per period (32 bits), taken modulo the ring length when it exceeds it.
    uint32_t GetSamplesNums(uint32_t periods) const;
    // The first slice's samples followed by the second's; an empty slice when either has no
    // buffer or both are empty.
    static XP::CSlice<int> GetTranslateBuffer(const XP::CSlice<int>& first, const XP::CSlice<int>& second);

    // Maps the segments now, as the worker does on its pass (for an owner that drives Reset and
    // Transfer itself, with the worker stopped); 0 or the link's error number.
    int Connect();
    void Disconnect();
    bool IsConnected() const { return m_Connected.load(); }
    const std::string& GetSegmentName() const { return m_Name; }

protected:
    explicit DanteAudio(std::string segmentName);
    ~DanteAudio();

    // One pass of the worker: raise the priority once, connect, run the period loop until it
    // ends, disconnect. lastError: the connect error this endpoint kind logged last.
    bool WorkerPass(const char* function, std::atomic<int>& lastError, log4cpp::Category& log);
    // Sets running and starts or resumes the worker.
    void StartWorker(XP::CThread& thread);
    // Pauses the worker and, when it is inside the period loop, waits up to 1.5 s for the loop to
    // end (one semaphore wait is at most 1 s).
    void StopWorker(XP::CThread& thread);
    // Takes the ring's geometry from the header for a reset, once. A ring that outgrows the
    // channel stride ends the run (the next pass connects again) and leaves the endpoint idle:
    // false then, and the samples per channel are 0.
    bool TakeRing(const Dante::buffers_header& header, size_t channels, log4cpp::Category& log);
    // The previous transfer's time of this endpoint kind; updates the status's longest gap.
    static void NoteTransferTime(std::atomic<uint64_t>& previous, AudioStatus_t& status);

    std::string m_Name;
    Dante::Buffers m_Buffers;
    Dante::Runner m_Runner;
    uint32_t m_SamplesPerPeriod = 0;
    uint32_t m_SamplesPerChannel = 0;
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Running{false};
    log4cpp::Category& m_Log;

private:
    // A pause of the worker that Stop cuts short.
    void Pause(uint32_t ms);

    std::atomic<bool> m_InRun{false};
    std::atomic<bool> m_PriorityPending{true};
    std::atomic<int> m_LastRunError{0};
    XP::CSemaphore m_Stop{0};
    XP::CSemaphore m_Wake{0};
};
