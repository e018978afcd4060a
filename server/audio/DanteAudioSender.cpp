/*
 * Implements the send half of DanteAudio. For each chunk the worker transfers, the audio
 * subscribers are asked for that many samples. The first block they return is written frame by
 * frame into the per-channel Tx rings at the write position. A chunk that crosses the ring's end
 * is requested and written in two parts, and AheadSamples turns the transmit latency into samples
 * for the base.
 */
#include "audio/DanteAudioSender.h"

#include "audio/dante/DanteLayout.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// One per endpoint kind: the system runs a single sender.
std::atomic<int> g_LastConnectError{0};
// Both are handed to the base by address, so every sender instance shares them.
std::atomic<uint64_t> g_PreviousTransfer{0};

} // namespace

DanteAudioSender::DanteAudioSender(std::string segmentName)
    : DanteAudio(std::move(segmentName),
                 {"AudioSend", "AudioSendThread", "sw.DanteAudioSender", &g_LastConnectError, &g_PreviousTransfer})
{
}

DanteAudioSender::~DanteAudioSender()
{
    EndWorker();
    m_AudioSubscribers.Clear();
}

size_t DanteAudioSender::TakeChannels(const Dante::buffers_header& layout)
{
    return FillChannels(m_Channels, std::min<size_t>(layout.tx_channels, m_Buffers.getTxChannelCount()),
                        [this](size_t i) { return m_Buffers.getDanteTxChannel(i); });
}

uint32_t DanteAudioSender::AheadSamples(const Dante::buffers_header& layout)
{
    const uint32_t latencyMs = m_TxLatency.load();
    // For example, 5 ms at 48000 Hz gives 240 samples; a zero latency or a zero sample rate falls
    // back to DEFAULT_LATENCY_SAMPLES.
    const uint32_t latencySamples =
        latencyMs != 0 && layout.sample_rate != 0 ? latencyMs * layout.sample_rate / 1000 : DEFAULT_LATENCY_SAMPLES;
    SW_LOG_DEBUG(m_EndpointLog, "txChannels:%u samplesRate:%u txLatencySamples:%u", layout.tx_channels,
                 layout.sample_rate, latencySamples);
    return latencySamples;
}

void DanteAudioSender::TransferChunk(uint32_t chunk)
{
    if (m_WritePosition + chunk <= m_SamplesPerChannel) {
        SendPart(chunk);
        return;
    }
    // Split at the ring's end: its tail, then the ring's start.
    const uint32_t start = m_WritePosition;
    // When the position already sits on the ring's end, this asks for 0 samples, which
    // SendAudioSamplesData ignores; the whole chunk is then sent from position 0.
    SendPart(m_SamplesPerChannel - m_WritePosition);
    if (m_WritePosition == m_SamplesPerChannel) {
        m_WritePosition = 0;
    }
    SendPart(start + chunk - m_SamplesPerChannel);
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
    // This is the number of values per frame: for example, 64 values for 32 samples give 2. Ring
    // channels beyond that width are left as they were, and values beyond the ring's channel count
    // are skipped.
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
        // Only a position past the end is wrapped here; a position that lands exactly on the end
        // stays there until TransferChunk resets it.
        m_WritePosition %= m_SamplesPerChannel;
    }
}
