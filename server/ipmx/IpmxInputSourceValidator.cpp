/*
 * Validates each client write of a filter row's status. It reads every stored row-status key,
 * counts those other than the written row, and refuses with TOO_MANY once MAX_ROWS of them exist.
 * It then refuses a source that is not unicast, taking the source from the trailing digits of the
 * row instance. The file-scope creator registers the validator under KEY.
 */
#include "ipmx/IpmxInputSourceValidator.h"

#include "csf/CDataEngine.h"
#include "csf/COpS.h"
#include "ipmx/IpmxInputSourceLog.h"
#include "xp/CIpAddress.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

const CSF::CConcreteValidatorCreator<IpmxInputSourceValidator> s_Creator(IpmxInputSourceValidator::KEY);

// The last four digits of a filter row's instance, ".10.0.0.5", read as an address; fewer
// digits or a digit above 255 give an invalid address.
XP::CIpAddress SourceOf(const CSF::COid& row)
{
    // A row with fewer than four digits uses all of them, and a row with none yields empty text.
    const size_t count = std::min<size_t>(row.DigitCount(), 4);
    std::string text;
    for (size_t i = row.DigitCount() - count; i < row.DigitCount(); ++i) {
        text += "." + std::to_string(row.GetDigitL(i));
    }
    return XP::CIpAddress(text.empty() ? text : text.substr(1));
}

} // namespace

IpmxInputSourceValidator::IpmxInputSourceValidator()
    : m_Log(log4cpp::Category::getInstance("sw.IpmxInputSourceValidator"))
{
}

IpmxInputSourceValidator::~IpmxInputSourceValidator() = default;

CSF::CRet IpmxInputSourceValidator::ValidateOp(CSF::COpS& op, CSF::CTxnS& txn, const CSF::CParam& value,
                                               const CSF::CDataEngine& engine) const
{
    (void)txn;
    (void)value;
    const XP::CIpAddress source = SourceOf(op.Inst());
    IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s() %d line, ipAddress %s", "ValidateOp", 35,
                     source.ToString().c_str());
    const CSF::CParam rows =
        engine.GetVarTable("csf.server", {"ipmxinputigmpRowStatus%"}).Val()["ipmxinputigmpRowStatus"];
    size_t others = 0;
    for (size_t i = 0; i < rows.Length(); ++i) {
        // Each key not equal to the written row adds 1. For example, stored rows A and B with a
        // write to A counts 1, so rewriting an existing row is not refused at the limit.
        others += CSF::COid(rows.GetKey(i)) != op.Inst();
    }
    if (others >= MAX_ROWS) {
        return CSF::CRet::Fail(TOO_MANY, CSF::CParam(), 0);
    }
    if (!source.IsUnicast()) {
        return CSF::CRet::Fail(NOT_UNICAST, CSF::CParam(), 0);
    }
    return CSF::CRet();
}

void LinkIpmxInputSourceValidator()
{
}
