/*
 * Gives every handler slot a body that ignores its arguments and returns an empty CRet or an empty
 * CParam, so a subclass overrides only the slots it needs. The destructor detaches the handler
 * from the engine recorded in m_Engine.
 */
#include "csf/ICsfHandler.h"

#include "csf/CServerDataEngine.h"

namespace CSF {

ICsfHandler::~ICsfHandler()
{
    // m_Engine is private and can be set from outside only by the friend CServerDataEngine; while
    // it is still null there is no engine to tell, and the call is skipped.
    if (m_Engine) {
        m_Engine->ForgetHandler(this);
    }
}

void ICsfHandler::HandleCsfEvent(CsfEvent_e) {}

CRet ICsfHandler::ValidateOpDependency(CDBImage&, ValidateCondition_e, ActionOnInvalid_e)
{
    // The empty CRet is the same success value the other slots return, so by default no
    // transaction is refused here.
    return CRet();
}

CRet ICsfHandler::RecordRowDestroy(COpS&, CTxnS&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::RecordRowCreate(CRowS&, CTxnS&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::ExecuteRowDestroy(COpS&, CTxnS&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::ExecuteRowCreate(CRowS&, CTxnS&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::ExecuteTxn(CTxnS&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::CommitTxn(CTxnS&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::ExecuteOp(COpS&, CTxnS&, CServerDataEngine&)
{
    return CRet();
}

CParam ICsfHandler::GetVolatileVal(const std::string&, const COid&, const CServerDataEngine&) const
{
    // An empty CParam means every volatile parameter of a handler that does not override this
    // falls back to its stored value.
    return CParam();
}

CRet ICsfHandler::AddSysCondition(const std::string&, const COid&, const CParam&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::RemoveSysCondition(const std::string&, const COid&, const CParam&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::AddSysEvent(const std::string&, const COid&, const CParam&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::InitRow(const std::string&, const COid&, CParam&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::ProcessSavedVars(const std::string&, const COid&, CParam&, CServerDataEngine&)
{
    return CRet();
}

CRet ICsfHandler::MigrateSavedVars(const std::string&, const COid&, CParam&, uint32_t, CServerDataEngine&)
{
    return CRet();
}

} // namespace CSF
