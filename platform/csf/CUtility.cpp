#include "csf/CUtility.h"

#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"

#include <log4cpp/Category.hh>

namespace CSF {

CUtility::CUtility(CServerDataEngine& engine) : m_Engine(engine)
{
    m_Engine.CreateGroup("Utility", COid(".0"), this);
}

CUtility::~CUtility() = default;

CRet CUtility::ExecuteOp(COpS& op, CTxnS&, CServerDataEngine& engine)
{
    log4cpp::Category& log = log4cpp::Category::getInstance("csf.utility");
    if (op.Label() == "utilityResetSettings") {
        if (op.Value().ToInt32(0) == 1) {
            log.notice("%s()%d: settings reset requested", __func__, __LINE__);
            if (!engine.ClearSavedSettings()) {
                log.error("%s()%d: saved settings could not all be removed", __func__, __LINE__);
            }
        }
        // Published so that the server core hears the request even when the operation was
        // built locally rather than sent by a client.
        engine.UpdateVar("utilityResetSettings", op.Inst(), op.Value().ToString());
    }
    op.MarkExecuted();
    return CRet();
}

} // namespace CSF
