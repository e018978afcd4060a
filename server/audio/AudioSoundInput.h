#pragma once
// The transmitter's PCM capture: takes blocks of interleaved 32-bit samples out of the logic's
// capture FIFO (a ring in the first 0x8000 bytes of the sample window at physical 0xA0000000),
// splits them into channels, stamps block n after each Start with n x 90000 (a key that pairs
// the block with the logic's time-stamp words, not a clock), converts them to 32-bit floats
// and hands them to the sound subscribers; each block's three time-stamp words go to the
// time-stamp subscribers first. The receive thread "SoundReceive" (highest priority) waits for
// the UIO interrupt "/dev/uio4" and is the only thread that reads the window and calls the
// subscribers. Start, Stop, Configure and the subscriptions come from the owner's thread
// (the encoder service's schedule); Stop returns once the thread's pass has ended (at most
// 1000 ms later), so the owner may unsubscribe then. A window that cannot be mapped leaves the
// instance delivering nothing; a missing interrupt device makes the thread retry every 10 ms.
#include "audio/PcmDumpFile.h"
#include "cmf/Sound.h"
#include "xp/CDelegate.h"
#include "xp/CFile.h"
#include "xp/CMappedMem.h"
#include "xp/CSlice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace log4cpp {
class Category;
}

namespace XP {
class CThread;
}

class FpgaMemAdapter;
class InterruptHandler;

class AudioSoundInput {
public:
    static constexpr const char* MEM_DEV = "/dev/mem";
    static constexpr uint32_t AUDIO_PCM_DDR_BASE = 0xA0000000;
    static constexpr uint32_t AUDIO_PCM_DDR_SIZE = 0x40000;
    static constexpr uint32_t ONE_WORD_BYTES = 4;

    struct Config_t {
        uint32_t sampleRate = 48000; // Hz, carried by every block
        uint32_t channelCount = 2;   // interleaved channels per sample frame in the FIFO
        uint32_t samplesPerBlock = 1024;
    };

    using SoundFunctor = XP::CFunctor<void(const Cmf::Sound&)>;
    // (block time stamp, word 1 = 0x908C8, word 2 = 0x908C0, word 3 = 0x908C4)
    using TimestampFunctor = XP::CFunctor<void(uint64_t, uint32_t, uint32_t, uint32_t)>;

    AudioSoundInput();
    ~AudioSoundInput();
    AudioSoundInput(const AudioSoundInput&) = delete;
    AudioSoundInput& operator=(const AudioSoundInput&) = delete;

    // Takes effect at the next Start. A block of more than 0x8000 bytes (the capture ring) is
    // refused with an error logged, and the previous configuration stays.
    void Configure(const Config_t& config);
    Config_t GetConfig() const;
    void Start();
    // Ends the receive pass and waits for it (up to 1000 ms); afterwards no subscriber is
    // called until the next Start.
    void Stop();

    size_t SubscribeSound(const SoundFunctor& subscriber);
    void UnsubscribeSound(const SoundFunctor& subscriber);
    size_t SubscribeTimestamp(const TimestampFunctor& subscriber);
    void UnsubscribeTimestamp(const TimestampFunctor& subscriber);

    // counter x 90000, then the counter moves on.
    uint64_t CalculatePts();
    // Reads 0x908C0, 0x908C4, 0x908C8 and calls the time-stamp subscribers with them.
    void SendTimestamp(uint64_t pts);
    // The same samples as 32-bit floats (x / 2^31) with the same description; an empty sound
    // for an invalid input or when the converter cannot be set up (logged once until a success).
    Cmf::Sound ConvertInt32ToFloat(const Cmf::Sound& sound);
    // Appends the raw block to "/dev/shm/audio_record_input.pcm" while
    // "/dev/shm/audio_record_input" exists, up to 0x6400000 bytes.
    void WritePcmFile(const XP::CSlice<int32_t>& block);
    // The thread body: one capture pass from Start until Stop; returns true.
    bool ReceiveThread();

private:
    struct Pass_t;

    // Waits for the interrupt; after a failed wait sleeps 10 ms so that a missing device
    // cannot make the thread spin, logging once per run of failures.
    void WaitForBlock();
    // Whether the FIFO holds a block plus the 32 samples the logic keeps ahead.
    bool LevelReached(const Pass_t& pass);
    void ReadBlock(Pass_t& pass);
    void DeliverBlock(Pass_t& pass);
    void EndPass();

    log4cpp::Category& m_Log;
    FpgaMemAdapter& m_Fpga;
    std::unique_ptr<XP::CThread> m_Thread;
    std::unique_ptr<InterruptHandler> m_Interrupt;
    XP::CFile m_MemFile;
    XP::CMappedMem m_Window;
    XP::CDelegate<void(const Cmf::Sound&)> m_SoundSubscribers;
    XP::CDelegate<void(uint64_t, uint32_t, uint32_t, uint32_t)> m_TimestampSubscribers;
    Audio::PcmDumpFile m_Dump;

    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_DrainRequest{false};
    std::atomic<uint64_t> m_Counter{0};
    std::atomic<bool> m_WaitFailing{false};
    std::atomic<bool> m_ConvertFailing{false};

    mutable std::mutex m_Lock; // the configuration and the pass flag
    Config_t m_Config;
    bool m_InPass = false;
    std::thread::id m_PassThread;
    std::condition_variable m_PassEnded;
};
