/*
 * Converts initializer lists and vectors of texts into a CParam array and forwards it to the
 * virtual Do methods, so implementations only ever handle the CParam form.
 */
#include "csf/CDataEngine.h"

namespace CSF {

namespace {

CParam ToList(std::initializer_list<std::string> texts)
{
    // The array keeps the texts in the given order, which sets the order of names in the results.
    CParam list(CParam::TYPE_ARRAY);
    for (const auto& t : texts) {
        list.AddParam(CParam(t));
    }
    return list;
}

} // namespace

CRet CDataEngine::GetVarTable(const std::string& requester, std::initializer_list<std::string> patterns) const
{
    return DoGetVarTable(requester, ToList(patterns));
}

CRet CDataEngine::GetVarTable(const std::string& requester, const std::vector<std::string>& patterns) const
{
    // The vector overload builds the same array as ToList, in the vector's order.
    CParam list(CParam::TYPE_ARRAY);
    for (const auto& t : patterns) {
        list.AddParam(CParam(t));
    }
    return DoGetVarTable(requester, list);
}

CRet CDataEngine::GetGroups(const std::string& requester, std::initializer_list<std::string> names, const COid& inst,
                            bool flag) const
{
    return DoGetGroups(requester, ToList(names), inst, flag);
}

CRet CDataEngine::FindVarsByValue(const std::string& requester, std::initializer_list<std::string> patterns,
                                  const std::string& value) const
{
    return DoFindVarsByValue(requester, ToList(patterns), value);
}

} // namespace CSF
