#pragma once
// The NDI output settings table kept for clients: list "NdiOutput" at the instance, one row per
// NDI output (stream name). The process does nothing with the values: the object creates the
// table, lets clients create and delete rows, and registers the validator that refuses a
// transaction leaving a stream name empty.
//
// Threads: built and destroyed on the owner's thread; the parameter server calls the handlers
// and the validator on its own threads. No state changes after construction.
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "video/NdiOutputValidator.h"

#include <string>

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

class NdiOutput : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* LIST = "NdiOutput";

    NdiOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule);
    ~NdiOutput() override;
    NdiOutput(const NdiOutput&) = delete;
    NdiOutput& operator=(const NdiOutput&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    CSF::CRet ExecuteRowDestroy(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet ExecuteRowCreate(CSF::CRowS& row, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

private:
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    CSF::COid m_Inst;
    log4cpp::Category& m_Log;
    NdiOutputValidator m_Validator;
};
