#pragma once
// The two REST API authentication switches (group "RestApiAuth" at ".0"). They exist for the
// management clients outside this process (the web service); this process only declares the
// group and logs changes.
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "xp/CUncopyable.h"

#include <log4cpp/Category.hh>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF

class RestApiAuthController : public CSF::ICsfHandler, public XP::CUncopyable {
public:
    explicit RestApiAuthController(CSF::CCsfServer& server);
    ~RestApiAuthController() override;

    void HandleCsfEvent(CsfEvent_e event) override;
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

private:
    log4cpp::Category& m_Log;
    CSF::CServerDataEngine* m_Engine;
    CSF::COid m_Inst;
};
