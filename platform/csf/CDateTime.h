#pragma once
// The date and time service: group "DateTime" at ".0" with the time zone
// (datetimeTimeZone, saved) and the volatile current time (datetimeCurrentTime, seconds since
// the epoch) and up time (datetimeUpTime, seconds).
#include "csf/ICsfHandler.h"

#include <cstdint>

namespace CSF {

class CServerDataEngine;

class CDateTime : public ICsfHandler {
public:
    // features: a mask of optional services (all ones: everything).
    CDateTime(CServerDataEngine& engine, uint64_t features);
    ~CDateTime() override;

    CRet ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine) override;
    CParam GetVolatileVal(const std::string& name, const COid& inst, const CServerDataEngine& engine) const override;

private:
    CServerDataEngine& m_Engine;
    uint64_t m_Features;
};

} // namespace CSF
