#pragma once
// The hardware encoder's hand-off of finished stream buffers. The codec library calls
// EncodingCallback on its own thread once per stream buffer; the hand-off turns the buffer's
// sections into fragments for the stream ring (a 32-byte time-stamp marker before every
// picture, an empty fragment at its end) and into one access unit for the MPEG-TS and file
// outputs, reports the encoding delay (capture to first section) to the delay subscribers,
// and gives the buffer back to the codec, whatever went wrong on the way.
//
// Fragments point into the stream buffer (the marker into this object): subscribers copy
// what they keep before they return. Subscribers are called on the callback thread, never
// under the hand-off's lock; subscriptions and the logging latches may change from any
// thread, each callback works on a snapshot of them. The marker and the picture time stamp
// belong to the callback thread.
#include "cmf/Fragment.h"
#include "cmf/VideoEncoder.h"
#include "vendor/al/al_encoder.h"
#include "xp/CFunctor.h"
#include "xp/CMutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace log4cpp {
class Category;
}
namespace XP {
class CSemaphore;
}
class SyncIpControlHal;

class VcuEncoderHandOff {
public:
    using FragmentFunctor = XP::CFunctor<void(const Cmf::Fragment&)>;
    using AccessUnitFunctor = Cmf::VideoEncoder::AccessUnitFunctor;
    using DelayFunctor = XP::CFunctor<void(const uint64_t&)>;

    static constexpr size_t MARKER_SIZE = 32;
    static constexpr uint32_t SECTION_END_OF_PICTURE = 0x4;
    static constexpr uint32_t SECTION_START_OF_PICTURE = 0x8;
    static constexpr uint32_t SECTION_FILLER = 0x20;

    // What the encoder latched from its last configuration.
    struct Latches_t {
        uint32_t logFreq = 0;
        bool logDetailedState = false;
        uint32_t logDelayTarget = 0;
        uint32_t logDelayTolerance = 0;
        uint32_t logFrameDurationMaxTolerance = 0;
        bool syncIpState = false;
    };

    // The semaphore is signalled when a flush completes; the sync channel is reset after a
    // codec watchdog time-out while the sync switch is latched.
    VcuEncoderHandOff(log4cpp::Category& log, XP::CSemaphore& flushDone, SyncIpControlHal& sync);
    VcuEncoderHandOff(const VcuEncoderHandOff&) = delete;
    VcuEncoderHandOff& operator=(const VcuEncoderHandOff&) = delete;

    // The channel whose buffers arrive; null while there is none.
    void SetHandle(AL_HEncoder handle) { m_Handle.store(handle, std::memory_order_release); }
    void SetLatches(const Latches_t& latches);

    void Subscribe(const AccessUnitFunctor& receiver);
    void Unsubscribe(const AccessUnitFunctor& receiver);
    void SubscribeFragment(const FragmentFunctor& receiver);
    void UnsubscribeFragment(const FragmentFunctor& receiver);
    void SubscribeDelay(const DelayFunctor& receiver);
    void UnsubscribeDelay(const DelayFunctor& receiver);

    // The callback handed to AL_Encoder_Create with this object as user pointer.
    static void EncodingCallback(void* user, AL_TBuffer* stream, AL_TBuffer* source);

    // Pictures whose end section went by since the counter was last reset.
    uint32_t GetFrameCounter() const { return m_FrameCounter.load(std::memory_order_relaxed); }
    void ResetFrameCounter() { m_FrameCounter.store(0, std::memory_order_relaxed); }

    // Completes a filler section in place: from its first 0xFF byte every byte but the last
    // becomes 0xFF. False (with an error) for a section of 4 bytes or less or one whose last
    // byte is not 0x80.
    static bool FillSectionFillerData(log4cpp::Category& log, uint8_t* data, uint32_t length);

private:
    struct Snapshot_t;

    void HandleStreamBuffer(AL_TBuffer* stream, AL_TBuffer* source);
    void PutFragment(const Snapshot_t& snapshot, AL_TBuffer* stream, AL_TBuffer* source);
    void PutAccessUnit(const Snapshot_t& snapshot, AL_TBuffer* stream, AL_TBuffer* source);
    void StartPicture(const Snapshot_t& snapshot, AL_TBuffer* source);
    void EndPicture(const Snapshot_t& snapshot);
    void SendSection(const Snapshot_t& snapshot, const uint8_t* data, size_t size, uint32_t offset, uint32_t length,
                     const Cmf::Pcr& pts, int index, int count);
    Snapshot_t TakeSnapshot() const;

    log4cpp::Category& m_Log;
    XP::CSemaphore& m_FlushDone;
    SyncIpControlHal& m_Sync;
    std::atomic<AL_HEncoder> m_Handle{nullptr};
    std::atomic<uint32_t> m_FrameCounter{0};
    Cmf::VideoCodecInfo_t m_CodecInfo;

    mutable XP::CMutex m_Mutex;
    Latches_t m_Latches;
    std::vector<AccessUnitFunctor> m_AccessUnitSubscribers;
    std::vector<FragmentFunctor> m_FragmentSubscribers;
    std::vector<DelayFunctor> m_DelaySubscribers;

    std::array<uint8_t, MARKER_SIZE> m_Marker{};
    uint64_t m_PictureTime27m = 0;
};
