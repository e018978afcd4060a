#pragma once
// A client transaction as the server runs it: who sent it and its operations in order.
// Handlers get it beside each operation; a locally built one (default constructed) stands
// for a synthetic operation that no client sent.
#include "csf/COp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CSF {

class CTxnS {
public:
    CTxnS() = default;
    CTxnS(const std::string& requester, std::vector<COp> ops, uint64_t id = 0)
        : m_Requester(requester), m_Ops(std::move(ops)), m_Id(id)
    {
    }

    const std::string& Requester() const { return m_Requester; }
    const std::vector<COp>& Ops() const { return m_Ops; }
    uint64_t Id() const { return m_Id; }
    // False for a locally built transaction.
    bool IsClientTxn() const { return m_Id != 0; }

private:
    std::string m_Requester;
    std::vector<COp> m_Ops;
    uint64_t m_Id = 0;
};

} // namespace CSF
