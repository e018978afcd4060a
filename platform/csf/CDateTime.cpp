/*
 * Serves the DateTime group: ExecuteOp checks writes of the time zone, and GetVolatileVal computes
 * the current time and the up time afresh on each read.
 */
#include "csf/CDateTime.h"

#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"

#include <log4cpp/Category.hh>

#include <ctime>

namespace CSF {

CDateTime::CDateTime(CServerDataEngine& engine, uint64_t features) : m_Engine(engine), m_Features(features)
{
    // Registers this object as handler of the DateTime group at ".0", so its ops and volatile
    // reads arrive here.
    m_Engine.CreateGroup("DateTime", COid(".0"), this);
}

CDateTime::~CDateTime() = default;

CRet CDateTime::ExecuteOp(COpS& op, CTxnS&, CServerDataEngine&)
{
    if (op.Label() == "datetimeTimeZone") {
        const std::string zone = op.Value().ToString();
        // A zone names a file under the zone database: no path tricks.
        if (zone.find("..") != std::string::npos || (!zone.empty() && zone[0] == '/')) {
            return CRet::Fail("Invalid time zone " + zone);
        }
    }
    op.MarkExecuted();
    return CRet();
}

CParam CDateTime::GetVolatileVal(const std::string& name, const COid&, const CServerDataEngine&) const
{
    if (name == "datetimeCurrentTime") {
        return CParam(std::to_string(static_cast<long long>(std::time(nullptr))));
    }
    if (name == "datetimeUpTime") {
        timespec ts{};
        // CLOCK_BOOTTIME keeps counting while the system is suspended, so the up time includes
        // time spent asleep.
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return CParam(std::to_string(static_cast<long long>(ts.tv_sec)));
    }
    return CParam();
}

} // namespace CSF
