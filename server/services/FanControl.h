#pragma once
// The fan: in automatic mode a step chosen from the temperature by fixed bands (a
// temperature between two bands keeps the step, so a reading that wanders across an edge
// does not toggle the fan); in manual mode ("fanspeedControlMode" 2) the client's
// "fanspeedPercentage". Settings take effect at the commit of the client transaction that
// changed them; "fanspeedStatus" (group "FanSpeed" at ".0") shows the fan's speed every
// 2000 ms.
//
// Threads: GetFanSpeed (a temperature subscriber), CommitConfig and UpdateFanSpeed run on
// the shared schedule thread; ExecuteOp, GetVolatileVal and HandleCsfEvent on the parameter
// server's threads. m_Lock guards the settings; the fan driver and the temperature
// component are called without it. A refused transaction puts back the settings it had
// changed. The destructor unsubscribes from the temperature; the owner stops the schedule's
// thread before destroying the component.
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "hal/FanControlHal.h"
#include "xp/CUncopyable.h"

#include <cstdint>
#include <mutex>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace XP {
class CSchedule;
}
namespace log4cpp {
class Category;
}
class Temperature;

class FanControl : public CSF::ICsfHandler, public XP::CUncopyable {
public:
    static constexpr int32_t CONTROL_MODE_MANUAL = 2;
    static constexpr uint32_t STATUS_INTERVAL_MS = 2000;

    FanControl(CSF::CCsfServer& server, XP::CSchedule& schedule, FanControlHal& fanControlHal,
               Temperature& temperature);
    ~FanControl() override;

    void HandleCsfEvent(CsfEvent_e event) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CParam GetVolatileVal(const std::string& name, const CSF::COid& inst,
                               const CSF::CServerDataEngine& engine) const override;

    // The temperature subscriber: applies the bands in automatic mode.
    void GetFanSpeed(int16_t temperature);
    void CommitConfig();
    void UpdateFanSpeed();
    void ControlFanSpeed(FanControlHal::FanWorkMode_e mode);
    void ControlFanSpeedManual(unsigned percent);

    // The step of the band holding the temperature (hundredths of a degree); false between
    // bands and at 0 or below, where the fan keeps its step.
    static bool BandOf(int16_t temperature, FanControlHal::FanWorkMode_e& mode);

private:
    struct Settings_t {
        int32_t controlMode = 1;
        uint32_t percentage = 20;
        bool dirty = false;
    };

    void ReSubscribe();
    void DropPending();

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    CSF::COid m_Oid;
    FanControlHal& m_FanControlHal;
    Temperature& m_Temperature;
    mutable std::mutex m_Lock;
    Settings_t m_Settings;
    FanControlHal::FanWorkMode_e m_WorkMode;
    // The settings as the last commit left them, while a transaction holds changes.
    Settings_t m_Committed;
    bool m_InTxn;
};
