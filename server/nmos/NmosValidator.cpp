#include "nmos/NmosValidator.h"

#include "csf/CDBImage.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

const std::string REQUESTER = "csf.server";
constexpr std::array<int32_t, 6> REFUSED_PORTS = {21, 22, 80, 139, 445, 5353};

} // namespace

CSF::CRet NmosValidator::ValidateOpDependency(CSF::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e)
{
    CSF::CParam request = CSF::CParam::MakeArray();
    request.AddParam(CSF::CParam("nmosPort.0"));
    CSF::CParam touched;
    const CSF::CRet reply = image.QueryVars(REQUESTER, request, touched);
    if (touched.IsNull()) {
        return CSF::CRet(true);
    }
    if (!reply.IsSuccess()) {
        return CSF::CRet::Fail(QUERY_MESSAGE);
    }
    const int32_t port = reply.Val()["nmosPort"][".0"].ToInt32(0);
    if (std::find(REFUSED_PORTS.begin(), REFUSED_PORTS.end(), port) != REFUSED_PORTS.end()) {
        return CSF::CRet::Fail(PORT_MESSAGE);
    }
    return CSF::CRet(true);
}
