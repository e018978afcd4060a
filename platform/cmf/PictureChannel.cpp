/*
 * Builds picture planes that either share a byte slice, kept alive by storing a copy of the slice
 * as the keeper, or view foreign memory.
 */
#include "cmf/PictureChannel.h"

#include <cstring>
#include <utility>

namespace Cmf {

PictureChannel::PictureChannel(const XP::CByteSlice& slice, size_t lineSize)
{
    // A slice without a buffer gives an empty channel that still keeps its line size.
    if (!slice.HasBuffer()) {
        m_LineSize = lineSize;
        return;
    }
    auto kept = std::make_shared<XP::CByteSlice>(slice);
    m_Data = kept->Data();
    m_Size = kept->Size();
    m_LineSize = lineSize;
    m_Keeper = std::move(kept);
}

// Null data forces the size to 0, so Size and IsEmpty agree.
PictureChannel::PictureChannel(uint8_t* data, size_t size, size_t lineSize, std::shared_ptr<void> keeper)
    : m_Keeper(std::move(keeper)), m_Data(data), m_Size(data ? size : 0), m_LineSize(lineSize)
{
}

PictureChannel PictureChannel::Allocate(size_t size, size_t lineSize)
{
    return PictureChannel(XP::CByteSlice(size), lineSize);
}

PictureChannel PictureChannel::Copy() const
{
    if (IsEmpty()) {
        PictureChannel empty;
        empty.m_LineSize = m_LineSize;
        return empty;
    }
    return PictureChannel(XP::CByteSlice(m_Data, m_Size), m_LineSize);
}

} // namespace Cmf
