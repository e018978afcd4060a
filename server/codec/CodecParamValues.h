#pragma once
// How the H.264/H.265 services read their stored parameters: switches are on only at 1, numbers
// fall back to 0 when absent, and a field is written only when its value changes (the caller
// learns whether anything changed, to restart only then).
#include "csf/CParam.h"

#include <cstdint>
#include <utility>

namespace CodecParamValues {

template <typename T>
bool Set(T& field, T value)
{
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

inline bool Switch(const CSF::CParam& v)
{
    return v.ToInt32(0) == 1;
}

inline uint32_t Unsigned(const CSF::CParam& v)
{
    return v.ToUInt32(0);
}

inline int32_t Signed(const CSF::CParam& v)
{
    return v.ToInt32(0);
}

} // namespace CodecParamValues
