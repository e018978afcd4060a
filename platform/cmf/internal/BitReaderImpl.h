#pragma once
// Internal to the media framework's stream parsers; the template part of BitReader.h.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Cmf::internal {

// Index of the byte after the next 00 00 01 at or after from; size when there is none.
inline size_t NextNalStart(const uint8_t* data, size_t size, size_t from)
{
    size_t pos = from < 2 ? 2 : from;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, 0x01, size - pos);
        if (hit == nullptr) {
            return size;
        }
        pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[pos - 1] == 0 && data[pos - 2] == 0) {
            return pos + 1;
        }
        ++pos;
    }
    return size;
}

template <typename Visit>
void ForEachNal(const uint8_t* data, size_t size, Visit&& visit)
{
    size_t start = NextNalStart(data, size, 0);
    while (start < size) {
        const size_t next = NextNalStart(data, size, start);
        size_t end = next < size ? next - 3 : size;
        while (end > start && data[end - 1] == 0) {
            --end;
        }
        if (end > start) {
            visit(data + start, end - start);
        }
        start = next;
    }
}

} // namespace Cmf::internal
