#pragma once
// The common part of the two Dante endpoints (receiver and sender): the shared-memory link with
// its period loop, the worker that connects and runs it, the reset that finds the side's place in
// the ring, the transfer's status, the metadata subscribers and the sample helpers. The worker
// thread (the endpoint's own) runs Reset, Transfer and the subscribers; Start, Stop, the status
// and the subscriptions come from the owner's threads. Status, metadata and counters are guarded
// by the endpoint's status lock, which is never held while a subscriber runs. After Stop returns
// no subscriber is called until the next Start, so owners may unsubscribe then.
#include "audio/dante/Buffers.h"
#include "audio/dante/Runner.h"
#include "xp/CDelegate.h"
#include "xp/CSemaphore.h"
#include "xp/CSlice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    using MetadataFunctor_t = XP::CFunctor<void(const AudioMetadata_t& metadata)>;

    static constexpr const char* DEFAULT_SEGMENT = "DanteEP";
    static constexpr uint32_t MAX_CHUNK_SAMPLES = 32;

    DanteAudio(const DanteAudio&) = delete;
    DanteAudio& operator=(const DanteAudio&) = delete;

    // Starts (or resumes) the worker and clears the status.
    void Start();
    // Pauses the worker; returns once its period loop has ended (at most 1.5 s).
    void Stop();
    // active: the link brings periods (and, where the side asks for it, valid audio).
    AudioStatus_t GetStatus() const;
    void ClearStatus();
    AudioMetadata_t GetAudioMetadata() const;
    void SubscribeAudioMetadata(const MetadataFunctor_t& functor) { m_MetadataSubscribers.Subscribe(functor); }
    void UnsubscribeAudioMetadata(const MetadataFunctor_t& functor)
    {
        (void)m_MetadataSubscribers.Unsubscribe(functor);
    }

    // Called by the period loop on the worker after every layout change: takes the side's
    // channels and the ring, puts the side's position where the Dante process is (plus what the
    // side keeps ahead of it) and hands the stream's parameters to the metadata subscribers.
    void Reset();
    // Called by the period loop on the worker per new periods: notes the transfer in the status
    // and moves the samples in chunks of at most 32 per channel.
    void Transfer(uint32_t periods);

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
    // What sets the two endpoint kinds apart; the two atomics are one per kind (the system runs
    // a single endpoint of each).
    struct Kind_t {
        const char* threadName;
        const char* function; // the worker's name in its log lines
        const char* logName;
        std::atomic<int>* lastConnectError;
        std::atomic<uint64_t>* previousTransfer;
    };

    // Builds the worker (paused, at the toolkit's highest priority, raised to real-time
    // scheduling when run as root).
    DanteAudio(std::string segmentName, const Kind_t& kind);
    ~DanteAudio();

    // The side's part of Reset, on the worker. Fills the side's channel table from the layout
    // and returns how many channels it took.
    virtual size_t TakeChannels(const Dante::buffers_header& layout) = 0;
    // Fills a side's channel table with count channels from the getter; returns count.
    template <typename Channel_t, typename Get_t>
    static size_t FillChannels(std::vector<Channel_t*>& table, size_t count, Get_t get)
    {
        table.clear();
        for (size_t i = 0; i < count; ++i) {
            table.push_back(get(i));
        }
        return count;
    }
    // Samples the side's position runs ahead of the Dante process.
    virtual uint32_t AheadSamples(const Dante::buffers_header& /*layout*/) { return 0; }
    virtual void SetPosition(uint32_t position) = 0;
    // The side's part of Transfer: one chunk of at most 32 samples per channel.
    virtual void TransferChunk(uint32_t chunk) = 0;
    // Under the status lock: whether the audio counts as valid, and the side's own counters cleared.
    virtual bool AudioValidLocked() const { return true; }
    virtual void ClearStatusLocked() {}
    // Stops the worker for good: the side's destructor calls it before anything the worker uses goes.
    void EndWorker();

    std::string m_Name;
    Dante::Buffers m_Buffers;
    Dante::Runner m_Runner;
    uint32_t m_SamplesPerPeriod = 0;
    uint32_t m_SamplesPerChannel = 0;
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Running{false};
    log4cpp::Category& m_Log;
    // The side's own category.
    log4cpp::Category& m_EndpointLog;
    mutable std::mutex m_StatusLock;

private:
    // One pass of the worker: raise the priority once, connect, run the period loop until it
    // ends, disconnect. The kind's last connect error is logged once.
    bool WorkerPass();
    // Sets running and starts or resumes the worker.
    void StartWorker();
    // Pauses the worker and, when it is inside the period loop, waits up to 1.5 s for the loop to
    // end (one semaphore wait is at most 1 s).
    void StopWorker();
    // Takes the ring's geometry from the header for a reset, once. A ring that outgrows the
    // channel stride ends the run (the next pass connects again) and leaves the endpoint idle:
    // false then, and the samples per channel are 0.
    bool TakeRing(const Dante::buffers_header& header, size_t channels);
    // The previous transfer's time of this endpoint kind; updates the status's longest gap.
    static void NoteTransferTime(std::atomic<uint64_t>& previous, AudioStatus_t& status);
    // A pause of the worker that Stop cuts short.
    void Pause(uint32_t ms);

    Kind_t m_Kind;
    XP::CDelegate<void(const AudioMetadata_t&)> m_MetadataSubscribers;
    AudioMetadata_t m_Metadata;
    AudioStatus_t m_Status;
    std::atomic<bool> m_InRun{false};
    std::atomic<bool> m_PriorityPending{true};
    std::atomic<int> m_LastRunError{0};
    XP::CSemaphore m_Stop{0};
    XP::CSemaphore m_Wake{0};
    // Last, so that it goes first.
    std::unique_ptr<XP::CThread> m_Thread;
};
