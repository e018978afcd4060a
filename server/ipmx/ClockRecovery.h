#pragma once
// Receiver clock recovery: keeps the clock-recovery block configured for the received and the
// output video format and, on every RTCP status tick, lets the driver pull the output pixel
// clock towards the sender's. After each (re)configuration a four-state machine waits for a
// valid video input and one settling tick before it corrects; the recovery clock, RTCP clock
// and buffer level (current, highest, lowest) are published every 2000 ms. Three tuning
// values are volatile parameters held here ("clockrecovery*" at ".1", 30, 30 and 96).
//
// Threads: AdjustClock, CommitConfig, the state machine and the status refresh run on the
// shared schedule's thread; HandleEvent and GetVolatileVal run on the parameter server's
// threads. m_Mutex guards every stored setting and statistic; the driver and the engine are
// called with snapshots taken under it, never while holding it. The pending flag is atomic so
// that a commit asked for from any thread runs exactly once.
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/ClockRecoveryHal.h"
#include "xp/CSchedule.h"
#include "xp/CUncopyable.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}

class ClockRecovery : public CSF::IManagedEventSink, public CSF::ICsfHandler, private XP::CUncopyable {
public:
    static constexpr char GROUP[] = "ClockRecovery";
    static constexpr uint32_t STATUS_PERIOD_MS = 2000;
    static constexpr uint32_t NO_MINIMUM = 4294967295U;

    enum State_e : uint32_t {
        STATE_RESET = 0,
        STATE_WAIT_INPUT = 1,
        STATE_SETTLE = 2,
        STATE_ADJUST = 3,
    };

    ClockRecovery(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule, ClockRecoveryHal& hal);
    ~ClockRecovery() override;

    // The RTCP status subscriber: one step of the machine, or at once a new configuration
    // when the format or the timing standard changed.
    void AdjustClock(DisplayType_e displayType, VideoTimingStandard_e timingStandard, unsigned int senderClock);

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& param) override;
    // The three tuning values from memory; an empty value for any other name.
    CSF::CParam GetVolatileVal(const std::string& name, const CSF::COid& inst,
                               const CSF::CServerDataEngine& engine) const override;

    // Reconfigures the block when a commit is pending; nothing otherwise.
    void CommitConfig();

private:
    struct Stats_t {
        ClockRecoveryStatus_t current;
        ClockRecoveryStatus_t highest;
        ClockRecoveryStatus_t lowest{NO_MINIMUM, NO_MINIMUM, NO_MINIMUM};
    };
    struct Settings_t {
        DisplayType_e rcvDisplayType;
        DisplayType_e outDisplayType;
        VideoTimingStandard_e rcvTimingStd;
        VideoTimingStandard_e outTimingStd;
        Enable_e seamless;
        uint32_t senderClock;
        ClockRecoveryConfig_t config;
    };

    void ConfigClockRecovery();
    void UpdateStatus();
    void UpdateVars();
    // Callers hold m_Mutex.
    void ClearClockStatus();
    void UpdateClockStatus(const ClockRecoveryStatus_t& status);
    Settings_t Snapshot();
    void RequestCommit();
    void RegisterSinks(bool reg);

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    XP::CSchedule::CEvent m_StatusEvent;
    // The one waiting commit posted by construction or a sink; cancelled with the component.
    XP::CSchedule::CEvent m_CommitEvent;
    ClockRecoveryHal& m_Hal;
    CSF::COid m_Oid;

    mutable std::mutex m_Mutex;
    DisplayType_e m_RcvDisplayType = static_cast<DisplayType_e>(60);
    DisplayType_e m_OutDisplayType = static_cast<DisplayType_e>(60);
    VideoTimingStandard_e m_RcvTimingStd = static_cast<VideoTimingStandard_e>(0);
    VideoTimingStandard_e m_OutTimingStd = static_cast<VideoTimingStandard_e>(0);
    Enable_e m_Seamless = ENABLE_NONE;
    uint32_t m_SenderClock = 0;
    std::atomic<bool> m_Pending{true};
    ClockRecoveryConfig_t m_Config{30, 30, 96};
    bool m_ClearRequest = false;
    Stats_t m_Stats;
    uint32_t m_State = STATE_RESET;
};
