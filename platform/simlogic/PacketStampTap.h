#pragma once
// The MAC timestamp block of a simulated unit whose PTP messages cross a real (namespaced)
// interface: claims the block's registers in front of a MacTimestampBlock and, whenever a FIFO
// status is read, first hands the block every frame its source saw since, incoming ones to the
// receive FIFO and outgoing ones to the transmit FIFO, each stamped with the epoch counter's
// time at the frame's software time stamp (the epoch now, less the realtime elapsed since).
// Everything else goes to the block unchanged.
//
// Any thread, on the window's lock; its own lock serialises the draining. The epoch is read
// through the timer model, the only model it calls, and that model calls nothing back.
#include "simlogic/ClockSource.h"
#include "simlogic/ILogicModel.h"
#include "simlogic/MacTimestampBlock.h"
#include "simlogic/PacketStampTapSource.h"
#include "simlogic/PtpTimerBlock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SimLogic {

class PacketStampTap : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "packet-stamp-tap";
    static constexpr uint32_t TX_STATUS = MacTimestampBlock::BASE + 0x70;
    static constexpr uint32_t RX_STATUS = MacTimestampBlock::BASE + 0x170;

    // realtime: the clock the source's stamps are on (the timer's own source on a unit that
    // runs on the machine's realtime clock).
    PacketStampTap(std::shared_ptr<MacTimestampBlock> block, std::shared_ptr<PtpTimerBlock> timer,
                   std::shared_ptr<ClockSource> realtime, std::unique_ptr<PacketStampTapSource> source);

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    // Frames handed to the block so far, and those it took into a FIFO (for tests and dumps).
    uint64_t FramesSeen() const;
    uint64_t FramesStamped() const;

private:
    void Drain();

    const std::shared_ptr<MacTimestampBlock> m_Block;
    const std::shared_ptr<PtpTimerBlock> m_Timer;
    const std::shared_ptr<ClockSource> m_Realtime;
    const std::unique_ptr<PacketStampTapSource> m_Source;
    mutable std::mutex m_Lock;
    uint64_t m_Seen = 0;    // under m_Lock
    uint64_t m_Stamped = 0; // under m_Lock
};

} // namespace SimLogic
