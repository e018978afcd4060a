#pragma once
// The test-mode switch of the unit's side of the link and the video format the test state
// carries: group "TestModeEncode" on a transmitter, "TestModeDecode" on a receiver, at the
// controller's instance. While the switch is on, the format (the live input's or the
// manual one) is published every 2 s; the controller touches no hardware, the components
// that follow the switch decide what the test state changes.
//
// Threads: ExecuteOp and HandleCsfEvent run on the parameter server's threads, CommitConfig
// and UpdateStatus on the shared schedule's thread. The switch value and the dirty flag are
// atomics; the pending refresh is guarded by m_EventLock, which is never held while the
// controller reads or writes parameters. In a unit mode other than 1 and 2 no group exists
// and nothing is published.
#include "common/UnitTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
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
class IpmxFpgaHal;

class TestModeController : public CSF::IManagedEventSink, public CSF::ICsfHandler, public XP::CUncopyable {
public:
    static constexpr uint32_t REFRESH_MS = 2000;

    // Reads the unit mode and the stored switch, creates the group and posts the first commit,
    // so a switch stored on starts the refresh without a client write.
    TestModeController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule, IpmxFpgaHal& ipmx);
    ~TestModeController() override;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // Stores a written switch and marks it dirty when it changed; other labels are ignored.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // On the commit event (7) with a changed switch: stops the refresh and posts the commit.
    void HandleCsfEvent(CsfEvent_e event) override;

    UnitMode_e GetUnitMode() const { return m_UnitMode; }

private:
    struct Status_t {
        uint32_t format = 0;
        uint32_t chroma = 0;
        uint32_t depth = 0;
    };

    void BuildDataGroup();
    // Takes the stored switch back after a refused transaction.
    void DropPending();
    void UpdateVars();
    void CommitConfig();
    void UpdateStatus();
    Status_t ReceiverStatus() const;
    Status_t TransmitterStatus() const;
    uint32_t ReadNumber(const std::string& name, const CSF::COid& inst) const;
    void PostCommit();
    void CancelRefresh();

    log4cpp::Category& m_Log;
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    std::mutex m_EventLock;
    XP::CSchedule::CEvent m_StatusEvent;
    IpmxFpgaHal& m_IpmxFpgaHal;
    const CSF::COid m_Inst;
    UnitMode_e m_UnitMode;
    std::atomic<uint32_t> m_Enable;
    std::atomic<bool> m_Dirty;
    bool m_JpegXs;
};
