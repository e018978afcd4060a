/*
 * Shared emptiness check behind the NDI validators. CheckNotEmpty queries the transaction image
 * for the given columns and the row-status column, collects the instances the transaction writes
 * plus the rows it creates, and walks them column by column, refusing at the first empty value.
 */
#include "video/NdiSettingsCheck.h"

#include "csf/CDBImage.h"
#include "csf/CParam.h"

#include <algorithm>

namespace NdiSettingsCheck {

namespace {

constexpr char DB_AUTH_USER[] = "csf.server";
// Row-status values that count as creating a row; any other status does not, including an
// unreadable one, which is read as 0.
constexpr int32_t ROW_CREATE_AND_GO = 4;
constexpr int32_t ROW_CREATE_AND_WAIT = 5;
constexpr char QUERY_FAILED[] = "Could not query database in validator.";

// The linear search keeps the first occurrence and its position, so an instance that is both
// written and created is checked once.
void AddUnique(std::vector<std::string>& list, const std::string& inst)
{
    if (std::find(list.begin(), list.end(), inst) == list.end()) {
        list.push_back(inst);
    }
}

// The instances of a column the transaction writes, in the order it writes them, then the
// rows it creates.
std::vector<std::string> TouchedInstances(const CSF::CParam& touched, const std::string& column,
                                          const std::vector<std::string>& createdRows)
{
    std::vector<std::string> out;
    if (touched.KeyExists(column)) {
        const CSF::CParam& list = touched[column];
        for (size_t i = 0; i < list.Length(); ++i) {
            AddUnique(out, list[i].ToString());
        }
    }
    for (const auto& row : createdRows) {
        AddUnique(out, row);
    }
    return out;
}

std::vector<std::string> CreatedRows(const CSF::CParam& table, const CSF::CParam& touched, const std::string& rowStatus)
{
    std::vector<std::string> rows;
    if (!touched.KeyExists(rowStatus)) {
        return rows;
    }
    const CSF::CParam& list = touched[rowStatus];
    for (size_t i = 0; i < list.Length(); ++i) {
        const std::string inst = list[i].ToString();
        // The status comes from the queried values; the touched list only names the instances.
        const int32_t status = table[rowStatus][inst].ToInt32(0);
        if (status == ROW_CREATE_AND_GO || status == ROW_CREATE_AND_WAIT) {
            rows.push_back(inst);
        }
    }
    return rows;
}

} // namespace

CSF::CRet CheckNotEmpty(CSF::CDBImage& image, const std::string& rowStatus, const std::vector<Column_t>& columns)
{
    CSF::CParam request;
    for (const auto& column : columns) {
        // Each pattern "<column>.%" asks for every instance of that column.
        request.AddParam(CSF::CParam(column.name + ".%"));
    }
    request.AddParam(CSF::CParam(rowStatus + ".%"));
    CSF::CParam touched;
    const CSF::CRet query = image.QueryVars(DB_AUTH_USER, request, touched);
    const bool touchesColumn =
        std::any_of(columns.begin(), columns.end(), [&](const Column_t& c) { return touched.KeyExists(c.name); });
    // When nothing relevant is touched the result is success, without looking at whether the query
    // itself succeeded.
    if (!touchesColumn && !touched.KeyExists(rowStatus)) {
        return CSF::CRet();
    }
    if (!query.IsSuccess()) {
        return CSF::CRet::Fail(QUERY_FAILED);
    }
    const CSF::CParam& table = query.Val();
    const std::vector<std::string> created = CreatedRows(table, touched, rowStatus);
    for (const auto& column : columns) {
        for (const auto& inst : TouchedInstances(touched, column.name, created)) {
            // A column absent from the result counts as empty for every instance.
            const CSF::CParam& values = table.KeyExists(column.name) ? table[column.name] : CSF::CParam();
            const std::string value = values.KeyExists(inst) ? values[inst].ToString("") : std::string();
            // Example: a transaction that creates a row and sets only its name reaches the source
            // URL column with that row from the created list, finds no value and refuses with the
            // URL message.
            if (value.empty()) {
                return CSF::CRet::Fail(column.emptyMessage);
            }
        }
    }
    return CSF::CRet();
}

} // namespace NdiSettingsCheck
