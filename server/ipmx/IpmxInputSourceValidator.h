#pragma once
// Validator "sollwind.ipRowStatus" of the receivers' IGMP filter rows (the row status of the
// list "IpmxInputIgmp"): a row's instance ends in the four octets of its source address, and
// only a unicast source is let through; the unit holds at most 64 filter rows. The parameter
// server asks before it creates the row, so the rows counted are those other than the one
// being validated. One per write, asked on the writing client's thread; it keeps no state.
#include "csf/CValidator.h"

#include <cstddef>

namespace log4cpp {
class Category;
}

class IpmxInputSourceValidator : public CSF::CValidator {
public:
    static constexpr const char* KEY = "sollwind.ipRowStatus";
    static constexpr size_t MAX_ROWS = 64;
    static constexpr const char* TOO_MANY = "Unit supports a maximum of 64 IGMP addresses.";
    static constexpr const char* NOT_UNICAST = "Only Unicast addresses are allowed in the IGMP filter";

    IpmxInputSourceValidator();
    ~IpmxInputSourceValidator() override;

    CSF::CRet ValidateOp(CSF::COpS& op, CSF::CTxnS& txn, const CSF::CParam& value,
                         const CSF::CDataEngine& engine) const override;

private:
    log4cpp::Category& m_Log;
};

// The validator's creator registers itself during static initialisation; calling this from
// the server keeps the linker from leaving its object out of a static archive.
void LinkIpmxInputSourceValidator();
