#pragma once
// The hardware decoder's packet queue: copies of access units and stream fragments from the
// producer's thread to the decode thread, at most 3000 of them. A producer waits 10 ms for a
// slot and then drops, with one error line per episode of a full queue and per kind of
// packet. An empty packet marks the end of the stream. In the low-latency start-up the decode
// thread takes packets merged until they hold at least 512 bytes. Close wakes a waiting taker
// for good, so that the decode thread can be joined. Callable from any thread.
#include "cmf/Pcr.h"
#include "xp/CMessageQueue.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

struct VcuPacket_t {
    std::vector<uint8_t> data; // empty: end of stream
    Cmf::Pcr pts;
    bool isAu = false;
};

class VcuDecoderPacketQueue {
public:
    static constexpr size_t kCapacity = 3000;
    static constexpr uint32_t kPutWaitMs = 10;
    static constexpr size_t kMergeBytes = 512;

    explicit VcuDecoderPacketQueue(const std::string& logCategory);
    VcuDecoderPacketQueue(const VcuDecoderPacketQueue&) = delete;
    VcuDecoderPacketQueue& operator=(const VcuDecoderPacketQueue&) = delete;

    // Queues a copy; false (and the episode's line) when no slot came free in time.
    bool Put(const uint8_t* data, size_t size, const Cmf::Pcr& pts, bool isAu);
    // Queues an end-of-stream marker, waiting at most waitMs for a slot.
    bool PutEnd(uint32_t waitMs);
    // The next packet; false once closed.
    bool Take(VcuPacket_t& packet);
    // The next packet without waiting; false when there is none.
    bool TryTake(VcuPacket_t& packet);
    // Packets taken and merged until they hold kMergeBytes; an end marker ends the merge with
    // an empty result (what was merged is dropped). The result has no time stamp and the
    // kind of the last packet taken. False only when closed before anything was taken.
    bool TakeMerged(VcuPacket_t& packet);
    size_t Count() const;
    void Close();

private:
    log4cpp::Category& m_Log;
    XP::CMessageQueue<VcuPacket_t> m_Queue{kCapacity};
    std::atomic<bool> m_Closed{false};
    std::atomic<bool> m_AuDropping{false};
    std::atomic<bool> m_FragmentDropping{false};
};
