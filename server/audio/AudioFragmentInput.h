#pragma once
// The receiver's compressed-audio ring reader: the logic writes the received stream into a
// ring of 4096 slots of 512 bytes at physical 0x879D00000 (mapped from "/dev/mem"); the thread
// "AudioFrameReceive" takes the filled slots in order, releases each with the strobe, joins
// the payloads of a frame (AudioFragmentAssembler), and delivers the frame, cut to its ADTS
// length and stamped n x 90000, as a fragment, with its time-stamp word to the time-stamp
// subscribers. A send-done handshake with the playback paces it to one frame per decoded
// block; it forces the flag itself after 150 passes without it.
//
// Start, Stop and the subscriptions come from the owner's schedule; every subscriber runs on
// the reader thread. m_FrameLock guards the frame being collected and the frame counter, and
// is never held while a subscriber runs. Stop asks the thread to release what is left in the
// ring and acknowledge, waits up to 1000 ms for it, then pauses the thread (one clear per stop,
// by the thread; by Stop only when the thread never took the request); after it returns no
// subscriber is called and no slot released until the next Start. Indices the logic reports outside the
// ring are logged once and the ring is cleared; an unmapped ring is never read.
#include "audio/AudioFragmentAssembler.h"
#include "audio/AudioRecordDump.h"
#include "cmf/Fragment.h"
#include "xp/CDelegate.h"
#include "xp/CFile.h"
#include "xp/CFunctor.h"
#include "xp/CMappedMem.h"
#include "xp/CSemaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace log4cpp {
class Category;
}
namespace XP {
class CThread;
}
class IMemAdapter;

class AudioFragmentInput {
public:
    static constexpr const char* MEM_DEV = "/dev/mem";
    static constexpr uint64_t RBUF_DDR_BASE = 0x879D00000;
    static constexpr uint32_t RBUF_DDR_SIZE = 0x200000;
    static constexpr uint32_t RBUF_BLK_SIZE = 512;
    static constexpr uint32_t RBUF_BLK_NUM = 4096;
    static constexpr uint32_t UPPER_LIMIT_SIZE = 7168;
    static constexpr uint32_t MAX_DRAIN_WAIT_MS = 1000;
    static constexpr const char* DUMP_MARKER = "/dev/shm/audio_record_input";

    using FragmentFunctor = XP::CFunctor<void(const Cmf::Fragment&)>;
    using GetSendDoneFunctor = XP::CFunctor<bool()>;
    using SetSendDoneFunctor = XP::CFunctor<void(bool)>;
    using TimestampFunctor = XP::CFunctor<void(uint64_t, uint32_t)>;

    // Maps the ring and makes the thread (not started); no register is written.
    AudioFragmentInput();
    // The owner stops the instance first; the thread is joined here all the same.
    ~AudioFragmentInput();
    AudioFragmentInput(const AudioFragmentInput&) = delete;
    AudioFragmentInput& operator=(const AudioFragmentInput&) = delete;

    bool IsMapped() const { return m_Ring.IsValid(); }

    void Start();
    void Stop();
    void ResetRingBuffer();
    // Releases filled slots unread, at most 1025.
    void ClearRingBuffer();
    void ConfigAdtsHeader();
    static uint32_t GetFrameSize(const uint8_t* data, size_t size);
    bool IsOutputFifoFull();
    uint32_t GetRingBufferWaterLine();
    // Reader thread only: counter x 90000, then the counter moves on.
    uint64_t CalculatePts();
    // Reader thread only: processes one slot; always true.
    bool ReadBlock(uint32_t index);
    void WriteAudioFile(uint32_t codec, const std::vector<uint8_t>& frame);
    // The thread's body, one pass; always true.
    bool ReceiveThread();

    void SubscribeFragment(const FragmentFunctor& f) { m_Fragments.Subscribe(f); }
    void UnsubscribeFragment(const FragmentFunctor& f) { (void)m_Fragments.Unsubscribe(f); }
    // The answer is yes when every get-send-done subscriber says yes, and no without one.
    void SubscribeGetSendDoneFlag(const GetSendDoneFunctor& f);
    void UnsubscribeGetSendDoneFlag(const GetSendDoneFunctor& f);
    void SubscribeSetSendDoneFlag(const SetSendDoneFunctor& f) { m_SetSendDone.Subscribe(f); }
    void UnsubscribeSetSendDoneFlag(const SetSendDoneFunctor& f) { (void)m_SetSendDone.Unsubscribe(f); }
    void SubscribeTimestamp(const TimestampFunctor& f) { m_Timestamps.Subscribe(f); }
    void UnsubscribeTimestamp(const TimestampFunctor& f) { (void)m_Timestamps.Unsubscribe(f); }

    // Test-only: the process-wide continuity and time-out counters back to 0.
    static void ResetProcessState();

private:
    bool AskSendDone();
    bool WaitSendDone();
    bool ReadIndices(uint32_t& start, uint32_t& end);
    void ReadSlots(uint32_t start, uint32_t end);
    void Release();
    void DropPending();

    log4cpp::Category& m_Log;
    IMemAdapter& m_Regs;
    XP::CFile m_MemFile;
    XP::CMappedMem m_Ring;

    XP::CDelegate<void(const Cmf::Fragment&)> m_Fragments;
    std::mutex m_GetSendDoneLock;
    std::vector<GetSendDoneFunctor> m_GetSendDone;
    XP::CDelegate<void(bool)> m_SetSendDone;
    XP::CDelegate<void(uint64_t, uint32_t)> m_Timestamps;

    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_DrainRequest{false};
    XP::CSemaphore m_DrainAck;
    std::atomic<bool> m_IndexFaultLogged{false};

    std::mutex m_FrameLock;
    uint64_t m_FrameCounter = 0;
    AudioFragmentAssembler m_Assembler;

    AudioRecordDump m_Dump; // reader thread only
    std::unique_ptr<XP::CThread> m_Thread;
};
