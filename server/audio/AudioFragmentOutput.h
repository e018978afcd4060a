#pragma once
// The transmitter's compressed-audio ring writer: access units of the encode chain go into a
// ring of 4096 slots of 512 bytes at physical 0x879D00000 (mapped from "/dev/mem"), which the
// logic reads for transmission. Each slot is a 16-byte big-endian header (position of the
// slice in its unit, slice index, a process-wide slice counter, the three capture time-stamp
// words of the unit's block) and up to 496 bytes of the packet; raw AAC units get a 7-byte
// ADTS header first. A unit takes L / 496 + 1 slots. The write offset register hands each
// slot to the logic after a full barrier.
//
// ReceiveTimestamp runs on the capture's thread, ReceiveAccessUnit on the encode chain's, Start
// and Stop on the owner's schedule. m_Lock guards only the time-stamp queue (and, nested, the
// process-wide fallback entry); the running flag is atomic; the ring has this one writer.
// A write offset the logic reports outside the ring is logged once and the ring is reset; an
// unmapped ring writes nothing.
#include "audio/AudioRecordDump.h"
#include "cmf/AudioAccessUnit.h"
#include "xp/CFile.h"
#include "xp/CMappedMem.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace log4cpp {
class Category;
}
class IMemAdapter;

class AudioFragmentOutput {
public:
    static constexpr const char* MEM_DEV = "/dev/mem";
    static constexpr uint64_t RBUF_DDR_BASE = 0x879D00000;
    static constexpr uint32_t RBUF_DDR_SIZE = 0x200000;
    static constexpr uint32_t RBUF_BLK_SIZE = 512;
    static constexpr uint32_t ADTS_HEADER_SIZE = 7;
    static constexpr uint32_t SLICE_HEADER_SIZE = 16;
    static constexpr uint32_t SLICE_PAYLOAD = RBUF_BLK_SIZE - SLICE_HEADER_SIZE;
    static constexpr size_t MAX_TIMESTAMPS = 300;
    static constexpr const char* DUMP_MARKER = "/dev/shm/audio_record_output";

    struct TimestampInfo_t {
        uint64_t key = 0;
        uint32_t word1 = 0;
        uint32_t word2 = 0;
        uint32_t word3 = 0;
        bool operator==(const TimestampInfo_t&) const = default;
    };

    // Maps the ring; the ring registers are not touched until Start.
    AudioFragmentOutput();
    ~AudioFragmentOutput();
    AudioFragmentOutput(const AudioFragmentOutput&) = delete;
    AudioFragmentOutput& operator=(const AudioFragmentOutput&) = delete;

    bool IsMapped() const { return m_Ring.IsValid(); }

    // Resets the ring registers (write offset 0), empties the queue, and starts taking units.
    void Start();
    // Units arriving after this are dropped; ring and queue stay as they are.
    void Stop();
    void ResetRingBuffer();

    // Queues an entry; dropped when 300 are queued.
    void ReceiveTimestamp(uint64_t key, uint32_t word1, uint32_t word2, uint32_t word3);
    // The entry whose key matches (removed), else the oldest (removed, becomes the fallback),
    // else the fallback entry.
    TimestampInfo_t GetTimestampInfo(uint64_t key);

    // The ADTS sampling-frequency index; unknown rates (7350 included) give 3.
    static uint8_t GetTranslateAdtsAudioSampleRate(uint32_t rate);
    static std::array<uint8_t, ADTS_HEADER_SIZE> BuildAdtsHeader(const Cmf::AudioAccessUnit& unit);
    // The bytes that go into the ring for a unit; empty for codecs not carried.
    std::vector<uint8_t> ConstructAudioPacket(const Cmf::AudioAccessUnit& unit);
    // Writes one unit into the ring (nothing while stopped).
    void ReceiveAccessUnit(const Cmf::AudioAccessUnit& unit);
    void WriteAudioFile(uint32_t codec, const std::vector<uint8_t>& packet);

    // Test-only: the process-wide slice counter and fallback entry back to their start.
    static void ResetProcessState();

private:
    void WriteSlice(const uint8_t* header, const uint8_t* payload, uint32_t payloadSize);
    uint32_t TakeWriteOffset();
    void CopyToRing(uint32_t offset, const uint8_t* data, uint32_t size);

    log4cpp::Category& m_Log;
    IMemAdapter& m_Regs;
    XP::CFile m_MemFile;
    XP::CMappedMem m_Ring;
    std::atomic<bool> m_Running{false};
    std::mutex m_Lock;
    std::deque<TimestampInfo_t> m_Timestamps;
    bool m_OffsetFaultLogged = false;
    AudioRecordDump m_Dump;
};
