#pragma once
// The Dante receive endpoint: takes the Dante Rx channels and hands them on as interleaved blocks
// of at most 32 samples per channel, with the Dante time stamp, on its worker "AudioReceive" (at
// the toolkit's highest priority, raised to real-time scheduling when run as root). Tells its
// metadata subscribers the stream's parameters after every reset, and reports whether audio
// (rather than digital silence) arrives. Threads and locking: see DanteAudio.
#include "audio/DanteAudio.h"
#include "xp/CDelegate.h"

class DanteAudioReceiver : public DanteAudio {
public:
    using AudioFunctor_t = XP::CFunctor<void(uint64_t timestamp, const Blocks_t& blocks)>;

    explicit DanteAudioReceiver(std::string segmentName = DEFAULT_SEGMENT);
    ~DanteAudioReceiver();

    // Interleaved blocks (the default) or one slice per channel.
    void SetInterleaved(bool interleaved) { m_Interleaved = interleaved; }

    void SubscribeAudio(const AudioFunctor_t& functor) { m_AudioSubscribers.Subscribe(functor); }
    void UnsubscribeAudio(const AudioFunctor_t& functor) { (void)m_AudioSubscribers.Unsubscribe(functor); }

    // The header's time stamp; without a header it logs and gives the toolkit clock.
    uint64_t GetTimestamp() const;
    // About a second of non-zero samples sets audio-valid, about a second of zeros clears it.
    void CheckAudioValid(const Blocks_t& blocks);
    // count samples per channel from the read position on, which then moves on; an empty list
    // (position unchanged) when they would run past the ring's end.
    Blocks_t GetSamplesData(uint32_t count);

private:
    size_t TakeChannels(const Dante::buffers_header& layout) override;
    void SetPosition(uint32_t position) override { m_ReadPosition = position; }
    // Hands the chunk's blocks to the audio subscribers, then looks at them for audio.
    void TransferChunk(uint32_t chunk) override;
    // active also needs audio (rather than digital silence) arriving.
    bool AudioValidLocked() const override { return m_AudioValid; }
    void ClearStatusLocked() override;
    Blocks_t ReadChunk(uint32_t chunk);

    uint32_t m_ReadPosition = 0;
    std::vector<const int32_t*> m_Channels;
    XP::CDelegate<void(uint64_t, const Blocks_t&)> m_AudioSubscribers;
    std::atomic<bool> m_Interleaved{true};
    // Under the status lock.
    uint32_t m_SilenceCount = 0;
    uint32_t m_SoundCount = 0;
    bool m_AudioValid = false;
};
