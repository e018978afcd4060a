#pragma once
// A run of stream bytes as a source delivered it (a ring block, a codec section), with its
// time stamp. A fragment either shares an owning byte slice or only views memory that the
// producer keeps alive for the duration of the call that hands it on; a receiver that keeps
// bytes beyond that call copies them.
#include "cmf/Pcr.h"
#include "xp/CSlice.h"

#include <cstddef>
#include <cstdint>

namespace Cmf {

class Fragment {
public:
    // No bytes, no time.
    Fragment() = default;
    // Shares the slice's buffer.
    Fragment(const XP::CByteSlice& data, const Pcr& pts, uint32_t flags = 0)
        : m_Slice(data), m_Data(data.Data()), m_Size(data.Size()), m_Pts(pts), m_Flags(flags)
    {
    }
    // A view of size bytes at data, owned by the producer.
    Fragment(const uint8_t* data, size_t size, const Pcr& pts, uint32_t flags = 0)
        : m_Data(size ? data : nullptr), m_Size(data ? size : 0), m_Pts(pts), m_Flags(flags)
    {
    }

    const uint8_t* GetData() const { return m_Data; }
    size_t GetSize() const { return m_Size; }
    const Pcr& GetPts() const { return m_Pts; }
    uint32_t GetFlags() const { return m_Flags; }
    // True when the fragment shares an owning slice rather than viewing foreign memory.
    bool OwnsData() const { return m_Slice.HasBuffer(); }

private:
    XP::CByteSlice m_Slice;
    const uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
    Pcr m_Pts;
    uint32_t m_Flags = 0;
};

} // namespace Cmf
