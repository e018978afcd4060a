#include "audio/DanteAudioReceiver.h"

#include "audio/dante/DanteLayout.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// About one second at 48 kHz: audio-valid changes only after this many samples in a row.
constexpr uint32_t AUDIO_VALID_SAMPLES = 47999;

// One per endpoint kind: the system runs a single receiver.
std::atomic<int> g_LastConnectError{0};
std::atomic<uint64_t> g_PreviousTransfer{0};

} // namespace

DanteAudioReceiver::DanteAudioReceiver(std::string segmentName)
    : DanteAudio(std::move(segmentName)), m_ReceiverLog(log4cpp::Category::getInstance("sw.DanteAudioReceiver"))
{
    const int policy = XP::CThread::GetPolicy();
    m_Thread = std::make_unique<XP::CThread>([this] { return AudioReceiveThread(); }, "AudioReceive",
                                             XP::CThread::GetHighestPriority(policy), policy);
}

DanteAudioReceiver::~DanteAudioReceiver()
{
    StopWorker(*m_Thread);
    m_Thread->Cancel();
    m_AudioSubscribers.Clear();
    m_MetadataSubscribers.Clear();
}

void DanteAudioReceiver::Start()
{
    ClearStatus();
    StartWorker(*m_Thread);
}

void DanteAudioReceiver::Stop()
{
    StopWorker(*m_Thread);
}

bool DanteAudioReceiver::AudioReceiveThread()
{
    return WorkerPass("AudioReceiveThread", g_LastConnectError, m_ReceiverLog);
}

AudioStatus_t DanteAudioReceiver::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    AudioStatus_t status = m_Status;
    status.active = m_Runner.isActive() && m_AudioValid;
    return status;
}

void DanteAudioReceiver::ClearStatus()
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    m_Status = AudioStatus_t{};
    m_SilenceCount = 0;
    m_SoundCount = 0;
    m_AudioValid = false;
}

DanteAudio::AudioMetadata_t DanteAudioReceiver::GetAudioMetadata() const
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    return m_Metadata;
}

uint64_t DanteAudioReceiver::GetTimestamp() const
{
    const Dante::buffers_header* header = m_Buffers.getHeader();
    if (!header) {
        SW_LOG_ERROR(m_ReceiverLog, "Invalid parameters");
        return XP::Time::GetTicks1G();
    }
    return Dante::load(header->timestamp);
}

void DanteAudioReceiver::Reset()
{
    const Dante::buffers_header* header = m_Buffers.getHeader();
    if (!header) {
        SW_LOG_ERROR(m_ReceiverLog, "Invalid parameters");
        return;
    }
    SW_LOG_DEBUG(m_ReceiverLog, "Reset dante audio receive");
    const Dante::buffers_header layout = *header;
    const uint64_t periodCount = Dante::load(header->period_count);
    const size_t channels = std::min<size_t>(layout.rx_channels, m_Buffers.getRxChannelCount());
    m_Channels.clear();
    for (size_t i = 0; i < channels; ++i) {
        m_Channels.push_back(m_Buffers.getDanteRxChannel(i));
    }
    if (!TakeRing(layout, channels, m_ReceiverLog)) {
        return;
    }
    // The channels actually delivered: a count raised after connect takes effect at the next one.
    const AudioMetadata_t metadata{static_cast<uint32_t>(channels), layout.sample_format, layout.sample_rate,
                                   layout.samples_per_period, layout.samples_per_channel};
    uint64_t position = uint64_t{m_SamplesPerPeriod} * periodCount;
    if (m_SamplesPerChannel != 0) {
        position %= m_SamplesPerChannel;
    }
    m_ReadPosition = static_cast<uint32_t>(position);
    {
        std::lock_guard<std::mutex> lock(m_StatusLock);
        m_Metadata = metadata;
    }
    m_MetadataSubscribers.Fire(metadata);
}

void DanteAudioReceiver::Transfer(uint32_t periods)
{
    if (m_SamplesPerChannel == 0) {
        return; // no ring: idle until a reset brings one
    }
    uint32_t samples = GetSamplesNums(periods);
    {
        std::lock_guard<std::mutex> lock(m_StatusLock);
        m_Status.maxNumSamples = std::max(m_Status.maxNumSamples, samples);
        NoteTransferTime(g_PreviousTransfer, m_Status);
    }
    while (samples > 0) {
        const uint32_t chunk = std::min(samples, MAX_CHUNK_SAMPLES);
        const Blocks_t blocks = ReadChunk(chunk);
        m_AudioSubscribers.Fire(GetTimestamp(), blocks);
        CheckAudioValid(blocks);
        samples -= chunk;
    }
}

DanteAudio::Blocks_t DanteAudioReceiver::ReadChunk(uint32_t chunk)
{
    if (m_ReadPosition + chunk <= m_SamplesPerChannel) {
        return GetSamplesData(chunk);
    }
    // The chunk crosses the ring's end: its tail, then the ring's start, joined per slice.
    const uint32_t start = m_ReadPosition;
    const Blocks_t first = GetSamplesData(m_SamplesPerChannel - m_ReadPosition);
    if (m_ReadPosition == m_SamplesPerChannel) {
        m_ReadPosition = 0;
    }
    const Blocks_t second = GetSamplesData(start + chunk - m_SamplesPerChannel);
    Blocks_t blocks;
    if (first.size() == second.size()) {
        for (size_t i = 0; i < first.size(); ++i) {
            blocks.push_back(GetTranslateBuffer(first[i], second[i]));
        }
    }
    return blocks;
}

DanteAudio::Blocks_t DanteAudioReceiver::GetSamplesData(uint32_t count)
{
    if (uint64_t{m_ReadPosition} + count > m_SamplesPerChannel) {
        return {};
    }
    const size_t channels = m_Channels.size();
    Blocks_t blocks;
    if (m_Interleaved.load()) {
        XP::CSlice<int> slice(size_t{count} * channels);
        int* out = slice.Data();
        // One ring at a time: each is read in order, the block written with the channel's stride.
        for (size_t c = 0; c < channels; ++c) {
            const int32_t* ring = m_Channels[c] + m_ReadPosition;
            for (uint32_t i = 0; i < count; ++i) {
                out[i * channels + c] = ring[i];
            }
        }
        blocks.push_back(std::move(slice));
    } else {
        for (size_t c = 0; c < channels; ++c) {
            blocks.emplace_back(m_Channels[c] + m_ReadPosition, count);
        }
    }
    m_ReadPosition += count;
    return blocks;
}

void DanteAudioReceiver::CheckAudioValid(const Blocks_t& blocks)
{
    const size_t channels = m_Channels.size();
    if (blocks.empty() || blocks.front().Empty() || channels == 0) {
        return;
    }
    const XP::CSlice<int>& first = blocks.front();
    const auto per = static_cast<uint32_t>(first.Size() / channels);
    const bool sound = std::any_of(first.begin(), first.end(), [](int sample) { return sample != 0; });
    std::lock_guard<std::mutex> lock(m_StatusLock);
    if (sound) {
        m_SilenceCount = 0;
        m_SoundCount += per;
        if (m_SoundCount > AUDIO_VALID_SAMPLES) {
            m_SoundCount = 0;
            m_AudioValid = true;
        }
    } else {
        m_SoundCount = 0;
        m_SilenceCount += per;
        if (m_SilenceCount > AUDIO_VALID_SAMPLES) {
            m_SilenceCount = 0;
            m_AudioValid = false;
        }
    }
}
