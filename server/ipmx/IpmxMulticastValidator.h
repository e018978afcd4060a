#pragma once
// Validator "sollwind.ipmxMulticast" of the IPMX senders' destination address: refuses the
// multicast addresses 224.0.0.0 to 224.0.1.255, which the local network and its control
// protocols reserve, and lets every other text through (the empty text and "0.0.0.0" too).
// The parameter server creates one per write and asks it on the writing client's thread; it
// keeps no state.
#include "csf/CValidator.h"

namespace log4cpp {
class Category;
}

class IpmxMulticastValidator : public CSF::CValidator {
public:
    static constexpr const char* KEY = "sollwind.ipmxMulticast";
    static constexpr const char* REFUSAL =
        "Invalid IPMX multicast address. Addresses in range 224.0.0.0 - 224.0.1.255 are forbidden.";

    IpmxMulticastValidator();
    ~IpmxMulticastValidator() override;

    CSF::CRet ValidateOp(CSF::COpS& op, CSF::CTxnS& txn, const CSF::CParam& value,
                         const CSF::CDataEngine& engine) const override;

private:
    log4cpp::Category& m_Log;
};

// The validator's creator registers itself during static initialisation; calling this from
// the server keeps the linker from leaving its object out of a static archive.
void LinkIpmxMulticastValidator();
