#pragma once
// The PTP stack's timing hardware for tests of the device and packet ports: the MAC timestamp
// block and the PTP timer block behind a logic window over a SimClock, bound to the register
// callbacks, with the first MAC block and the timer block of brantel_ll_api initialised on
// them. The classes are unbound again afterwards. Timestamps are put into the FIFOs as the
// MAC would on seeing the message. One at a time; the register callbacks are for one thread.
#include "simlogic/LogicWindow.h"
#include "simlogic/MacTimestampBlock.h"
#include "simlogic/PtpTimerBlock.h"
#include "simlogic/SimClock.h"
#include "support/FakeMemAdapter.h"
#include "support/PtpRegisterWindow.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TestSupport {

class PtpDeviceRig {
public:
    struct Stamp_t {
        uint8_t messageType;
        uint16_t sequenceId;
        uint64_t clockIdentity;
        uint16_t portNumber;
        uint32_t seconds;
        uint32_t nanoseconds;
    };

    PtpDeviceRig();
    ~PtpDeviceRig();
    PtpDeviceRig(const PtpDeviceRig&) = delete;
    PtpDeviceRig& operator=(const PtpDeviceRig&) = delete;

    // The 44-byte PTP message (UDP payload) the MAC saw for this stamp.
    static std::vector<uint8_t> Message(const Stamp_t& stamp);
    // Queue the stamp's timestamp in the receive or transmit FIFO; false when the block did
    // not take it (capture off, FIFO full).
    bool Received(const Stamp_t& stamp);
    bool Transmitted(const Stamp_t& stamp);

    SimLogic::SimClock& Clock() { return *m_Clock; }
    SimLogic::MacTimestampBlock& Mac() { return *m_Mac; }
    SimLogic::PtpTimerBlock& Timer() { return *m_Timer; }
    PtpRegisterWindow& Callbacks() { return m_Callbacks; }

private:
    FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Window{m_Backing};
    std::shared_ptr<SimLogic::SimClock> m_Clock = std::make_shared<SimLogic::SimClock>();
    std::shared_ptr<SimLogic::MacTimestampBlock> m_Mac = std::make_shared<SimLogic::MacTimestampBlock>();
    std::shared_ptr<SimLogic::PtpTimerBlock> m_Timer = std::make_shared<SimLogic::PtpTimerBlock>(m_Clock);
    PtpRegisterWindow m_Callbacks{m_Window};
};

} // namespace TestSupport
