#pragma once
// The PTP stack core opened on a PtpNetPortRig as the main loop's OPEN does it, on the calling
// thread and without the main-loop thread or the cycle timer: the zero-filled context with
// every module opened (port MAC 00-11-22-33-44-55), closed again afterwards. Port states are
// entered through the stack's one state change. One at a time.
#include "support/PtpNetPortRig.h"

#include <cstdint>
#include <vector>

namespace TestSupport {

class PtpStackRig {
public:
    PtpStackRig();
    ~PtpStackRig();
    PtpStackRig(const PtpStackRig&) = delete;
    PtpStackRig& operator=(const PtpStackRig&) = delete;

    // A message of another clock (PtpNetPortRig::CLOCK, port 1) in the stack's domain.
    static std::vector<uint8_t> Message(uint8_t type, uint16_t sequenceId, size_t length);
    // Through the state change the setters and the decision use.
    static void Enter(uint8_t state);
    // Every frame the port holds now, in order, found by queueing a marker (a Signaling
    // message) behind them; the port's hand-out blocks on an empty ring.
    std::vector<std::vector<uint8_t>> TakeQueuedFrames();

    PtpNetPortRig& Net() { return m_Net; }

private:
    PtpNetPortRig m_Net;
    bool m_Opened = false;
};

} // namespace TestSupport
