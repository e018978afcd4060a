#pragma once
// Internal to the NDI settings tables (NdiInputValidator, NdiOutputValidator): the check that
// a transaction leaves no required column of an NDI table empty.
#include "csf/CRet.h"

#include <string>
#include <vector>

namespace CSF {
class CDBImage;
}

namespace NdiSettingsCheck {

// A column that must not be left empty, and the refusal when it is.
struct Column_t {
    std::string name;
    std::string emptyMessage;
};

// Success when the transaction touches none of the columns; otherwise the first empty value
// of a touched instance, columns in the order given, refuses it with that column's message.
// A row the transaction creates counts as touching every column of the row, so a row created
// without a name is refused too. rowStatus names the table's row-status column.
CSF::CRet CheckNotEmpty(CSF::CDBImage& image, const std::string& rowStatus, const std::vector<Column_t>& columns);

} // namespace NdiSettingsCheck
