#pragma once
// A row creation as a row handler sees it: the row-status operation (its instance is the
// new row) and the row data, the other columns written in the same transaction
// {column: value}.
#include "csf/COpS.h"

#include <string>

namespace CSF {

class CRowS : public COpS {
public:
    CRowS() = default;
    CRowS(const COp& rowStatusOp, const std::string& list, const COid& listInst, const CParam& rowData)
        : COpS(rowStatusOp), m_List(list), m_ListInst(listInst), m_RowData(rowData)
    {
    }

    const std::string& ListName() const { return m_List; }
    const COid& ListInst() const { return m_ListInst; }
    const COid& RowInst() const { return Inst(); }
    const CParam& RowData() const { return m_RowData; }
    CParam& RowData() { return m_RowData; }

private:
    std::string m_List;
    COid m_ListInst;
    CParam m_RowData;
};

} // namespace CSF
