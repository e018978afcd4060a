/*
 * Implements the receive half of DanteAudio. Once the base has taken the Rx channels and set the
 * read position, each chunk the worker transfers is read from the per-channel rings. The chunk is
 * then handed to the audio subscribers with the header's time stamp and checked for sound. A chunk
 * that crosses the ring's end is read in two parts and joined. Audio-valid rises after a run of
 * non-zero blocks and falls after a run of silent ones, and its counters are kept under the status
 * lock.
 */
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
// Both are handed to the base by address, so every receiver instance shares them.
std::atomic<uint64_t> g_PreviousTransfer{0};

} // namespace

DanteAudioReceiver::DanteAudioReceiver(std::string segmentName)
    : DanteAudio(std::move(segmentName), {"AudioReceive", "AudioReceiveThread", "sw.DanteAudioReceiver",
                                          &g_LastConnectError, &g_PreviousTransfer})
{
}

DanteAudioReceiver::~DanteAudioReceiver()
{
    EndWorker();
    m_AudioSubscribers.Clear();
}

void DanteAudioReceiver::ClearStatusLocked()
{
    m_SilenceCount = 0;
    m_SoundCount = 0;
    m_AudioValid = false;
}

uint64_t DanteAudioReceiver::GetTimestamp() const
{
    const Dante::buffers_header* header = m_Buffers.getHeader();
    if (!header) {
        SW_LOG_ERROR(m_EndpointLog, "Invalid parameters");
        return XP::Time::GetTicks1G();
    }
    return Dante::load(header->timestamp);
}

size_t DanteAudioReceiver::TakeChannels(const Dante::buffers_header& layout)
{
    SW_LOG_DEBUG(m_EndpointLog, "Reset dante audio receive");
    // The count never exceeds what both the layout and the buffers offer: a layout of 8 over
    // buffers of 4 takes 4.
    return FillChannels(m_Channels, std::min<size_t>(layout.rx_channels, m_Buffers.getRxChannelCount()),
                        [this](size_t i) { return m_Buffers.getDanteRxChannel(i); });
}

void DanteAudioReceiver::TransferChunk(uint32_t chunk)
{
    const Blocks_t blocks = ReadChunk(chunk);
    // The subscribers get the blocks before the check, so audio-valid trails the samples already
    // handed on.
    m_AudioSubscribers.Fire(GetTimestamp(), blocks);
    CheckAudioValid(blocks);
}

DanteAudio::Blocks_t DanteAudioReceiver::ReadChunk(uint32_t chunk)
{
    if (m_ReadPosition + chunk <= m_SamplesPerChannel) {
        return GetSamplesData(chunk);
    }
    // The chunk crosses the ring's end: its tail, then the ring's start, joined per slice.
    const uint32_t start = m_ReadPosition;
    // Example: with 1024 samples per channel, position 1008 and a chunk of 32, 16 samples reach
    // the end. The position then returns to 0, and 1008 + 32 - 1024 = 16 more samples are read
    // from the start.
    const Blocks_t first = GetSamplesData(m_SamplesPerChannel - m_ReadPosition);
    if (m_ReadPosition == m_SamplesPerChannel) {
        m_ReadPosition = 0;
    }
    const Blocks_t second = GetSamplesData(start + chunk - m_SamplesPerChannel);
    Blocks_t blocks;
    // The two parts are only joined when both produced the same number of slices; otherwise the
    // chunk comes back as an empty list.
    if (first.size() == second.size()) {
        for (size_t i = 0; i < first.size(); ++i) {
            blocks.push_back(GetTranslateBuffer(first[i], second[i]));
        }
    }
    return blocks;
}

DanteAudio::Blocks_t DanteAudioReceiver::GetSamplesData(uint32_t count)
{
    // The sum is widened to 64 bits so that a large count cannot wrap past the check.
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
                // With 2 channels, the first ring fills out[0], out[2], out[4] and so on, and the
                // second fills out[1], out[3], out[5].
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
    // This is the samples per channel of an interleaved block: for example, 64 values over 2
    // channels give 32.
    const auto per = static_cast<uint32_t>(first.Size() / channels);
    const bool sound = std::any_of(first.begin(), first.end(), [](int sample) { return sample != 0; });
    std::lock_guard<std::mutex> lock(m_StatusLock);
    if (sound) {
        m_SilenceCount = 0;
        m_SoundCount += per;
        // At 32 samples per block, 1500 non-zero blocks add up to 48000 and set audio-valid. A
        // single silent block in between starts the count over, and after the flip the counter
        // restarts from 0.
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
