/*
 * Refuses every unit-mode write whose text is neither the receiver's nor the transmitter's number,
 * and accepts anything that matches.
 */
#include "core/UnitModeValidator.h"

#include "common/UnitTypes.h"

#include <string>

namespace {

const CSF::CConcreteValidatorCreator<UnitModeValidator> s_Creator(UnitModeValidator::KEY);

} // namespace

CSF::CRet UnitModeValidator::ValidateOp(CSF::COpS& op, CSF::CTxnS& txn, const CSF::CParam& value,
                                        const CSF::CDataEngine& engine) const
{
    (void)op;
    (void)txn;
    (void)engine;
    const std::string text = value.ToString("");
    // The comparison is on exact text, so a value such as "02" or " 1" is refused.
    if (text != std::to_string(UNIT_MODE_RECEIVER) && text != std::to_string(UNIT_MODE_TRANSMITTER)) {
        return CSF::CRet::Fail(REFUSAL, CSF::CParam(), 0);
    }
    return CSF::CRet();
}

void LinkUnitModeValidator()
{
}
