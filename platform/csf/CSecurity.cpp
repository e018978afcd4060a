/*
 * Registers the group "Security" at ".0" with itself as handler. It refuses a client write of
 * securitySessionTimeout that does not parse as a number or is below zero, for example "-5"; 0
 * passes.
 */
#include "csf/CSecurity.h"

#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"

namespace CSF {

CSecurity::CSecurity(CServerDataEngine& engine) : m_Engine(engine)
{
    m_Engine.CreateGroup("Security", COid(".0"), this);
}

CSecurity::~CSecurity() = default;

CRet CSecurity::ExecuteOp(COpS& op, CTxnS&, CServerDataEngine&)
{
    if (op.Label() == "securitySessionTimeout") {
        int64_t seconds = 0;
        if (!CParam::ParseNumber(op.Value().ToString(), seconds) || seconds < 0) {
            return CRet::Fail("Invalid session time-out");
        }
    }
    op.MarkExecuted();
    return CRet();
}

} // namespace CSF
