#pragma once
// The NDI input settings table kept for clients: list "NdiInput" at the instance, one row per
// NDI input (name and source URL). The process does nothing with the values: the object creates the
// table, lets clients create and delete rows, and registers the validator that refuses a
// transaction leaving a name and source URL empty.
//
// Threads: built and destroyed on the owner's thread; the parameter server calls the handlers
// and the validator on its own threads. No state changes after construction.
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "video/NdiInputValidator.h"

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

class NdiInput : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* LIST = "NdiInput";

    NdiInput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule);
    ~NdiInput() override;
    NdiInput(const NdiInput&) = delete;
    NdiInput& operator=(const NdiInput&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    CSF::CRet ExecuteRowDestroy(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    CSF::CRet ExecuteRowCreate(CSF::CRowS& row, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

private:
    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    CSF::COid m_Inst;
    log4cpp::Category& m_Log;
    NdiInputValidator m_Validator;
};
