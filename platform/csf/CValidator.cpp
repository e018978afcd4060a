#include "csf/CValidator.h"

#include "csf/COpS.h"
#include "csf/CSwitchValidator.h"

namespace CSF {

void CValidator::PopulateDefaultErrorMessage(CRet& ret, const COpS& op) const
{
    if (!ret.IsSuccess() && ret.Message().empty()) {
        ret.SetMessage("Invalid value \"" + op.Value().ToString() + "\" for " + op.Label() + op.Inst().OidStr());
    }
}

ValidatorMap_t& GetValidatorMap()
{
    static ValidatorMap_t s_Map;
    return s_Map;
}

namespace {
// The framework's own validators; kept in this unit so they are always linked.
const CConcreteValidatorCreator<CSwitchValidator> s_SwitchValidator(CSwitchValidator::KEY);
} // namespace

} // namespace CSF
