#include "ipmx/IpmxMulticastValidator.h"

#include "xp/CIpAddress.h"

#include <log4cpp/Category.hh>

namespace {

const CSF::CConcreteValidatorCreator<IpmxMulticastValidator> s_Creator(IpmxMulticastValidator::KEY);

// 224.0.0.0/23: the local network control block and the internetwork control block.
bool IsReservedMulticast(const XP::CIpAddress& address)
{
    return address.IsMulticast() && address.GetOctet(0) == 224 && address.GetOctet(1) == 0 && address.GetOctet(2) <= 1;
}

} // namespace

IpmxMulticastValidator::IpmxMulticastValidator() : m_Log(log4cpp::Category::getInstance("sw.IpmxMulticastValidator"))
{
}

IpmxMulticastValidator::~IpmxMulticastValidator() = default;

CSF::CRet IpmxMulticastValidator::ValidateOp(CSF::COpS& op, CSF::CTxnS& txn, const CSF::CParam& value,
                                             const CSF::CDataEngine& engine) const
{
    (void)op;
    (void)txn;
    (void)engine;
    const std::string text = value.ToString("");
    if (text.empty() || text == "0.0.0.0") {
        return CSF::CRet();
    }
    if (IsReservedMulticast(XP::CIpAddress(text))) {
        return CSF::CRet::Fail(REFUSAL, CSF::CParam(), 0);
    }
    return CSF::CRet();
}

void LinkIpmxMulticastValidator()
{
}
