#pragma once
// The server side of one operation as a handler sees it: the operation plus its progress.
// A handler confirms what it did with MarkRecorded (the row or value was entered) and
// MarkExecuted (it acted on it).
#include "csf/COp.h"

#include <string>

namespace CSF {

class COpS : public COp {
public:
    COpS() = default;
    explicit COpS(const COp& op) : COp(op) {}
    explicit COpS(const CParam& op) : COp(op) {}
    COpS(const std::string& label, const COid& inst, const CParam& value) : COp(label, inst, value) {}

    const COp& Op() const { return *this; }

    void MarkExecuted(bool executed = true) { m_Executed = executed; }
    void MarkRecorded(bool recorded = true) { m_Recorded = recorded; }
    bool IsExecuted() const { return m_Executed; }
    bool IsRecorded() const { return m_Recorded; }

private:
    bool m_Executed = false;
    bool m_Recorded = false;
};

} // namespace CSF
