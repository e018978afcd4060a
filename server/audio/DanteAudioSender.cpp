#include "audio/DanteAudioSender.h"

#include "audio/dante/DanteLayout.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// One per endpoint kind: the system runs a single sender.
std::atomic<int> g_LastConnectError{0};
std::atomic<uint64_t> g_PreviousTransfer{0};

} // namespace

DanteAudioSender::DanteAudioSender(std::string segmentName)
    : DanteAudio(std::move(segmentName)), m_SenderLog(log4cpp::Category::getInstance("sw.DanteAudioSender"))
{
    const int policy = XP::CThread::GetPolicy();
    m_Thread = std::make_unique<XP::CThread>([this] { return AudioSendThread(); }, "AudioSend",
                                             XP::CThread::GetHighestPriority(policy), policy);
}

DanteAudioSender::~DanteAudioSender()
{
    StopWorker(*m_Thread);
    m_Thread->Cancel();
    m_MetadataSubscribers.Clear();
    m_AudioSubscribers.Clear();
}

void DanteAudioSender::Start()
{
    ClearStatus();
    StartWorker(*m_Thread);
}

void DanteAudioSender::Stop()
{
    StopWorker(*m_Thread);
}

bool DanteAudioSender::AudioSendThread()
{
    return WorkerPass("AudioSendThread", g_LastConnectError, m_SenderLog);
}

AudioStatus_t DanteAudioSender::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    AudioStatus_t status = m_Status;
    status.active = m_Runner.isActive();
    return status;
}

void DanteAudioSender::ClearStatus()
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    m_Status = AudioStatus_t{};
}

DanteAudio::AudioMetadata_t DanteAudioSender::GetAudioMetadata() const
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    return m_Metadata;
}

void DanteAudioSender::Reset()
{
    const Dante::buffers_header* header = m_Buffers.getHeader();
    if (!header) {
        SW_LOG_ERROR(m_SenderLog, "Invalid parameters");
        return;
    }
    const Dante::buffers_header layout = *header;
    const uint64_t periodCount = Dante::load(header->period_count);
    const size_t channels = std::min<size_t>(layout.tx_channels, m_Buffers.getTxChannelCount());
    m_Channels.clear();
    for (size_t i = 0; i < channels; ++i) {
        m_Channels.push_back(m_Buffers.getDanteTxChannel(i));
    }
    if (!TakeRing(layout, channels, m_SenderLog)) {
        return;
    }
    const uint32_t latencyMs = m_TxLatency.load();
    const uint32_t latencySamples =
        latencyMs != 0 && layout.sample_rate != 0 ? latencyMs * layout.sample_rate / 1000 : DEFAULT_LATENCY_SAMPLES;
    SW_LOG_DEBUG(m_SenderLog, "txChannels:%u samplesRate:%u txLatencySamples:%u", layout.tx_channels,
                 layout.sample_rate, latencySamples);
    // The channels actually written: a count raised after connect takes effect at the next one.
    const AudioMetadata_t metadata{static_cast<uint32_t>(channels), layout.sample_format, layout.sample_rate,
                                   layout.samples_per_period, layout.samples_per_channel};
    uint64_t position = uint64_t{m_SamplesPerPeriod} * periodCount + latencySamples;
    if (m_SamplesPerChannel != 0) {
        position %= m_SamplesPerChannel;
    }
    m_WritePosition = static_cast<uint32_t>(position);
    {
        std::lock_guard<std::mutex> lock(m_StatusLock);
        m_Metadata = metadata;
    }
    m_MetadataSubscribers.Fire(metadata);
}

void DanteAudioSender::Transfer(uint32_t periods)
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
        if (m_WritePosition + chunk <= m_SamplesPerChannel) {
            SendPart(chunk);
        } else {
            // Split at the ring's end: its tail, then the ring's start.
            const uint32_t start = m_WritePosition;
            SendPart(m_SamplesPerChannel - m_WritePosition);
            if (m_WritePosition == m_SamplesPerChannel) {
                m_WritePosition = 0;
            }
            SendPart(start + chunk - m_SamplesPerChannel);
        }
        samples -= chunk;
    }
}

void DanteAudioSender::SendPart(uint32_t count)
{
    SendAudioSamplesData(count, GetAudioSamplesData(count));
}

DanteAudio::Blocks_t DanteAudioSender::GetAudioSamplesData(uint32_t count)
{
    Blocks_t blocks;
    m_AudioSubscribers.Fire(count, blocks);
    return blocks;
}

void DanteAudioSender::SendAudioSamplesData(uint32_t count, const Blocks_t& blocks)
{
    if (count == 0 || blocks.empty() || m_SamplesPerChannel == 0) {
        return;
    }
    const XP::CSlice<int>& first = blocks.front();
    const size_t width = first.Size() / count;
    const size_t used = std::min(width, m_Channels.size());
    for (uint32_t j = 0; j < count; ++j) {
        const size_t index = (uint64_t{m_WritePosition} + j) % m_SamplesPerChannel;
        const int* frame = first.Data() + j * width;
        for (size_t c = 0; c < used; ++c) {
            m_Channels[c][index] = frame[c];
        }
    }
    m_WritePosition += count;
    // Kept inside the ring, so the split in Transfer never asks for a wrapped count.
    if (m_WritePosition > m_SamplesPerChannel) {
        m_WritePosition %= m_SamplesPerChannel;
    }
}
