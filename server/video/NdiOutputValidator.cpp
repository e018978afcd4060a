/*
 * Refuses a transaction that leaves a touched or newly created NDI output row with an empty stream
 * name, through the shared check.
 */
#include "video/NdiOutputValidator.h"

#include "video/NdiSettingsCheck.h"

CSF::CRet NdiOutputValidator::ValidateOpDependency(CSF::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e)
{
    static const std::vector<NdiSettingsCheck::Column_t> COLUMNS = {
        {"ndioutputStreamName", "The ndi output stream name cannot be empty"}};
    return NdiSettingsCheck::CheckNotEmpty(image, "ndioutputRowStatus", COLUMNS);
}
