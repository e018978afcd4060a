#pragma once
// One plane of a picture: a run of bytes with its line size. The bytes are either the
// picture's own (a byte slice it shares) or a view of memory owned elsewhere, such as a
// mapped capture buffer or a codec buffer; the optional keeper holds that memory alive for
// as long as any copy of the channel exists.
#include "xp/CSlice.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Cmf {

class PictureChannel {
public:
    // No bytes.
    PictureChannel() = default;
    // Shares the slice's buffer.
    PictureChannel(const XP::CByteSlice& slice, size_t lineSize);
    // A view of size bytes at data. Without a keeper the caller guarantees the memory
    // outlives every copy of the channel.
    PictureChannel(uint8_t* data, size_t size, size_t lineSize, std::shared_ptr<void> keeper = {});

    // Zeroed bytes of its own.
    static PictureChannel Allocate(size_t size, size_t lineSize);
    // A channel with its own copy of these bytes (the copy of an empty channel is empty).
    PictureChannel Copy() const;

    uint8_t* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }
    size_t LineSize() const { return m_LineSize; }
    bool IsEmpty() const { return m_Data == nullptr || m_Size == 0; }

private:
    std::shared_ptr<void> m_Keeper;
    uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
    size_t m_LineSize = 0;
};

} // namespace Cmf
