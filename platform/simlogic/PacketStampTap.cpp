/*
 * Feeds a MacTimestampBlock from a frame source on demand. Each status read drains the source
 * under m_Lock. Every frame is stamped by stepping back from the timer's current epoch by the
 * realtime that passed since the frame's stamp. It is then pushed to the FIFO for its direction,
 * and the frames seen and taken are counted.
 */
#include "simlogic/PacketStampTap.h"

namespace SimLogic {

namespace {
constexpr int64_t NS_PER_S = 1000000000;

// The epoch elapsedNs before now; seconds stay within the FIFO's 32 bits.
void EpochBefore(const PtpTimerBlock::Epoch_t& now, int64_t elapsedNs, uint32_t& seconds, uint32_t& nanoseconds)
{
    // Handles elapsed of either sign. Now at 100 s 200000000 ns, less 300000000 ns, gives ns of
    // -100000000, which borrows to 99 s 900000000 ns; a negative elapsed can carry upward instead.
    int64_t s = static_cast<int64_t>(now.seconds) - elapsedNs / NS_PER_S;
    int64_t ns = static_cast<int64_t>(now.nanoseconds) - elapsedNs % NS_PER_S;
    if (ns < 0) {
        ns += NS_PER_S;
        --s;
    } else if (ns >= NS_PER_S) {
        ns -= NS_PER_S;
        ++s;
    }
    seconds = static_cast<uint32_t>(s);
    nanoseconds = static_cast<uint32_t>(ns);
}
} // namespace

PacketStampTap::PacketStampTap(std::shared_ptr<MacTimestampBlock> block, std::shared_ptr<PtpTimerBlock> timer,
                               std::shared_ptr<ClockSource> realtime, std::unique_ptr<PacketStampTapSource> source)
    : m_Block(std::move(block)), m_Timer(std::move(timer)), m_Realtime(std::move(realtime)), m_Source(std::move(source))
{
}

std::string PacketStampTap::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> PacketStampTap::Claims() const
{
    return m_Block->Claims();
}

void PacketStampTap::Drain()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    PacketStampTapSource::Frame_t frame;
    while (m_Source->Next(frame)) {
        const PtpTimerBlock::Epoch_t epoch = m_Timer->Epoch();
        // A frame stamped after NowNs wraps to a negative elapsed, and so lands after the epoch's
        // now.
        const int64_t elapsed = static_cast<int64_t>(m_Realtime->NowNs() - frame.realtimeNs);
        uint32_t seconds = 0;
        uint32_t nanoseconds = 0;
        EpochBefore(epoch, elapsed, seconds, nanoseconds);
        const bool taken = frame.outgoing
                               ? m_Block->PushTx(frame.bytes.data(), frame.bytes.size(), seconds, nanoseconds)
                               : m_Block->PushRx(frame.bytes.data(), frame.bytes.size(), seconds, nanoseconds);
        ++m_Seen;
        m_Stamped += taken ? 1 : 0;
    }
}

uint32_t PacketStampTap::Read(uint32_t offset)
{
    // Only a status read drains, so frames reach the FIFOs just before the driver can see their
    // count.
    if (offset == TX_STATUS || offset == RX_STATUS) {
        Drain();
    }
    return m_Block->Read(offset);
}

void PacketStampTap::Write(uint32_t offset, uint32_t value)
{
    m_Block->Write(offset, value);
}

uint64_t PacketStampTap::FramesSeen() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Seen;
}

uint64_t PacketStampTap::FramesStamped() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Stamped;
}

} // namespace SimLogic
