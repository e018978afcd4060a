#pragma once
// Watches the logic's stream-path error counters (encoder-side registers on a transmitter,
// decoder-side ones otherwise) and the active input's lock status and format, and logs every
// change it sees, every 3000 ms while "statusmonitorState" (group "StatusMonitor" at ".0") is 1.
// Its category "statusMonitor" does not pass lines to its parents, so the log configuration
// gives it an appender of its own.
//
// Threads: ExecuteOp and HandleCsfEvent run on the parameter server's threads; CommitConfig
// and the checks on the monitor's own schedule thread, which alone touches the last seen
// values. The state and its changed flag pass between them under m_Lock. A refused
// transaction puts the state back. The destructor stops and joins the schedule thread first.
#include "common/UnitTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/IMemAdapter.h"
#include "xp/CSchedule.h"
#include "xp/CUncopyable.h"

#include <array>
#include <cstdint>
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

class StatusMonitor : public CSF::IManagedEventSink, public CSF::ICsfHandler, public XP::CUncopyable {
public:
    static constexpr uint32_t CHECK_INTERVAL_MS = 3000;
    static constexpr uint32_t STATE_RUNNING = 1;
    // Error fields watched: three on the encoder side, nine on the decoder side.
    static constexpr size_t FIELD_COUNT = 12;

    // The server's schedule is taken for the interface's sake and not used: the checks run on
    // the monitor's own.
    StatusMonitor(CSF::CCsfServer& server, XP::CSchedule& schedule);
    ~StatusMonitor() override;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    void HandleCsfEvent(CsfEvent_e event) override;

    void UpdateVars();
    void CommitConfig();
    void UpdateStatus();
    void InputStatusMonitor();
    void EncoderStatusMonitor();
    void DecoderStatusMonitor();
    void OutputStatusMonitor();
    std::string GetInputSourceString();

private:
    uint32_t ReadVar(const char* name);
    void CheckFields(size_t first, size_t count);

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule m_Schedule;
    std::unique_ptr<CSF::CDbThread> m_ScheduleThread;
    XP::CSchedule::CEvent m_CheckEvent;
    IMemAdapter& m_MemAdapter;
    UnitMode_e m_UnitMode;
    CSF::COid m_Oid;
    std::mutex m_Lock;
    uint32_t m_State;
    bool m_Changed;
    // The state as the last commit event left it, while a transaction holds a change.
    uint32_t m_CommittedState;
    bool m_InTxn;
    uint32_t m_InputStatus;
    uint32_t m_InputFormat;
    std::array<uint32_t, FIELD_COUNT> m_LastSeen;
    log4cpp::Category& m_Log;
};
