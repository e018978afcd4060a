/*
 * Checks a client transaction that writes nmosPort or nmosLogLevel at ".0". ValidateOpDependency
 * queries the image for both variables as REQUESTER. A transaction that touches neither passes at
 * once, and a failed query fails it with QUERY_MESSAGE. Otherwise each written value goes to
 * PortRefusal or LogLevelAccepted, and the first refusal becomes the transaction's failure. The
 * static checks read only the constant tables, so they keep no state between calls.
 */
#include "nmos/NmosValidator.h"

#include "csf/CDBImage.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

const std::string REQUESTER = "csf.server";
// Ports inside 1-65535 that are still refused, with PORT_MESSAGE rather than the range message.
constexpr std::array<uint32_t, 6> REFUSED_PORTS = {21, 22, 80, 139, 445, 5353};
// Refusing texts longer than five digits before parsing keeps the sum at most 99999, so the
// uint32_t accumulation in PortRefusal cannot overflow.
constexpr size_t MAX_PORT_DIGITS = 5;
constexpr uint32_t MAX_PORT = 65535;
// The node library's log levels: error, warning, info, debug.
constexpr std::array<const char*, 4> LOG_LEVELS = {"0", "1", "2", "3"};

// The value a transaction leaves for name at ".0", as its text.
std::string Written(const CSF::CParam& values, const char* name)
{
    // Gives an empty text when the name or its ".0" entry is absent, and both checks refuse an
    // empty text.
    return values.KeyExists(name) && values[name].KeyExists(".0") ? values[name][".0"].ToString("") : std::string();
}

} // namespace

const char* NmosValidator::PortRefusal(const std::string& text)
{
    // Worked cases: "" and "123456" fail here, "+80" fails on its sign, "0" and "70000" fail the
    // range test, and "00080" parses to 80 and gets PORT_MESSAGE.
    if (text.empty() || text.size() > MAX_PORT_DIGITS) {
        return PORT_RANGE_MESSAGE;
    }
    uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return PORT_RANGE_MESSAGE;
        }
        // Decimal accumulation: for "8080" the value runs 8, 80, 808, 8080.
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port < 1 || port > MAX_PORT) {
        return PORT_RANGE_MESSAGE;
    }
    if (std::find(REFUSED_PORTS.begin(), REFUSED_PORTS.end(), port) != REFUSED_PORTS.end()) {
        return PORT_MESSAGE;
    }
    return nullptr;
}

bool NmosValidator::PortAccepted(const std::string& text)
{
    return PortRefusal(text) == nullptr;
}

bool NmosValidator::LogLevelAccepted(const std::string& text)
{
    // Exact text match only, so "01", " 1" and "4" are refused.
    return std::any_of(LOG_LEVELS.begin(), LOG_LEVELS.end(), [&](const char* level) { return text == level; });
}

CSF::CRet NmosValidator::ValidateOpDependency(CSF::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e)
{
    CSF::CParam request = CSF::CParam::MakeArray();
    request.AddParam(CSF::CParam("nmosPort.0"));
    request.AddParam(CSF::CParam("nmosLogLevel.0"));
    CSF::CParam touched;
    // The query fills touched with the names this transaction writes, and reply holds their
    // values.
    const CSF::CRet reply = image.QueryVars(REQUESTER, request, touched);
    // A null touched means neither variable is written, and the transaction passes before the
    // reply's success is even checked.
    if (touched.IsNull()) {
        return CSF::CRet(true);
    }
    if (!reply.IsSuccess()) {
        return CSF::CRet::Fail(QUERY_MESSAGE);
    }
    // Only what the transaction writes is judged: a stored value stays as it is.
    if (touched.KeyExists("nmosPort")) {
        // The port is judged first, so a transaction bad in both variables reports only the port's
        // message.
        if (const char* refusal = PortRefusal(Written(reply.Val(), "nmosPort"))) {
            return CSF::CRet::Fail(refusal);
        }
    }
    if (touched.KeyExists("nmosLogLevel") && !LogLevelAccepted(Written(reply.Val(), "nmosLogLevel"))) {
        return CSF::CRet::Fail(LOG_LEVEL_MESSAGE);
    }
    return CSF::CRet(true);
}
