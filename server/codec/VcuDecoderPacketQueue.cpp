/*
 * Wraps a bounded message queue. Put copies the bytes and rate-limits its error lines per kind;
 * Take polls in 20 ms steps so that Close is noticed; TakeMerged joins packets taken through Take.
 */
#include "codec/VcuDecoderPacketQueue.h"

#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// How long a taker waits before it looks at the closed flag again.
constexpr uint32_t kTakePollMs = 20;
// Pause between merged takes, giving the producer time to add more.
constexpr uint64_t kMergePauseUs = 50;

} // namespace

VcuDecoderPacketQueue::VcuDecoderPacketQueue(const std::string& logCategory)
    : m_Log(log4cpp::Category::getInstance(logCategory))
{
}

bool VcuDecoderPacketQueue::Put(const uint8_t* data, size_t size, const Cmf::Pcr& pts, bool isAu)
{
    VcuPacket_t packet;
    // A null or empty input queues an empty packet, which is the same as PutEnd's end marker.
    if (data && size > 0) {
        packet.data.assign(data, data + size);
    }
    packet.pts = pts;
    packet.isAu = isAu;
    std::atomic<bool>& dropping = isAu ? m_AuDropping : m_FragmentDropping;
    if (m_Queue.Send(std::move(packet), kPutWaitMs)) {
        // Success ends the episode, so the next failure of this kind logs again.
        dropping.store(false);
        return true;
    }
    // Only the first failure of an episode logs.
    if (!dropping.exchange(true)) {
        if (isAu) {
            SW_LOG_ERROR(m_Log, "Failed to queue au");
        } else {
            SW_LOG_ERROR(m_Log, "Failed to queue packet");
        }
    }
    return false;
}

bool VcuDecoderPacketQueue::PutEnd(uint32_t waitMs)
{
    return m_Queue.Send(VcuPacket_t{}, waitMs);
}

bool VcuDecoderPacketQueue::Take(VcuPacket_t& packet)
{
    // Once closed, this returns false within about 20 ms even while packets are still queued.
    while (!m_Closed.load()) {
        if (m_Queue.Receive(packet, kTakePollMs)) {
            return true;
        }
    }
    return false;
}

bool VcuDecoderPacketQueue::TryTake(VcuPacket_t& packet)
{
    return m_Queue.TryReceive(packet);
}

bool VcuDecoderPacketQueue::TakeMerged(VcuPacket_t& packet)
{
    VcuPacket_t merged;
    VcuPacket_t next;
    bool tookAny = false;
    while (Take(next)) {
        tookAny = true;
        // The result keeps a default pts and the kind of the last packet taken.
        merged.isAu = next.isAu;
        merged.data.insert(merged.data.end(), next.data.begin(), next.data.end());
        // Three packets of 200 bytes stop at 600 bytes with no pause after the third.
        if (merged.data.size() >= kMergeBytes) {
            break;
        }
        XP::CThread::SleepUs(kMergePauseUs);
        // Checked after the pause; an end marker discards everything merged so far.
        if (next.data.empty()) {
            merged.data.clear();
            break;
        }
    }
    packet = std::move(merged);
    return tookAny;
}

size_t VcuDecoderPacketQueue::Count() const
{
    return m_Queue.Count();
}

void VcuDecoderPacketQueue::Close()
{
    m_Closed.store(true);
}
