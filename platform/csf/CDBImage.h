#pragma once
// The database as a transaction would leave it, shown to dependency validators before the
// transaction is applied.
#include "csf/CParam.h"
#include "csf/CRet.h"
#include "csf/CTxnS.h"

#include <string>

namespace CSF {

class CServerDataEngine;

class CDBImage {
public:
    CDBImage(const CServerDataEngine& engine, const CTxnS& txn) : m_Engine(engine), m_Txn(txn) {}

    // request: a list of patterns (or one pattern text) as for GetVarTable. The result's Val()
    // is {name: {instance text: value}} with the transaction's writes applied. touched becomes
    // {name: [instance text, ...]} of the matching values that the transaction writes, or
    // null when it writes none of them.
    CRet QueryVars(const std::string& requester, const CParam& request, CParam& touched) const;

    const CTxnS& Txn() const { return m_Txn; }
    const CServerDataEngine& Engine() const { return m_Engine; }

private:
    const CServerDataEngine& m_Engine;
    const CTxnS& m_Txn;
};

} // namespace CSF
