#pragma once
#include <cstddef>
#include <memory>

namespace XP {

// A reference-counted array.
template <typename T>
class CPtrRef {
public:
    CPtrRef() = default;
    explicit CPtrRef(size_t count) : m_Data(count ? new T[count]() : nullptr, std::default_delete<T[]>()), m_Count(count) {}
    T* Get() const { return m_Data.get(); }
    size_t Count() const { return m_Count; }
    long UseCount() const { return m_Data.use_count(); }
    bool IsValid() const { return static_cast<bool>(m_Data); }
    T& operator[](size_t i) const { return m_Data.get()[i]; }

private:
    std::shared_ptr<T> m_Data;
    size_t m_Count = 0;
};

} // namespace XP
