#pragma once
// The security service: group "Security" at ".0". Holds the settings that decide how clients
// are let in (securityHttpsOnly, securitySessionTimeout); the web service reads them.
#include "csf/ICsfHandler.h"

namespace CSF {

class CServerDataEngine;

class CSecurity : public ICsfHandler {
public:
    explicit CSecurity(CServerDataEngine& engine);
    ~CSecurity() override;
    CRet ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine) override;

private:
    CServerDataEngine& m_Engine;
};

} // namespace CSF
