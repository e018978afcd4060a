/*
 * Registers itself for server events and creates the RestApiAuth group at ".0" without an
 * operation handler. ExecuteOp only logs writes to the two switch labels and always returns a
 * default CRet.
 */
#include "core/RestApiAuthController.h"

#include "csf/CCsfServer.h"
#include "csf/COpS.h"

RestApiAuthController::RestApiAuthController(CSF::CCsfServer& server)
    : m_Log(log4cpp::Category::getInstance("sw.RestApiAuthController")), m_Engine(&server.GetDataEngine()), m_Inst(".0")
{
    server.RegCsfEventHandler(this);
    // No operation handler: the switches are stored by the parameter server as written.
    (void)m_Engine->CreateGroup("RestApiAuth", m_Inst, nullptr, CSF::CParam(0), CSF::CParam(0), CSF::CParam(0));
    m_Log.debug("%s: RestApiAuthController initialized", "RestApiAuthController");
}

RestApiAuthController::~RestApiAuthController() = default;

// Every event is ignored.
void RestApiAuthController::HandleCsfEvent(CsfEvent_e)
{
}

CSF::CRet RestApiAuthController::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    const std::string& label = op.Label();
    // Any other label passes through without a log line.
    if (label == "restapiauthIgnoreSid" || label == "restapiauthDisableAuthentication") {
        m_Log.debug("%s: RestApiAuth setting updated: %s = %s", "ExecuteOp", label.c_str(), op.Value().ToString().c_str());
    }
    return CSF::CRet();
}
