#pragma once
// The Dante send endpoint: asks its audio subscriber for blocks of at most 32 samples per channel
// and writes them into the Dante Tx channels a fixed latency ahead of the Dante process, on its
// worker "AudioSend" (at the toolkit's highest priority, raised to real-time scheduling when run
// as root). Tells its metadata subscribers the stream's parameters after every reset. A request
// answered with nothing leaves the write position behind until the next reset. Threads and
// locking: see DanteAudio.
#include "audio/DanteAudio.h"
#include "xp/CDelegate.h"
#include "xp/CThread.h"

#include <memory>
#include <mutex>

class DanteAudioSender : public DanteAudio {
public:
    // Fills the list with interleaved blocks of the count of samples per channel asked for.
    using AudioFunctor_t = XP::CFunctor<void(uint32_t samples, Blocks_t& blocks)>;
    using MetadataFunctor_t = XP::CFunctor<void(const AudioMetadata_t& metadata)>;

    static constexpr uint32_t DEFAULT_LATENCY_SAMPLES = 240;

    explicit DanteAudioSender(std::string segmentName = DEFAULT_SEGMENT);
    ~DanteAudioSender();

    // Starts (or resumes) the worker and clears the status.
    void Start();
    // Pauses the worker; returns once its period loop has ended (at most 1.5 s).
    void Stop();
    // Milliseconds ahead of the Dante process; taken at the next reset.
    void SetTxLatency(uint32_t ms) { m_TxLatency = ms; }
    // active: the link brings periods.
    AudioStatus_t GetStatus() const;
    void ClearStatus();
    AudioMetadata_t GetAudioMetadata() const;

    void SubscribeAudio(const AudioFunctor_t& functor) { m_AudioSubscribers.Subscribe(functor); }
    void UnsubscribeAudio(const AudioFunctor_t& functor) { (void)m_AudioSubscribers.Unsubscribe(functor); }
    void SubscribeAudioMetadata(const MetadataFunctor_t& functor) { m_MetadataSubscribers.Subscribe(functor); }
    void UnsubscribeAudioMetadata(const MetadataFunctor_t& functor)
    {
        (void)m_MetadataSubscribers.Unsubscribe(functor);
    }

    // What the audio subscribers put into one list when asked for count samples per channel.
    Blocks_t GetAudioSamplesData(uint32_t count);
    // Writes count frames of the first block into the Tx rings from the write position on, as
    // many channels as both the frames and the channel table hold; the position moves by count.
    // Nothing for a count of 0 or an empty list.
    void SendAudioSamplesData(uint32_t count, const Blocks_t& blocks);

    void Reset() override;
    void Transfer(uint32_t periods) override;

private:
    bool AudioSendThread();
    void SendPart(uint32_t count);

    uint32_t m_WritePosition = 0;
    std::vector<int32_t*> m_Channels;
    std::atomic<uint32_t> m_TxLatency{5};
    std::unique_ptr<XP::CThread> m_Thread;
    XP::CDelegate<void(const AudioMetadata_t&)> m_MetadataSubscribers;
    XP::CDelegate<void(uint32_t, Blocks_t&)> m_AudioSubscribers;
    mutable std::mutex m_StatusLock;
    AudioMetadata_t m_Metadata;
    AudioStatus_t m_Status;
    log4cpp::Category& m_SenderLog;
};
