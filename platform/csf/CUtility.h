#pragma once
// The utility service: group "Utility" at ".0". utilityResetSettings (value 1) deletes the
// saved settings (the protected ones stay) and publishes the request, which the server core
// watches to finish the factory reset.
#include "csf/ICsfHandler.h"

namespace CSF {

class CServerDataEngine;

class CUtility : public ICsfHandler {
public:
    explicit CUtility(CServerDataEngine& engine);
    ~CUtility() override;
    CRet ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine) override;

private:
    CServerDataEngine& m_Engine;
};

} // namespace CSF
