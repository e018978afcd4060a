#pragma once
// The receiver's PCM playback: takes the decode chain's blocks (32-bit float channels), follows
// their sample rate (on a change: clear the playback FIFO, tell the rate subscribers, reload
// the logic's audio master clock), converts them to 32-bit integers, writes each block
// interleaved from offset 0 of the sample window at physical 0xA0000000 and strobes the logic
// to play it. Before each block it writes the time-stamp word the ring reader delivered for the
// block's key (0x908CC). The send-done flag tells the ring reader that a block has been handed
// on. ReceiveSound runs on the decode chain's thread; ReceiveTimestamp and the flag come from
// the ring reader's thread; Start, Stop and the subscriptions from the owner's. One mutex
// guards the time-stamp queue; the flags are atomic. A window that cannot be mapped leaves
// blocks unwritten (the strobe and flag still follow, so the reader goes on).
#include "audio/PcmDumpFile.h"
#include "cmf/Sound.h"
#include "xp/CDelegate.h"
#include "xp/CFile.h"
#include "xp/CMappedMem.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace log4cpp {
class Category;
}

class FpgaMemAdapter;

class AudioSoundOutput {
public:
    static constexpr const char* MEM_DEV = "/dev/mem";
    static constexpr uint32_t AUDIO_PCM_DDR_BASE = 0xA0000000;
    static constexpr uint32_t AUDIO_PCM_DDR_SIZE = 0x40000;
    static constexpr size_t TIMESTAMP_QUEUE_SIZE = 300;

    using RateFunctor = XP::CFunctor<void()>;

    AudioSoundOutput();
    ~AudioSoundOutput();
    AudioSoundOutput(const AudioSoundOutput&) = delete;
    AudioSoundOutput& operator=(const AudioSoundOutput&) = delete;

    void Start();
    // Blocks arriving afterwards change nothing; rate, queue and flag stay.
    void Stop();

    // Plays one decoded block (while started).
    void ReceiveSound(const Cmf::Sound& sound);
    // Queues the word for the block with this key; dropped once 300 are queued.
    void ReceiveTimestamp(uint64_t key, uint32_t word);
    // The queued word of the key (removed), else the oldest entry's (removed, and kept as the
    // fallback), else with an empty queue the last fallback word.
    uint32_t GetTimestamp(uint64_t key);
    void WriteTimestamp(uint64_t key);
    // Writes a valid block interleaved from window offset 0 and strobes 0x90850 (0, 1). A block
    // of more than 0x40000 bytes writes nothing (logged once).
    void OutputSound(const Cmf::Sound& sound);
    void SetOutputMclk(uint32_t rate);
    void ClearOutputFifo();
    bool GetSendDoneFlag() const { return m_SendDone.load(); }
    void SetSendDoneFlag(bool done) { m_SendDone.store(done); }
    void SubscribeSampleRateChanged(const RateFunctor& subscriber);
    void UnsubscribeSampleRateChanged(const RateFunctor& subscriber);
    // The block as 32-bit integers; an empty sound on failure (logged once until a success).
    Cmf::Sound ConvertFloatToInt32(const Cmf::Sound& sound);
    // Appends the block, interleaved, to "/dev/shm/audio_record_output.pcm" while
    // "/dev/shm/audio_record_output" exists, up to 0x6400000 bytes.
    void WritePcmFile(const Cmf::Sound& sound);

    uint32_t GetCurrentSampleRate() const { return m_CurrentRate.load(); }

private:
    struct Entry_t {
        uint32_t word;
        uint64_t key;
    };

    void FollowRate(uint32_t rate);

    log4cpp::Category& m_Log;
    FpgaMemAdapter& m_Fpga;
    XP::CFile m_MemFile;
    XP::CMappedMem m_Window;
    XP::CDelegate<void()> m_RateSubscribers;
    Audio::PcmDumpFile m_Dump;

    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_SendDone{true};
    std::atomic<uint32_t> m_CurrentRate{0};
    std::atomic<bool> m_ConvertFailing{false};
    std::atomic<bool> m_OversizeLogged{false};

    std::mutex m_QueueLock;
    std::deque<Entry_t> m_Queue;
    // Kept per instance: a unit has one playback path, and tests get a fresh one each.
    uint32_t m_FallbackWord = 0;
};
