#pragma once
// An HDBaseT link: puts the transceiver into receive (unit mode 2) or transmit mode through
// the I/O expanders, switches PoE supply (PSE) and its mode at once on a client write,
// enables the RS-232 transceiver, and every 1000 ms publishes the link state and an estimate
// of the carried video's bandwidth (group "Hdbt" on ".0"). Nothing in the server builds it yet.
//
// Threads: ExecuteOp and HandleEvent run on the parameter server's threads (ExecuteOp drives
// the expander directly; the driver serialises the bus); UpdateStatus runs on the schedule's
// thread. m_EventLock guards only the periodic event's handle.
//
// Destruction: the builder stops the schedule's thread first; the destructor cancels the
// periodic status and unregisters the sink.
//
// Failures: none reported. A chroma format or colour depth outside the tables publishes
// nothing that second.
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CSchedule.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace CSF {
class CServerDataEngine;
}
namespace log4cpp {
class Category;
}
class IMemAdapter;
class Nca9555ControlHal;

class HdbtController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr uint32_t REG_ENABLE = 0x900A0;
    static constexpr uint32_t REG_LINK_INDICATOR = 0x900A4;
    static constexpr uint32_t REG_RESET = 0x90044;
    static constexpr uint32_t REG_STATUS = 0x900A8;
    static constexpr uint32_t REG_PIXEL_CLOCK = 0x900AC;
    static constexpr uint32_t LINK_INDICATOR_DOWN = 3200;
    static constexpr uint32_t LINK_INDICATOR_UP = 3201;
    static constexpr uint32_t STATUS_MS = 1000;
    static constexpr uint32_t MODE_SETTLE_MS = 800;

    HdbtController(CSF::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& mem,
                   Nca9555ControlHal& expander);
    ~HdbtController() override;
    HdbtController(const HdbtController&) = delete;
    HdbtController& operator=(const HdbtController&) = delete;

    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    void HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // Applies the stored PSE power and mode.
    void UpdateVars();
    void UpdateStatus();
    void SetHdbtRxMode();
    void SetHdbtTxMode();

    // Bits per component x pixel-clock count x 24 x chroma factor, in 64 bits so a fast link
    // does not wrap; saturates at the largest 32-bit value. False for a chroma format or depth
    // outside the tables.
    static bool ComputeSpeed(uint32_t chroma, uint32_t depth, uint32_t pixelClock, uint32_t& speed);

private:
    void RestartStatus();
    const char* FollowedName() const;

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    IMemAdapter& m_Mem;
    Nca9555ControlHal& m_Expander;
    uint32_t m_UnitMode = 0;
    std::mutex m_EventLock;
    XP::CSchedule::CEvent m_StatusEvent;
    const CSF::COid m_Inst;
};
