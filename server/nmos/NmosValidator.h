#pragma once
// The transaction check of the NMOS node's settings. A client transaction that sets nmosPort at
// ".0" to a port that well-known services use (21, 22, 80, 139, 445, 5353) is refused as a whole
// with "The public port like 21,22,80,139,445,5353 are not supported"; one that sets it to
// anything but a port of decimal digits 1-65535 is refused with PORT_RANGE_MESSAGE: the node's
// port is 16 bits, and a larger number or a text would otherwise wrap or read as another port,
// and its client is told what it got wrong. One that sets nmosLogLevel at ".0" to
// anything but a defined log level (0-3 in digits) is refused with LOG_LEVEL_MESSAGE; one whose
// image cannot be queried with "Could not query database in validator.". A transaction that
// sets neither passes. The parameter server asks it on its own threads; it keeps no state.
#include "csf/ICsfHandler.h"

#include <string>

class NmosValidator : public CSF::ICsfHandler {
public:
    static constexpr const char* PORT_MESSAGE = "The public port like 21,22,80,139,445,5353 are not supported";
    static constexpr const char* PORT_RANGE_MESSAGE = "The NMOS port must be a number from 1 to 65535 in digits";
    static constexpr const char* LOG_LEVEL_MESSAGE = "The NMOS log level must be 0, 1, 2 or 3";
    static constexpr const char* QUERY_MESSAGE = "Could not query database in validator.";

    CSF::CRet ValidateOpDependency(CSF::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;

    // Pure checks of a value's text; any thread. PortRefusal returns the message that refuses
    // the port's text, or nullptr when the port is taken.
    static const char* PortRefusal(const std::string& text);
    static bool PortAccepted(const std::string& text);
    static bool LogLevelAccepted(const std::string& text);
};
