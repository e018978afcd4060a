/*
 * Refuses a transaction that leaves a touched or newly created NDI input row without a name or
 * source URL, checking the name first.
 */
#include "video/NdiInputValidator.h"

#include "video/NdiSettingsCheck.h"

CSF::CRet NdiInputValidator::ValidateOpDependency(CSF::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e)
{
    static const std::vector<NdiSettingsCheck::Column_t> COLUMNS = {
        {"ndiinputName", "The ndi input name cannot be empty"},
        {"ndiinputSourceUrl", "The ndi input source url cannot be empty"}};
    return NdiSettingsCheck::CheckNotEmpty(image, "ndiinputRowStatus", COLUMNS);
}
