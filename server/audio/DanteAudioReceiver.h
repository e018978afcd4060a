#pragma once
// The Dante receive endpoint: takes the Dante Rx channels and hands them on as interleaved blocks
// of at most 32 samples per channel, with the Dante time stamp, on its worker "AudioReceive" (at
// the toolkit's highest priority, raised to real-time scheduling when run as root). Tells its
// metadata subscribers the stream's parameters after every reset, and reports whether audio
// (rather than digital silence) arrives. Threads and locking: see DanteAudio.
#include "audio/DanteAudio.h"
#include "xp/CDelegate.h"
#include "xp/CThread.h"

#include <memory>
#include <mutex>

class DanteAudioReceiver : public DanteAudio {
public:
    using AudioFunctor_t = XP::CFunctor<void(uint64_t timestamp, const Blocks_t& blocks)>;
    using MetadataFunctor_t = XP::CFunctor<void(const AudioMetadata_t& metadata)>;

    explicit DanteAudioReceiver(std::string segmentName = DEFAULT_SEGMENT);
    ~DanteAudioReceiver();

    // Starts (or resumes) the worker and clears the status.
    void Start();
    // Pauses the worker; returns once its period loop has ended (at most 1.5 s).
    void Stop();
    // Interleaved blocks (the default) or one slice per channel.
    void SetInterleaved(bool interleaved) { m_Interleaved = interleaved; }
    // active: the link brings data and audio is valid.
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

    // The header's time stamp; without a header it logs and gives the toolkit clock.
    uint64_t GetTimestamp() const;
    // About a second of non-zero samples sets audio-valid, about a second of zeros clears it.
    void CheckAudioValid(const Blocks_t& blocks);
    // count samples per channel from the read position on, which then moves on; an empty list
    // (position unchanged) when they would run past the ring's end.
    Blocks_t GetSamplesData(uint32_t count);

    void Reset() override;
    void Transfer(uint32_t periods) override;

private:
    bool AudioReceiveThread();
    Blocks_t ReadChunk(uint32_t chunk);

    uint32_t m_ReadPosition = 0;
    std::vector<const int32_t*> m_Channels;
    std::unique_ptr<XP::CThread> m_Thread;
    XP::CDelegate<void(uint64_t, const Blocks_t&)> m_AudioSubscribers;
    XP::CDelegate<void(const AudioMetadata_t&)> m_MetadataSubscribers;
    std::atomic<bool> m_Interleaved{true};
    mutable std::mutex m_StatusLock;
    AudioMetadata_t m_Metadata;
    AudioStatus_t m_Status;
    uint32_t m_SilenceCount = 0;
    uint32_t m_SoundCount = 0;
    bool m_AudioValid = false;
    log4cpp::Category& m_ReceiverLog;
};
