/*
 * Simulates the logic's PCM capture and playback FIFOs behind a set of registers and a mapped
 * sample window. Create checks the JSON options, builds an optional file sink and starts the
 * model's thread. Run drains the playback level through Tick about once a millisecond and, when
 * capture is on, pushes one tone block per block period through NextToneBlock and PushCapture.
 * PushCapture writes the ring, moves the stamp words and level, then raises the UIO interrupt.
 * Read and Write serve the driver: every write is traced, and a rising strobe copies a block from
 * window offset 0 to the sink and raises the playback level that Tick drains. m_Lock guards
 * registers, levels, trace and window; the sink and the interrupt run outside it.
 */
#include "simlogic/AudioPcmModel.h"

#include "simlogic/ModelRegistry.h"
#include "xp/CFile.h"
#include "xp/DeviceRoot.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <numbers>
#include <thread>

namespace SimLogic {

namespace {

// Registers, byte offsets into the logic's window.
constexpr uint32_t REG_PLAY_STROBE = 0x90850; // 0 then 1: a block is in the window
// The byte count a playback strobe takes from window offset 0; Write caps it at WINDOW_SIZE, and 0
// takes nothing.
constexpr uint32_t REG_PLAY_BLOCK_BYTES = 0x90858;
// Tick reads the rate as value >> 9, so 48000 Hz is written as 24576000; 0 or never written falls
// back to 48000.
constexpr uint32_t REG_MCLK = 0x90870;       // sample rate << 9
constexpr uint32_t REG_PLAY_CLEAR = 0x9087C; // 0 then 1: empty the playback FIFO
constexpr uint32_t REG_LEVEL = 0x90890;      // capture level << 16 | playback level
// The three stamp words are set only by PushCapture; the driver's writes to them are traced and
// then dropped.
constexpr uint32_t REG_CAPTURE_STAMP_LOW = 0x908C0;
constexpr uint32_t REG_CAPTURE_STAMP_HIGH = 0x908C4;
constexpr uint32_t REG_CAPTURE_BLOCK = 0x908C8;

constexpr uint32_t PLAY_RANGE = 0x30;  // 0x90850 .. 0x9087F
constexpr uint32_t STAMP_RANGE = 0x10; // 0x908C0 .. 0x908CF
// Each level fills one 16-bit half of REG_LEVEL, so both are clamped to this.
constexpr uint32_t LEVEL_MAX = 0xFFFF;
constexpr uint32_t MCLK_SHIFT = 9;
constexpr uint32_t DEFAULT_RATE = 48000;
constexpr uint32_t WORD_BYTES = 4;
constexpr uint32_t PLAY_CHANNELS = 2;
constexpr double TONE_SCALE = 1 << 22; // half of the 24-bit range
constexpr uint64_t NS_PER_SECOND = 1000000000ULL;
constexpr const char* MEM_DEV = "/dev/mem";
// Run's sleep between iterations; each iteration captures at most one block.
constexpr auto POLL_PERIOD = std::chrono::milliseconds(1);

} // namespace

// Nothing runs yet: the thread is started by StartThread, which Create calls.
AudioPcmModel::AudioPcmModel(Sink sink, Tone_t tone, const std::string& interruptDevice)
    : m_Sink(std::move(sink)), m_Tone(tone), m_Line(interruptDevice)
{
}

AudioPcmModel::~AudioPcmModel()
{
    // Run uses the tone, registers and window, so the thread is stopped before any member goes
    // away.
    m_Thread.Stop();
}

std::unique_ptr<ILogicModel> AudioPcmModel::Create(const nlohmann::json& options, std::string& error)
{
    Tone_t tone;
    if (!ModelRegistry::ReadU32(options, "tone-hz", tone.frequency, error) ||
        !ModelRegistry::ReadU32(options, "sample-rate", tone.sampleRate, error) ||
        !ModelRegistry::ReadU32(options, "channels", tone.channels, error) ||
        !ModelRegistry::ReadU32(options, "samples-per-block", tone.samplesPerBlock, error)) {
        // ReadU32's message is prefixed with the model name, as every other error here is.
        error = std::string(MODEL_NAME) + ": " + error;
        return nullptr;
    }
    // The product is taken in 64 bits so large option values cannot wrap; the defaults give 2 *
    // 1024 * 4 = 8192 bytes, within the 32768-byte ring.
    if (tone.sampleRate == 0 || tone.channels == 0 || tone.samplesPerBlock == 0 ||
        static_cast<uint64_t>(tone.channels) * tone.samplesPerBlock * WORD_BYTES > CAPTURE_RING_BYTES) {
        error = std::string(MODEL_NAME) + ": the tone's block must be non-empty and fit the 0x8000-byte ring";
        return nullptr;
    }
    Sink sink;
    const auto it = options.find("sink");
    if (it != options.end()) {
        if (!it->is_string() || it->get<std::string>().empty() || it->get<std::string>().front() != '/') {
            error = std::string(MODEL_NAME) + ": \"sink\" must be an absolute path";
            return nullptr;
        }
        auto file = std::make_shared<XP::CFile>();
        const std::string path = XP::DeviceRoot::Resolve(it->get<std::string>());
        // O_NOFOLLOW refuses a symbolic link as the final path component.
        if (!file->Open(path, XP::CFile::MODE_CREATE_WRITE, 0, O_NOFOLLOW)) {
            error = std::string(MODEL_NAME) + ": cannot open the sink " + path;
            return nullptr;
        }
        // The lambda holds the file's shared pointer, so the file stays open as long as any copy
        // of the sink; write failures are ignored.
        sink = [file](const uint8_t* data, size_t size) { (void)file->Write(data, size); };
    }
    bool capture = true;
    const auto captureOption = options.find("capture");
    if (captureOption != options.end()) {
        if (!captureOption->is_boolean()) {
            error = std::string(MODEL_NAME) + ": \"capture\" must be true or false";
            return nullptr;
        }
        capture = captureOption->get<bool>();
    }
    auto model = std::make_unique<AudioPcmModel>(std::move(sink), tone);
    if (!model->StartThread(capture)) {
        error = std::string(MODEL_NAME) + ": cannot start its thread";
        return nullptr;
    }
    return model;
}

// The phase is reduced modulo the sample rate: with a whole-number frequency one second holds
// whole cycles, so the sine stays continuous while the double stays small. For 1000 Hz at 48000,
// sample 12 is 0.25 cycle, sin = 1, giving 4194304, stored shifted left 8 as 0x40000000.
std::vector<int32_t> AudioPcmModel::NextToneBlock()
{
    std::vector<int32_t> words;
    words.reserve(static_cast<size_t>(m_Tone.channels) * m_Tone.samplesPerBlock);
    for (uint32_t i = 0; i < m_Tone.samplesPerBlock; ++i, ++m_TonePhase) {
        const double cycles =
            static_cast<double>(m_TonePhase % m_Tone.sampleRate) * m_Tone.frequency / m_Tone.sampleRate;
        const auto sample = static_cast<int32_t>(std::lround(std::sin(2 * std::numbers::pi * cycles) * TONE_SCALE));
        // The shift goes through uint32_t so a negative sample is not shifted as a signed value.
        words.insert(words.end(), m_Tone.channels, static_cast<int32_t>(static_cast<uint32_t>(sample) << 8));
    }
    return words;
}

bool AudioPcmModel::MapWindow()
{
    // The window is mapped once and kept; callers hold m_Lock.
    return m_Window.IsValid() || m_Window.MapFile(XP::DeviceRoot::Resolve(MEM_DEV), WINDOW_SIZE, WINDOW_BASE);
}

bool AudioPcmModel::PushCapture(const std::vector<int32_t>& words, bool raise)
{
    // Clamping before the cast keeps a huge vector from wrapping into a small size that would pass
    // the ring check.
    const uint32_t bytes = static_cast<uint32_t>(std::min<size_t>(words.size() * WORD_BYTES, UINT32_MAX));
    if (words.empty() || bytes > CAPTURE_RING_BYTES || words.size() % m_Tone.channels != 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!MapWindow()) {
            return false;
        }
        // Like the reader, the ring turns only between blocks: a block that does not divide
        // the ring runs on past 0x8000, inside the window.
        if (m_CaptureWrite >= CAPTURE_RING_BYTES) {
            // With 0x3000-byte blocks the writes start at 0, 0x3000 and 0x6000 (which runs to
            // 0x9000), then 0x9000 turns to 0x1000.
            m_CaptureWrite -= CAPTURE_RING_BYTES;
        }
        std::memcpy(m_Window.GetPointer() + m_CaptureWrite, words.data(), bytes);
        m_CaptureWrite += bytes;
        const uint64_t samples = words.size() / m_Tone.channels;
        // The block number is the count before this block, so the first block shows 0.
        m_Registers[REG_CAPTURE_BLOCK] = m_CapturedBlocks++;
        // The stamp is the sample count before this block: with 1024-sample blocks the second
        // block shows 1024.
        m_Registers[REG_CAPTURE_STAMP_LOW] = static_cast<uint32_t>(m_CapturedSamples);
        m_Registers[REG_CAPTURE_STAMP_HIGH] = static_cast<uint32_t>(m_CapturedSamples >> 32);
        m_CapturedSamples += samples;
        // A 1024-sample block shows 1024 + 32 = 1056.
        m_CaptureLevel = static_cast<uint32_t>(std::min<uint64_t>(samples + LEVEL_MARGIN, LEVEL_MAX));
    }
    // The interrupt is raised after the lock is released; with raise false the push reports
    // success alone.
    return !raise || RaiseInterrupt();
}

bool AudioPcmModel::RaiseInterrupt()
{
    // The arming words the driver wrote are of no interest; left, they would fill the line.
    (void)m_Line.DiscardWritten();
    // A driver is blocked on the device and takes the count as soon as it passes.
    return m_Line.Raise(1, false);
}

// Holds only until the next PushCapture, which sets the level again.
void AudioPcmModel::SetCaptureLevel(uint32_t samples)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_CaptureLevel = std::min(samples, LEVEL_MAX);
}

// Sub-sample remainders carry between calls: 1 ms at 44100 gives 44 samples and leaves 0.1 s-worth
// of nanosecond-samples, so every tenth such tick drains one more.
void AudioPcmModel::Tick(uint64_t elapsedNs)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = m_Registers.find(REG_MCLK);
    const uint64_t rate =
        it == m_Registers.end() || (it->second >> MCLK_SHIFT) == 0 ? DEFAULT_RATE : it->second >> MCLK_SHIFT;
    const uint64_t total = elapsedNs * rate + m_DrainRemainder;
    const uint64_t drained = total / NS_PER_SECOND;
    m_DrainRemainder = total % NS_PER_SECOND;
    // The level saturates at zero rather than wrapping.
    m_PlaybackLevel = drained >= m_PlaybackLevel ? 0 : m_PlaybackLevel - drained;
}

bool AudioPcmModel::StartThread(bool capture)
{
    return m_Thread.Start([this, capture] { Run(capture); });
}

void AudioPcmModel::Run(bool capture)
{
    using Clock = std::chrono::steady_clock;
    // 1024 samples at 48000 give 21333333 ns; nextBlock advances by this from the start rather
    // than from now, so a late iteration is made up by the following ones.
    const auto period = std::chrono::nanoseconds(NS_PER_SECOND * m_Tone.samplesPerBlock / m_Tone.sampleRate);
    auto last = Clock::now();
    auto nextBlock = last;
    while (!m_Thread.Stopping()) {
        const auto now = Clock::now();
        // The real elapsed time is passed, so the drain does not depend on how long the sleep
        // actually took.
        Tick(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count()));
        last = now;
        if (capture && now >= nextBlock) {
            (void)PushCapture(NextToneBlock());
            nextBlock += period;
        }
        std::this_thread::sleep_for(POLL_PERIOD);
    }
}

uint32_t AudioPcmModel::PlaybackLevel() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<uint32_t>(std::min<uint64_t>(m_PlaybackLevel, LEVEL_MAX));
}

size_t AudioPcmModel::PlayedBlocks() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_PlayedBlocks;
}

size_t AudioPcmModel::LevelReads() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LevelReads;
}

std::vector<std::pair<uint32_t, uint32_t>> AudioPcmModel::Trace() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Trace;
}

std::vector<uint32_t> AudioPcmModel::WritesTo(uint32_t offset) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<uint32_t> values;
    for (const auto& [o, v] : m_Trace) {
        if (o == offset) {
            values.push_back(v);
        }
    }
    return values;
}

std::string AudioPcmModel::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> AudioPcmModel::Claims() const
{
    // The first range covers strobe, block bytes, master clock and clear; the last covers both
    // stamp words and the block number.
    return {{REG_PLAY_STROBE, PLAY_RANGE}, {REG_LEVEL, WORD_BYTES}, {REG_CAPTURE_STAMP_LOW, STAMP_RANGE}};
}

uint32_t AudioPcmModel::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The level is built at each read and never stored, so writes to it cannot change it.
    if (offset == REG_LEVEL) {
        ++m_LevelReads;
        return m_CaptureLevel << 16 | static_cast<uint32_t>(std::min<uint64_t>(m_PlaybackLevel, LEVEL_MAX));
    }
    const auto it = m_Registers.find(offset);
    // Offsets never written read 0.
    return it == m_Registers.end() ? 0 : it->second;
}

void AudioPcmModel::Write(uint32_t offset, uint32_t value)
{
    std::vector<uint8_t> block;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Trace.emplace_back(offset, value);
        if (offset == REG_LEVEL || offset == REG_CAPTURE_STAMP_LOW || offset == REG_CAPTURE_STAMP_HIGH ||
            offset == REG_CAPTURE_BLOCK) {
            return; // the logic's own words
        }
        const auto previous = m_Registers.find(offset);
        // A write of 1 counts as rising when the offset held 0 or was never written; any other
        // value only stores.
        const bool rising = value == 1 && (previous == m_Registers.end() || previous->second == 0);
        m_Registers[offset] = value;
        if (offset == REG_PLAY_CLEAR && rising) {
            m_PlaybackLevel = 0;
        }
        if (offset != REG_PLAY_STROBE || !rising) {
            return;
        }
        const auto size = m_Registers.find(REG_PLAY_BLOCK_BYTES);
        const uint32_t bytes = size == m_Registers.end() ? 0 : std::min(size->second, WINDOW_SIZE);
        if (bytes == 0 || !MapWindow()) {
            return;
        }
        block.assign(m_Window.GetPointer(), m_Window.GetPointer() + bytes);
        // The level counts two-channel frames of 32-bit words: 4096 bytes add 512, whatever the
        // tone's channel count.
        m_PlaybackLevel += bytes / (WORD_BYTES * PLAY_CHANNELS);
        ++m_PlayedBlocks;
    }
    // The block was copied under the lock, so the sink runs unlocked on bytes of its own.
    if (m_Sink) {
        m_Sink(block.data(), block.size());
    }
}

} // namespace SimLogic
