/*
 * Answers validators' queries with the engine's table overlaid by the writes of a pending
 * transaction, and reports which matching values the transaction writes.
 */
#include "csf/CDBImage.h"

#include "csf/CServerDataEngine.h"
#include "csf/internal/Pattern.h"

namespace CSF {

CRet CDBImage::QueryVars(const std::string& requester, const CParam& request, CParam& touched) const
{
    // If the engine's query fails, touched stays null and the failure is returned.
    CRet ret = m_Engine.GetVarTable(requester, request);
    touched = CParam();
    if (!ret.IsSuccess()) {
        return ret;
    }
    std::vector<std::string> patterns;
    // A single text is one pattern; anything else is read as a list of patterns.
    if (request.IsString()) {
        patterns.push_back(request.ToString());
    } else {
        for (size_t i = 0; i < request.Length(); ++i) {
            patterns.push_back(request[i].ToString());
        }
    }
    CParam& table = ret.Val();
    // Operations are applied in order, so a later write to the same variable and instance
    // overrides an earlier one.
    for (const auto& op : m_Txn.Ops()) {
        for (const auto& pattern : patterns) {
            std::string namePart, instPart;
            internal::SplitPattern(pattern, namePart, instPart);
            if (!internal::Like(namePart, op.Label()) || !internal::InstMatches(instPart, op.Inst())) {
                continue;
            }
            table[op.Label()][op.Inst().OidStr()] = CParam(op.Value().ToString());
            CParam& list = touched[op.Label()];
            bool seen = false;
            for (size_t i = 0; i < list.Length(); ++i) {
                // The instance is added to touched once, however many operations write it.
                seen = seen || list[i].ToString() == op.Inst().OidStr();
            }
            if (!seen) {
                list.AddParam(CParam(op.Inst().OidStr()));
            }
            // The first matching pattern is enough, so an operation that matches several patterns
            // is counted once.
            break;
        }
    }
    return ret;
}

} // namespace CSF
