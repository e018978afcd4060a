#pragma once
// Refuses a transaction that would leave an NDI input's name and source URL empty (the "NdiInput"
// table). Stateless; the parameter server calls it on the thread of the transaction.
#include "csf/ICsfHandler.h"

class NdiInputValidator : public CSF::ICsfHandler {
public:
    // Success, or a refusal with the message of the first empty value found.
    CSF::CRet ValidateOpDependency(CSF::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;
};
