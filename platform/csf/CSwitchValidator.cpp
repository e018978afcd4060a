/*
 * Accepts a value as a switch when its text, in lower case, is exactly "0", "1", "true" or
 * "false". So "TRUE" passes, while "yes" and " 1" fail, and the failure message quotes the
 * unchanged text.
 */
#include "csf/CSwitchValidator.h"

#include "csf/COpS.h"

#include <algorithm>
#include <cctype>

namespace CSF {

CRet CSwitchValidator::ValidateOp(COpS& op, CTxnS&, const CParam& value, const CDataEngine&) const
{
    std::string text = value.ToString("");
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "0" || text == "1" || text == "true" || text == "false") {
        return CRet();
    }
    return CRet::Fail(op.Label() + op.Inst().OidStr() + ": \"" + value.ToString("") +
                      "\" is not a switch value (true, false, 1 or 0)");
}

} // namespace CSF
