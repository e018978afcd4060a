#pragma once
// One operation: a write of a value to a parameter at an instance. Its label is the
// parameter's name.
#include "csf/COid.h"
#include "csf/CParam.h"

#include <string>

namespace CSF {

class COp {
public:
    COp() = default;
    COp(const std::string& label, const COid& inst, const CParam& value) : m_Label(label), m_Inst(inst), m_Value(value) {}
    COp(const std::string& label, const COid& inst, const std::string& value) : m_Label(label), m_Inst(inst), m_Value(value) {}
    COp(const std::string& label, const COid& inst, const char* value) : m_Label(label), m_Inst(inst), m_Value(value) {}
    // From the keyed form {"label": ..., "inst": ..., "value": ...}.
    explicit COp(const CParam& param);
    virtual ~COp() = default;

    const std::string& Label() const { return m_Label; }
    const COid& Inst() const { return m_Inst; }
    const CParam& Value() const { return m_Value; }
    void SetValue(const CParam& value) { m_Value = value; }

    // The keyed form.
    CParam ToParam() const;
    operator CParam() const { return ToParam(); } // NOLINT: a COp wraps into a COpS as a CParam

private:
    std::string m_Label;
    COid m_Inst;
    CParam m_Value;
};

inline COp::COp(const CParam& param)
    : m_Label(param["label"].ToString()), m_Inst(param["inst"].ToString()), m_Value(param["value"])
{
}

inline CParam COp::ToParam() const
{
    CParam p(CParam::TYPE_OBJECT);
    p["label"] = CParam(m_Label);
    p["inst"] = CParam(m_Inst.OidStr());
    p["value"] = m_Value;
    return p;
}

} // namespace CSF
