#pragma once
// The Dante send endpoint: asks its audio subscriber for blocks of at most 32 samples per channel
// and writes them into the Dante Tx channels a fixed latency ahead of the Dante process, on its
// worker "AudioSend" (at the toolkit's highest priority, raised to real-time scheduling when run
// as root). Tells its metadata subscribers the stream's parameters after every reset. A request
// answered with nothing leaves the write position behind until the next reset. Threads and
// locking: see DanteAudio.
#include "audio/DanteAudio.h"
#include "xp/CDelegate.h"

class DanteAudioSender : public DanteAudio {
public:
    // Fills the list with interleaved blocks of the count of samples per channel asked for.
    using AudioFunctor_t = XP::CFunctor<void(uint32_t samples, Blocks_t& blocks)>;

    static constexpr uint32_t DEFAULT_LATENCY_SAMPLES = 240;

    explicit DanteAudioSender(std::string segmentName = DEFAULT_SEGMENT);
    ~DanteAudioSender();

    // Milliseconds ahead of the Dante process; taken at the next reset.
    void SetTxLatency(uint32_t ms) { m_TxLatency = ms; }

    void SubscribeAudio(const AudioFunctor_t& functor) { m_AudioSubscribers.Subscribe(functor); }
    void UnsubscribeAudio(const AudioFunctor_t& functor) { (void)m_AudioSubscribers.Unsubscribe(functor); }

    // What the audio subscribers put into one list when asked for count samples per channel.
    Blocks_t GetAudioSamplesData(uint32_t count);
    // Writes count frames of the first block into the Tx rings from the write position on, as
    // many channels as both the frames and the channel table hold; the position moves by count.
    // Nothing for a count of 0 or an empty list.
    void SendAudioSamplesData(uint32_t count, const Blocks_t& blocks);

private:
    size_t TakeChannels(const Dante::buffers_header& layout) override;
    // The transmit latency in samples (240 without a latency or a rate).
    uint32_t AheadSamples(const Dante::buffers_header& layout) override;
    void SetPosition(uint32_t position) override { m_WritePosition = position; }
    // Split at the ring's end: its tail, then the ring's start.
    void TransferChunk(uint32_t chunk) override;
    void SendPart(uint32_t count);

    uint32_t m_WritePosition = 0;
    std::vector<int32_t*> m_Channels;
    std::atomic<uint32_t> m_TxLatency{5};
    XP::CDelegate<void(uint32_t, Blocks_t&)> m_AudioSubscribers;
};
