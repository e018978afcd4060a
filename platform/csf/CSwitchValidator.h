#pragma once
// Validator "csf.switch": a switch is written as "true"/"false" (any letter case) or 1/0.
#include "csf/CValidator.h"

namespace CSF {

class CSwitchValidator : public CValidator {
public:
    static constexpr const char* KEY = "csf.switch";

    CRet ValidateOp(COpS& op, CTxnS& txn, const CParam& value, const CDataEngine& engine) const override;
};

} // namespace CSF
