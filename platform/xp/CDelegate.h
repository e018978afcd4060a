#pragma once
// A subscriber list called in subscription order. Subscribing and unsubscribing are safe
// while another thread fires the delegate: firing calls a snapshot taken under the lock, so
// no subscriber is called with the lock held.
#include "xp/CFunctor.h"

#include <mutex>
#include <vector>

namespace XP {

template <typename Sig>
class CDelegate;

template <typename R, typename... Args>
class CDelegate<R(Args...)> {
public:
    using Functor = CFunctor<R(Args...)>;

    void Subscribe(const Functor& functor)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Subscribers.push_back(functor);
    }

    // Removes the first equal entry; false when none was subscribed.
    bool Unsubscribe(const Functor& functor)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (auto it = m_Subscribers.begin(); it != m_Subscribers.end(); ++it) {
            if (*it == functor) {
                m_Subscribers.erase(it);
                return true;
            }
        }
        return false;
    }

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Subscribers.size();
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Subscribers.clear();
    }

    void Fire(Args... args) const
    {
        std::vector<Functor> snapshot;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            snapshot = m_Subscribers;
        }
        for (const auto& subscriber : snapshot) {
            subscriber(args...);
        }
    }

    void operator()(Args... args) const { Fire(args...); }

private:
    mutable std::mutex m_Lock;
    std::vector<Functor> m_Subscribers;
};

} // namespace XP
