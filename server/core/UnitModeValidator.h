#pragma once
// Validator "sollwind.unitMode" of unitMode: a client may write only a unit mode, "1" (receiver)
// or "2" (transmitter). Anything else would be saved and, after the next start, leave every
// component without a side to build. One per write, asked on the writing client's thread; it
// keeps no state.
#include "csf/CValidator.h"

class UnitModeValidator : public CSF::CValidator {
public:
    static constexpr const char* KEY = "sollwind.unitMode";
    static constexpr const char* REFUSAL = "The unit mode must be 1 (receiver) or 2 (transmitter).";

    CSF::CRet ValidateOp(CSF::COpS& op, CSF::CTxnS& txn, const CSF::CParam& value,
                         const CSF::CDataEngine& engine) const override;
};

// Called where the unit mode is read, so that the validator is linked into every program that
// reads it.
void LinkUnitModeValidator();
