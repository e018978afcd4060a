/*
 * Captures PCM blocks from the logic on the thread "SoundReceive". The thread waits for the
 * capture interrupt, checks that the FIFO holds a block plus margin, copies the block from the
 * mapped window at a running offset and dumps it. It then splits the interleaved words into
 * channels, stamps the block counter x 90000, sends the logic's three stamp words under that PTS,
 * converts to float and fires the sound subscribers. Each pass copies the configuration once at
 * its start, so Configure takes effect from the next Start. Stop ends a pass through the drain
 * flag and an interrupt signal, then waits for EndPass.
 */
#include "audio/AudioSoundInput.h"

#include "audio/PcmConverter.h"
#include "hal/FpgaMemAdapter.h"
#include "uio/InterruptHandler.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

namespace {

// Registers, byte offsets into the logic's window.
constexpr uint32_t REG_CAPTURE_LEVEL = 0x90890; // bits 31-16: samples in the capture FIFO
constexpr uint32_t REG_STAMP_WORD2 = 0x908C0;
constexpr uint32_t REG_STAMP_WORD3 = 0x908C4;
constexpr uint32_t REG_STAMP_WORD1 = 0x908C8;

constexpr uint32_t LEVEL_SHIFT = 16;
// The logic keeps this many samples ahead of a block before the block may be read.
constexpr uint64_t LEVEL_MARGIN = 32;
constexpr uint32_t CAPTURE_RING_BYTES = 0x8000;
constexpr uint64_t PTS_PER_BLOCK = 90000;
constexpr uint32_t FORMAT_WORD = Cmf::SoundInfo_t::FORMAT_S32_STEREO;
constexpr const char* INTERRUPT_DEVICE = "/dev/uio4";
constexpr const char* DUMP_MARKER = "/dev/shm/audio_record_input";
constexpr const char* DUMP_FILE = "/dev/shm/audio_record_input.pcm";
constexpr uint64_t DUMP_CAP_BYTES = 0x6400000;
constexpr uint32_t FAILED_WAIT_SLEEP_MS = 10;
constexpr auto STOP_WAIT = std::chrono::milliseconds(1000);

uint64_t BlockBytes(const AudioSoundInput::Config_t& config)
{
    // The product is formed in 64 bits, so large counts cannot wrap before the ring-size check.
    return static_cast<uint64_t>(config.channelCount) * config.samplesPerBlock * AudioSoundInput::ONE_WORD_BYTES;
}

} // namespace

// What one receive pass (Start to Stop) works with: allocated once when it begins.
struct AudioSoundInput::Pass_t {
    Config_t config;
    XP::CSlice<int32_t> buffer;
    Cmf::Sound sound;
    uint32_t readOffset = 0; // bytes into the window
};

AudioSoundInput::AudioSoundInput()
    : m_Log(log4cpp::Category::getInstance("sw.AudioSoundInput")),
      m_Fpga(FpgaMemAdapter::Instance()),
      m_Interrupt(std::make_unique<InterruptHandler>(INTERRUPT_DEVICE)),
      m_Dump(DUMP_MARKER, DUMP_FILE, DUMP_CAP_BYTES)
{
    const int policy = XP::CThread::GetPolicy();
    m_Thread = std::make_unique<XP::CThread>(XP::CFunctor<bool()>(this, &AudioSoundInput::ReceiveThread),
                                             "SoundReceive", XP::CThread::GetHighestPriority(policy), policy);
    const std::string device = XP::DeviceRoot::Resolve(MEM_DEV);
    if (!m_MemFile.Open(device, XP::CFile::MODE_READ_WRITE, 0, O_SYNC) ||
        !m_Window.MapFile(m_MemFile, AUDIO_PCM_DDR_SIZE, AUDIO_PCM_DDR_BASE)) {
        SW_LOG_ERROR(m_Log, "cannot map %u bytes of %s at 0x%x", AUDIO_PCM_DDR_SIZE, device.c_str(),
                     AUDIO_PCM_DDR_BASE);
    }
}

AudioSoundInput::~AudioSoundInput()
{
    // The thread uses everything below, so it goes first.
    m_Running.store(false, std::memory_order_release);
    m_DrainRequest.store(true);
    // The signal wakes the thread from its unbounded interrupt wait so it sees the flags before
    // the thread object goes.
    m_Interrupt->Signal();
    m_Thread.reset();
}

void AudioSoundInput::Configure(const Config_t& config)
{
    if (BlockBytes(config) > CAPTURE_RING_BYTES) {
        SW_LOG_ERROR(m_Log,
                     "block of %u channels x %u samples is larger than the 0x%x-byte capture ring; kept the "
                     "previous configuration",
                     config.channelCount, config.samplesPerBlock, CAPTURE_RING_BYTES);
        // A rejected configuration leaves m_Config as it was.
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Config = config;
}

AudioSoundInput::Config_t AudioSoundInput::GetConfig() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Config;
}

void AudioSoundInput::Start()
{
    // Each Start restarts the PTS sequence, so its first block is stamped 0.
    m_Counter = 0;
    // A drain request the last pass never saw (it ended on the running flag) must not end
    // this one.
    m_DrainRequest.store(false);
    m_Running.store(true, std::memory_order_release);
    (void)m_Thread->Run();
    SW_LOG_DEBUG(m_Log, "start receiving");
}

void AudioSoundInput::Stop()
{
    m_Running.store(false, std::memory_order_release);
    m_DrainRequest.store(true);
    m_Thread->Pause();
    // The signal wakes a thread blocked in WaitForBlock, which then takes the drain flag and ends
    // its pass.
    m_Interrupt->Signal();
    SW_LOG_DEBUG(m_Log, "stop receiving");
    // The owner unsubscribes right after Stop: the pass must be over before then. A Stop from a
    // subscriber (on the thread itself) cannot wait for its own pass.
    std::unique_lock<std::mutex> lock(m_Lock);
    if (m_PassThread == std::this_thread::get_id()) {
        return;
    }
    // The predicate holds whenever no pass is running, so Stop returns at once then; otherwise it
    // returns on EndPass's notification, or after 1000 ms with a warning.
    if (!m_PassEnded.wait_for(lock, STOP_WAIT, [this] { return !m_InPass; })) {
        SW_LOG_WARN(m_Log, "receive thread still busy %lld ms after stop", static_cast<long long>(STOP_WAIT.count()));
    }
}

size_t AudioSoundInput::SubscribeSound(const SoundFunctor& subscriber)
{
    m_SoundSubscribers.Subscribe(subscriber);
    return m_SoundSubscribers.Count();
}

void AudioSoundInput::UnsubscribeSound(const SoundFunctor& subscriber)
{
    (void)m_SoundSubscribers.Unsubscribe(subscriber);
}

size_t AudioSoundInput::SubscribeTimestamp(const TimestampFunctor& subscriber)
{
    m_TimestampSubscribers.Subscribe(subscriber);
    return m_TimestampSubscribers.Count();
}

void AudioSoundInput::UnsubscribeTimestamp(const TimestampFunctor& subscriber)
{
    (void)m_TimestampSubscribers.Unsubscribe(subscriber);
}

uint64_t AudioSoundInput::CalculatePts()
{
    // Takes and advances the counter in one atomic step: 0, 90000 and 180000 for the first three
    // blocks.
    return m_Counter.fetch_add(1) * PTS_PER_BLOCK;
}

void AudioSoundInput::SendTimestamp(uint64_t pts)
{
    // The words are read in the order 2, 3, 1 but fired as word1, word2, word3.
    const uint32_t word2 = m_Fpga.Read(REG_STAMP_WORD2);
    const uint32_t word3 = m_Fpga.Read(REG_STAMP_WORD3);
    const uint32_t word1 = m_Fpga.Read(REG_STAMP_WORD1);
    m_TimestampSubscribers.Fire(pts, word1, word2, word3);
}

Cmf::Sound AudioSoundInput::ConvertInt32ToFloat(const Cmf::Sound& sound)
{
    bool setupFailed = false;
    Cmf::Sound converted = PcmConverter::Convert(sound, PcmConverter::INT32_TO_FLOAT, setupFailed);
    if (setupFailed) {
        // A setup failure is logged once per run of failures; the next valid conversion re-arms
        // the log.
        if (!m_ConvertFailing.exchange(true)) {
            SW_LOG_ERROR(m_Log, "Failed to initialize swr context");
        }
    } else if (converted.IsValid()) {
        m_ConvertFailing = false;
    }
    return converted;
}

void AudioSoundInput::WritePcmFile(const XP::CSlice<int32_t>& block)
{
    m_Dump.Append(block.Data(), block.Size() * ONE_WORD_BYTES);
}

bool AudioSoundInput::ReceiveThread()
{
    Pass_t pass;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_InPass = true;
        m_PassThread = std::this_thread::get_id();
        pass.config = m_Config;
    }
    // The buffer holds one block of interleaved words, channels x samples per block.
    pass.buffer = XP::CSlice<int32_t>(static_cast<size_t>(pass.config.channelCount) * pass.config.samplesPerBlock);
    pass.sound =
        Cmf::Sound(pass.config.samplesPerBlock, Cmf::SoundInfo_t{FORMAT_WORD, pass.config.sampleRate}, Cmf::Pcr(0));
    while (m_Running.load(std::memory_order_acquire)) {
        WaitForBlock();
        // exchange consumes the request, so one Stop ends one pass; it is checked after every
        // wake, before the level.
        if (m_DrainRequest.exchange(false)) {
            SW_LOG_DEBUG(m_Log, "Receive drain request");
            break;
        }
        if (!LevelReached(pass)) {
            // A wake without enough samples reads nothing and waits again.
            continue;
        }
        ReadBlock(pass);
        WritePcmFile(pass.buffer);
        DeliverBlock(pass);
    }
    EndPass();
    return true;
}

void AudioSoundInput::WaitForBlock()
{
    // -1 waits without a time-out; after a failure the 10 ms sleep keeps the loop from spinning,
    // and failure and recovery are each logged once per streak.
    if (m_Interrupt->WaitForInterrupt(-1)) {
        if (m_WaitFailing.exchange(false)) {
            SW_LOG_NOTICE(m_Log, "the capture interrupt %s works again", INTERRUPT_DEVICE);
        }
        return;
    }
    if (!m_WaitFailing.exchange(true)) {
        SW_LOG_ERROR(m_Log, "waiting for the capture interrupt %s failed; retrying every %u ms", INTERRUPT_DEVICE,
                     FAILED_WAIT_SLEEP_MS);
    }
    XP::CThread::Sleep(FAILED_WAIT_SLEEP_MS);
}

bool AudioSoundInput::LevelReached(const Pass_t& pass)
{
    const uint64_t level = m_Fpga.Read(REG_CAPTURE_LEVEL) >> LEVEL_SHIFT;
    return level >= pass.config.samplesPerBlock + LEVEL_MARGIN;
}

void AudioSoundInput::ReadBlock(Pass_t& pass)
{
    // The offset steps back by one ring length once it reaches 0x8000: with 0x3000-byte blocks it
    // runs 0, 0x3000, 0x6000, and then 0x9000 becomes 0x1000.
    if (pass.readOffset > CAPTURE_RING_BYTES - 1) {
        pass.readOffset -= CAPTURE_RING_BYTES;
    }
    const size_t bytes = pass.buffer.Size() * ONE_WORD_BYTES;
    if (bytes == 0) {
        return;
    }
    // Configure keeps a block within the ring, so offset + block stays below twice the ring,
    // inside the mapped window. An unmapped window reads as silence.
    if (m_Window.IsValid()) {
        std::memcpy(pass.buffer.Data(), m_Window.GetPointer() + pass.readOffset, bytes);
    }
    pass.readOffset += static_cast<uint32_t>(bytes);
}

void AudioSoundInput::DeliverBlock(Pass_t& pass)
{
    const uint32_t channels = pass.config.channelCount;
    const size_t usable = std::min<size_t>(channels, pass.sound.GetChannelCount());
    const int32_t* words = pass.buffer.Data();
    // The words are interleaved by channel: with two channels, channel 0 takes words 0, 2, 4 and
    // channel 1 takes words 1, 3, 5. Channels beyond the sound's own count are skipped.
    for (size_t j = 0; j < usable; ++j) {
        const std::span<int32_t> channel = pass.sound.GetChannel(j);
        for (size_t i = 0; i < channel.size(); ++i) {
            channel[i] = words[i * channels + j];
        }
    }
    const uint64_t pts = CalculatePts();
    pass.sound.SetPts(Cmf::Pcr(pts));
    // The ring writer pairs a block's stamp words with its key before the block is encoded.
    SendTimestamp(pts);
    const Cmf::Sound converted = ConvertInt32ToFloat(pass.sound);
    // A block that fails to convert is not delivered, though its PTS and stamp words were already
    // sent.
    if (converted.IsValid()) {
        m_SoundSubscribers.Fire(converted);
    }
}

void AudioSoundInput::EndPass()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_InPass = false;
        m_PassThread = std::thread::id();
    }
    // The flags were cleared under m_Lock so that Stop's predicate sees them; the notification
    // follows once the lock is released.
    m_PassEnded.notify_all();
}
