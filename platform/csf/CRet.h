#pragma once
// The result of a parameter-server call: success, a value, and for a failure a message (what
// a refused client is told) and a code.
#include "csf/CParam.h"

#include <string>

namespace CSF {

class CRet {
public:
    CRet() = default;
    explicit CRet(bool success) : m_Success(success) {}
    CRet(bool success, const CParam& value) : m_Success(success), m_Val(value) {}

    // A failed result. Returns a new object: write `ret = CRet::Fail(...)` to fail an existing one.
    [[nodiscard]] static CRet Fail(const std::string& message, const CParam& value = CParam(), int code = 0);

    bool IsSuccess() const { return m_Success; }
    bool Ok() const { return m_Success; }
    explicit operator bool() const { return m_Success; }

    const CParam& Val() const { return m_Val; }
    CParam& Val() { return m_Val; }
    // Shorthand for Val().IsNull().
    bool IsNull() const { return m_Val.IsNull(); }
    const std::string& Message() const { return m_Message; }
    int Code() const { return m_Code; }

    void SetSuccess(bool success) { m_Success = success; }
    void SetVal(const CParam& value) { m_Val = value; }
    void SetMessage(const std::string& message) { m_Message = message; }
    void SetCode(int code) { m_Code = code; }

private:
    bool m_Success = true;
    CParam m_Val;
    std::string m_Message;
    int m_Code = 0;
};

inline CRet CRet::Fail(const std::string& message, const CParam& value, int code)
{
    CRet ret(false, value);
    ret.m_Message = message;
    ret.m_Code = code;
    return ret;
}

} // namespace CSF
