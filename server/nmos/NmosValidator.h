#pragma once
// The transaction check of the NMOS node's API port: a client transaction that sets nmosPort
// at ".0" to a port that well-known services use (21, 22, 80, 139, 445, 5353) is refused as a
// whole with "The public port like 21,22,80,139,445,5353 are not supported"; one whose image
// cannot be queried with "Could not query database in validator.". A transaction that does not
// set nmosPort passes. The parameter server asks it on its own threads; it keeps no state.
#include "csf/ICsfHandler.h"

class NmosValidator : public CSF::ICsfHandler {
public:
    static constexpr const char* PORT_MESSAGE = "The public port like 21,22,80,139,445,5353 are not supported";
    static constexpr const char* QUERY_MESSAGE = "Could not query database in validator.";

    CSF::CRet ValidateOpDependency(CSF::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;
};
