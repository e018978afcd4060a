#pragma once
// A callback bound to an object and a member function, or to a free function. Two functors
// are equal when they call the same function on the same object, which is what lets a
// subscriber unsubscribe with a freshly made functor. A functor made from any other callable
// (a lambda) is equal only to its own copies.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <typeinfo>
#include <utility>

namespace XP {

namespace Detail {
// One counter for every functor type, so functors made from callables never share an id.
inline uint64_t NextFunctorId()
{
    static std::atomic<uint64_t> s_NextId{1};
    return s_NextId++;
}
} // namespace Detail

template <typename Sig>
class CFunctor;

template <typename R, typename... Args>
class CFunctor<R(Args...)> {
public:
    CFunctor() = default;

    template <typename T>
    CFunctor(T* object, R (T::*member)(Args...))
        : m_Call([object, member](Args... args) -> R { return (object->*member)(std::forward<Args>(args)...); }),
          m_Object(object)
    {
        SetKey(member);
    }

    template <typename T>
    CFunctor(const T* object, R (T::*member)(Args...) const)
        : m_Call([object, member](Args... args) -> R { return (object->*member)(std::forward<Args>(args)...); }),
          m_Object(object)
    {
        SetKey(member);
    }

    CFunctor(R (*function)(Args...)) : m_Call(function), m_Object(nullptr)
    {
        SetKey(function);
    }

    template <typename F>
    static CFunctor FromCallable(F callable)
    {
        CFunctor f;
        f.m_Call = std::function<R(Args...)>(std::move(callable));
        f.m_Id = Detail::NextFunctorId();
        return f;
    }

    R operator()(Args... args) const { return m_Call(std::forward<Args>(args)...); }
    bool IsValid() const { return static_cast<bool>(m_Call); }
    explicit operator bool() const { return IsValid(); }

    bool operator==(const CFunctor& other) const
    {
        if (!IsValid() || !other.IsValid()) {
            return !IsValid() && !other.IsValid();
        }
        if (m_Id != 0 || other.m_Id != 0) {
            return m_Id == other.m_Id;
        }
        return m_Object == other.m_Object && m_KeyType && other.m_KeyType && *m_KeyType == *other.m_KeyType &&
               m_KeyLen == other.m_KeyLen && std::memcmp(m_Key.data(), other.m_Key.data(), m_KeyLen) == 0;
    }
    bool operator!=(const CFunctor& other) const { return !(*this == other); }

private:
    template <typename P>
    void SetKey(P pointer)
    {
        static_assert(sizeof(P) <= sizeof(m_Key), "function pointer too large");
        std::memcpy(m_Key.data(), &pointer, sizeof(P));
        m_KeyLen = sizeof(P);
        m_KeyType = &typeid(P);
    }

    std::function<R(Args...)> m_Call;
    const void* m_Object = nullptr;
    std::array<unsigned char, 32> m_Key{};
    size_t m_KeyLen = 0;
    const std::type_info* m_KeyType = nullptr;
    uint64_t m_Id = 0;
};

template <typename T, typename R, typename... Args>
CFunctor<R(Args...)> MakeFunctor(T* object, R (T::*member)(Args...))
{
    return CFunctor<R(Args...)>(object, member);
}

} // namespace XP
