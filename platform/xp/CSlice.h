#pragma once
// A view of a buffer that shares its owner: copies of a slice and its sub-slices keep the
// buffer alive. A default slice has no buffer.
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace XP {

template <typename T>
class CSlice {
public:
    CSlice() = default;
    // A new zeroed buffer of the given length.
    explicit CSlice(size_t length)
        : m_Owner(std::make_shared<std::vector<T>>(length)), m_Offset(0), m_Length(length)
    {
    }
    // A new buffer holding a copy of the data.
    CSlice(const T* data, size_t length) : CSlice(length)
    {
        if (length) {
            std::memcpy(Data(), data, length * sizeof(T));
        }
    }
    explicit CSlice(std::vector<T> data)
        : m_Owner(std::make_shared<std::vector<T>>(std::move(data))), m_Offset(0), m_Length(m_Owner->size())
    {
    }

    bool HasBuffer() const { return static_cast<bool>(m_Owner); }
    bool IsNull() const { return !m_Owner; }
    T* Data() { return m_Owner ? m_Owner->data() + m_Offset : nullptr; }
    const T* Data() const { return m_Owner ? m_Owner->data() + m_Offset : nullptr; }
    size_t Size() const { return m_Length; }
    size_t GetLength() const { return m_Length; }
    bool Empty() const { return m_Length == 0; }
    // Shortens (or regrows up to the owner's end) the view.
    bool SetLength(size_t length)
    {
        if (!m_Owner || m_Offset + length > m_Owner->size()) {
            return false;
        }
        m_Length = length;
        return true;
    }

    T& operator[](size_t i) { return Data()[i]; }
    const T& operator[](size_t i) const { return Data()[i]; }
    T* begin() { return Data(); }
    T* end() { return Data() + m_Length; }
    const T* begin() const { return Data(); }
    const T* end() const { return Data() + m_Length; }

    // A view into this one sharing the same buffer; empty slice when out of range.
    CSlice SubSlice(size_t offset, size_t length) const
    {
        if (!m_Owner || offset > m_Length || length > m_Length - offset) {
            return CSlice();
        }
        CSlice s;
        s.m_Owner = m_Owner;
        s.m_Offset = m_Offset + offset;
        s.m_Length = length;
        return s;
    }
    std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }

private:
    std::shared_ptr<std::vector<T>> m_Owner;
    size_t m_Offset = 0;
    size_t m_Length = 0;
};

using CByteSlice = CSlice<unsigned char>;

} // namespace XP
