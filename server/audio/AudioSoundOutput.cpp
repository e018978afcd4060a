/*
 * Each call to ReceiveSound runs in a fixed order: it returns at once while stopped, follows the
 * block's rate, converts the float block to 32-bit integers, writes the time-stamp word matched by
 * key to 0x908CC, copies the interleaved samples into the mapped window and strobes the logic,
 * dumps the block, and finally sets the send-done flag. GetTimestamp matches the words queued by
 * ReceiveTimestamp under the queue mutex. The strobe, clock-load and FIFO-clear registers are
 * written as two-step edges, and the clock and FIFO writes hold the adapter's scoped lock.
 */
#include "audio/AudioSoundOutput.h"

#include "audio/PcmConverter.h"
#include "hal/FpgaMemAdapter.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstring>
#include <fcntl.h>
#include <vector>

namespace {

// Registers, byte offsets into the logic's window.
constexpr uint32_t REG_BLOCK_STROBE = 0x90850; // 0 then 1 once a block is in the window
constexpr uint32_t REG_BLOCK_BYTES = 0x90858;
constexpr uint32_t REG_MCLK = 0x90870;       // sample rate x 512
constexpr uint32_t REG_MCLK_REF = 0x90874;   // reference clock, Hz
constexpr uint32_t REG_MCLK_LOAD = 0x90878;  // 1 then 0
constexpr uint32_t REG_FIFO_CLEAR = 0x9087C; // 0 then 1
constexpr uint32_t REG_PLAY_STAMP = 0x908CC;

constexpr uint32_t BLOCK_BYTES = 0x2000;
constexpr uint32_t MCLK_SHIFT = 9;
constexpr uint32_t MCLK_REFERENCE_HZ = 148500000;
constexpr uint32_t WORD_BYTES = 4;
constexpr const char* DUMP_MARKER = "/dev/shm/audio_record_output";
constexpr const char* DUMP_FILE = "/dev/shm/audio_record_output.pcm";
constexpr uint64_t DUMP_CAP_BYTES = 0x6400000;

// Builds frame-major words: sample i of channel j goes to index i x channels + j. For example,
// with 2 channels the third sample of channel 1 (i = 2) lands at index 5. The vector is sized from
// GetSampleCount and zero-filled, so a channel span shorter than that leaves zeros.
std::vector<int32_t> Interleave(const Cmf::Sound& sound)
{
    const size_t channels = sound.GetChannelCount();
    std::vector<int32_t> words(channels * sound.GetSampleCount());
    for (size_t j = 0; j < channels; ++j) {
        const std::span<const int32_t> channel = sound.GetChannel(j);
        for (size_t i = 0; i < channel.size(); ++i) {
            words[i * channels + j] = channel[i];
        }
    }
    return words;
}

} // namespace

AudioSoundOutput::AudioSoundOutput()
    : m_Log(log4cpp::Category::getInstance("sw.AudioSoundOutput")),
      m_Fpga(FpgaMemAdapter::Instance()),
      m_Dump(DUMP_MARKER, DUMP_FILE, DUMP_CAP_BYTES)
{
    const std::string device = XP::DeviceRoot::Resolve(MEM_DEV);
    if (!m_MemFile.Open(device, XP::CFile::MODE_READ_WRITE, 0, O_SYNC) ||
        !m_Window.MapFile(m_MemFile, AUDIO_PCM_DDR_SIZE, AUDIO_PCM_DDR_BASE)) {
        SW_LOG_ERROR(m_Log, "cannot map %u bytes of %s at 0x%x", AUDIO_PCM_DDR_SIZE, device.c_str(),
                     AUDIO_PCM_DDR_BASE);
    }
    // The block size register is written once, at construction, whether or not the window was
    // mapped.
    m_Fpga.Write(REG_BLOCK_BYTES, BLOCK_BYTES);
}

AudioSoundOutput::~AudioSoundOutput() = default;

void AudioSoundOutput::Start()
{
    SW_LOG_DEBUG(m_Log, "start writing");
    m_Running = true;
}

void AudioSoundOutput::Stop()
{
    SW_LOG_DEBUG(m_Log, "stop writing");
    m_Running = false;
}

void AudioSoundOutput::ReceiveSound(const Cmf::Sound& sound)
{
    if (!m_Running.load()) {
        return;
    }
    FollowRate(sound.GetSampleFrequency());
    const Cmf::Sound converted = ConvertFloatToInt32(sound);
    // A failed conversion still writes the block's stamp and says done, so the reader goes on.
    const Cmf::Pcr& key = converted.IsValid() ? converted.GetPts() : sound.GetPts();
    m_Fpga.Write(REG_PLAY_STAMP, GetTimestamp(key.GetValue()));
    OutputSound(converted);
    WritePcmFile(converted);
    m_SendDone = true;
}

void AudioSoundOutput::FollowRate(uint32_t rate)
{
    // A zero rate or an unchanged rate does nothing; because m_CurrentRate starts at 0, the first
    // nonzero rate always reloads the clock.
    if (rate == 0 || rate == m_CurrentRate.load()) {
        return;
    }
    // The FIFO is cleared before the subscribers hear of the change and before the clock is
    // reloaded. The rate is recorded last, so GetCurrentSampleRate reports the old rate until the
    // reload is done.
    ClearOutputFifo();
    m_RateSubscribers.Fire();
    SetOutputMclk(rate);
    m_CurrentRate = rate;
}

void AudioSoundOutput::ReceiveTimestamp(uint64_t key, uint32_t word)
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    // At 300 queued entries the new word is dropped and the oldest ones stay.
    if (m_Queue.size() < TIMESTAMP_QUEUE_SIZE) {
        m_Queue.push_back({word, key});
    }
}

uint32_t AudioSoundOutput::GetTimestamp(uint64_t key)
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    if (m_Queue.empty()) {
        return m_FallbackWord;
    }
    // Searches linearly for the exact key; a match is removed and leaves the fallback word
    // unchanged.
    for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
        if (it->key == key) {
            const uint32_t word = it->word;
            m_Queue.erase(it);
            return word;
        }
    }
    // With no match the oldest entry is consumed anyway, and its word becomes the fallback that is
    // returned while the queue is empty.
    const uint32_t word = m_Queue.front().word;
    m_Queue.pop_front();
    m_FallbackWord = word;
    return word;
}

void AudioSoundOutput::WriteTimestamp(uint64_t key)
{
    m_Fpga.Write(REG_PLAY_STAMP, GetTimestamp(key));
}

void AudioSoundOutput::OutputSound(const Cmf::Sound& sound)
{
    if (!sound.IsValid()) {
        return;
    }
    // The size is computed in 64 bits so that channels x samples x 4 cannot wrap before the
    // comparison. For example, 2 x 1024 x 4 = 8192 bytes fits the 0x40000 window.
    const uint64_t bytes = static_cast<uint64_t>(sound.GetChannelCount()) * sound.GetSampleCount() * WORD_BYTES;
    if (bytes > AUDIO_PCM_DDR_SIZE) {
        // The exchange logs only the first oversized block; nothing here clears the flag again.
        if (!m_OversizeLogged.exchange(true)) {
            SW_LOG_ERROR(m_Log, "block of %zu channels x %zu samples does not fit the 0x%x-byte window; not played",
                         sound.GetChannelCount(), sound.GetSampleCount(), AUDIO_PCM_DDR_SIZE);
        }
        return;
    }
    // With an unmapped window nothing is copied, but the strobe below still fires.
    if (m_Window.IsValid()) {
        const std::vector<int32_t> words = Interleave(sound);
        std::memcpy(m_Window.GetPointer(), words.data(), words.size() * WORD_BYTES);
    }
    m_Fpga.Write(REG_BLOCK_STROBE, 0);
    m_Fpga.Write(REG_BLOCK_STROBE, 1);
}

void AudioSoundOutput::SetOutputMclk(uint32_t rate)
{
    IMemAdapter::ScopedLock lock(m_Fpga);
    // For example, 48000 << 9 = 24576000 Hz master clock.
    m_Fpga.Write(REG_MCLK, rate << MCLK_SHIFT);
    m_Fpga.Write(REG_MCLK_REF, MCLK_REFERENCE_HZ);
    m_Fpga.Write(REG_MCLK_LOAD, 1);
    m_Fpga.Write(REG_MCLK_LOAD, 0);
}

void AudioSoundOutput::ClearOutputFifo()
{
    IMemAdapter::ScopedLock lock(m_Fpga);
    m_Fpga.Write(REG_FIFO_CLEAR, 0);
    m_Fpga.Write(REG_FIFO_CLEAR, 1);
}

void AudioSoundOutput::SubscribeSampleRateChanged(const RateFunctor& subscriber)
{
    m_RateSubscribers.Subscribe(subscriber);
}

void AudioSoundOutput::UnsubscribeSampleRateChanged(const RateFunctor& subscriber)
{
    (void)m_RateSubscribers.Unsubscribe(subscriber);
}

Cmf::Sound AudioSoundOutput::ConvertFloatToInt32(const Cmf::Sound& sound)
{
    bool setupFailed = false;
    Cmf::Sound converted = PcmConverter::Convert(sound, PcmConverter::FLOAT_TO_INT32, setupFailed);
    // The failing flag is set on the first setup failure and cleared only by a valid result, so
    // the error is logged once per run of failures.
    if (setupFailed) {
        if (!m_ConvertFailing.exchange(true)) {
            SW_LOG_ERROR(m_Log, "Failed to initialize swr context");
        }
    } else if (converted.IsValid()) {
        m_ConvertFailing = false;
    }
    return converted;
}

void AudioSoundOutput::WritePcmFile(const Cmf::Sound& sound)
{
    if (!sound.IsValid()) {
        return;
    }
    const std::vector<int32_t> words = Interleave(sound);
    m_Dump.Append(words.data(), words.size() * WORD_BYTES);
}
