#pragma once
// The coded bytes of one presentation unit (a picture with its parameter sets and SEI),
// with presentation and decoding time stamps. The bytes are a shared slice, so copies are
// cheap and keep them alive.
#include "cmf/Pcr.h"
#include "xp/CSlice.h"

#include <cstddef>
#include <cstdint>

namespace Cmf {

class AccessUnit {
public:
    AccessUnit() = default;
    AccessUnit(const XP::CByteSlice& data, const Pcr& pts, const Pcr& dts) : m_Data(data), m_Pts(pts), m_Dts(dts) {}
    virtual ~AccessUnit() = default;
    AccessUnit(const AccessUnit&) = default;
    AccessUnit& operator=(const AccessUnit&) = default;

    const uint8_t* GetData() const { return m_Data.Data(); }
    size_t GetSize() const { return m_Data.Size(); }
    const XP::CByteSlice& GetSlice() const { return m_Data; }
    const Pcr& GetPts() const { return m_Pts; }
    const Pcr& GetDts() const { return m_Dts; }
    void SetPts(const Pcr& pts) { m_Pts = pts; }
    void SetDts(const Pcr& dts) { m_Dts = dts; }

private:
    XP::CByteSlice m_Data;
    Pcr m_Pts;
    Pcr m_Dts;
};

} // namespace Cmf
