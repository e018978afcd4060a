#pragma once
// The parameter-server component of PTP: the settings of the group "Ptp" at ".1" (port,
// domain, announce interval, sync mode, the stack's log level), starting and stopping the
// protocol through the host bridge, the lock state, sample offset and reference clock, one
// "PtpMaster" row per grandmaster the stack hears, and the precise-lock output: on a receiver
// bit 3 of 0x9A098 (video output follows PTP), on a transmitter register 0x910A4 (the logic's
// PTP-locked flag).
//
// Threads: HandleEvent runs on parameter-server threads and only stores and posts; UpdatePtp
// and UpdateStatus run on the component's own schedule thread; BrantelMasterCb on the stack's
// main loop. m_SettingsLock guards the settings, addresses and the changed flag; m_ClockLock
// the reference-clock text; the master rows belong to the stack's thread (and the destructor,
// once the callback is gone). Neither lock is held while the bridge or the engine is called.
// Destruction stops the schedule thread, then the protocol and the master callback, and only
// then releases what they used. Failures of the bridge are logged by the bridge; the settings
// stay and are applied again at the next change.
#include "common/NetworkTypes.h"
#include "common/UnitTypes.h"
#include "csf/COid.h"
#include "csf/CParam.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "network/IBrantelInterface.h"
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"
#include "xp/CSchedule.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace CSF {
class CCsfServer;
class CDbThread;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class PtpControllerBridge;

class PtpController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr uint32_t STATUS_PERIOD_MS = 200;
    static constexpr uint32_t REG_VIDEO_SYNC = 0x9A098;
    static constexpr uint32_t VIDEO_SYNC_BIT = 3;
    static constexpr uint32_t REG_PTP_LOCKED = 0x910A4;

    // The process's controller: the bridge is a PtpControl over FpgaMemAdapter::Instance().
    PtpController(CSF::CCsfServer& server, XP::CSchedule& schedule);
    // The same over the bridge given (owned from here on).
    PtpController(CSF::CCsfServer& server, XP::CSchedule& schedule, std::unique_ptr<PtpControllerBridge> bridge);
    ~PtpController() override;
    PtpController(const PtpController&) = delete;
    PtpController& operator=(const PtpController&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    void UpdatePtp(bool reset);
    void UpdateStatus();
    // 16 upper-case hex digits in eight dashed pairs ("00-1B-21-FF-FE-12-34-56").
    std::string GetTranslateClockIdentity(unsigned long identity) const;
    // "ptp=IEEE1588-2008:<dashed identity>:<domain>".
    std::string GetRefClock(unsigned char domain, unsigned long identity) const;
    // The stack's master events; a null context does nothing.
    static void BrantelMasterCb(void* context, IBrantelInterface::BrantePtpMasterInfo_t& info,
                                IBrantelInterface::BrantelPtpMasterEventType_e event);
    void SetVideoSyncToPtp(Lock_e state, int seconds, int nanoseconds);
    void SetPtpLockedStatus(Lock_e state, int seconds, int nanoseconds);
    void SetVideoOutputSyncToPtp(bool on);

private:
    // One published row of a grandmaster: what each sender announcing it (two may) reported
    // last, which of them reported last, and the ten values the row shows.
    struct MasterRow_t {
        CSF::COid row;
        std::map<std::string, CSF::CParam> senders;
        std::string latest;
        CSF::CParam shown;
    };
    // What UpdatePtp works from, taken in one hold of m_SettingsLock.
    struct Settings_t {
        NetworkConnector_e connector;
        XP::CIpAddress address;
        XP::CMacAddress mac;
        uint8_t domain;
        int8_t interval;
        uint32_t syncMode;
        bool changed;
    };
    using Output_t = void (PtpController::*)(bool on);

    void Start();
    void UpdateVars();
    void ReadAdapter(NetworkConnector_e connector, XP::CIpAddress& address, XP::CMacAddress& mac) const;
    // Each returns true when the event asks for a restart.
    bool StoreConnector(uint32_t connector);
    bool StoreAddress(const std::string& name, const CSF::COid& inst, const std::string& newVal);
    bool StoreSetting(const std::string& name, int32_t number);
    Settings_t TakeSettings();
    // Stops, and starts again where the settings allow: true when step 3 is to follow.
    bool ResetPtp(const Settings_t& settings);
    void ApplySettings(const Settings_t& settings, bool withAddress);
    void WriteVideoSync(bool on);
    void ApplyPreciseLock(Lock_e state, int seconds, int nanoseconds, uint32_t window, const char* operation,
                          Output_t output);
    void WritePtpLocked(bool on);
    void OnMaster(const IBrantelInterface::BrantePtpMasterInfo_t& info,
                  IBrantelInterface::BrantelPtpMasterEventType_e event);
    void PublishMasterRow(const std::string& sender, const CSF::COid& row, const CSF::CParam& values,
                          IBrantelInterface::BrantelPtpMasterEventType_e event);
    void LeaveRow(const std::string& sender, const std::string& key);
    void ShowRow(MasterRow_t& entry);
    static CSF::CParam MasterValues(const IBrantelInterface::BrantePtpMasterInfo_t& info);
    static std::string SenderKey(const IBrantelInterface::BrantePtpMasterInfo_t& info);
    void UpdateRowValues(const CSF::COid& row, const CSF::CParam& values, const CSF::CParam& old);

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_SharedSchedule;
    XP::CSchedule m_Schedule;
    std::unique_ptr<CSF::CDbThread> m_ScheduleThread;
    CSF::COid m_Inst;
    std::unique_ptr<PtpControllerBridge> m_Bridge;
    XP::CSchedule::CEvent m_StatusEvent;

    mutable std::mutex m_SettingsLock;
    NetworkConnector_e m_PortConnector;
    XP::CIpAddress m_PortAddress;
    XP::CMacAddress m_PortMac;
    uint8_t m_Domain;
    int8_t m_AnnounceInterval;
    uint32_t m_SyncMode;
    bool m_SettingsChanged;

    UnitMode_e m_UnitMode;
    // Schedule thread only.
    bool m_Running;
    bool m_PreciseLock;
    uint32_t m_PreciseLockCount;

    mutable std::mutex m_ClockLock;
    std::string m_RefClock;
    // Stack thread only. The rows by row instance text, and the row each sender counts in.
    std::map<std::string, MasterRow_t> m_MasterRows;
    std::map<std::string, std::string> m_SenderRows;
};
