#pragma once
// A subscriber list called in subscription order. Subscribing and unsubscribing are safe
// while another thread fires the delegate: firing calls a snapshot with no lock held, skipping
// an entry removed meanwhile. Unsubscribe and Clear return only once no call of what they
// removed runs any more, so the subscriber may be destroyed right after; a subscriber that
// unsubscribes itself (or clears the list) from inside its own call does not wait for that
// call. Unsubscribing while holding a lock the subscriber's call takes would deadlock.
#include "xp/CFunctor.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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
        m_Entries.push_back(std::make_shared<Entry>(Entry{functor, {}}));
    }

    // Removes the first equal entry and waits for its running calls; false when none was
    // subscribed.
    bool Unsubscribe(const Functor& functor)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                               [&](const std::shared_ptr<Entry>& entry) { return entry->functor == functor; });
        if (it == m_Entries.end()) {
            return false;
        }
        const std::shared_ptr<Entry> entry = *it;
        m_Entries.erase(it);
        WaitIdle(lock, {entry});
        return true;
    }

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Entries.size();
    }

    // Removes every entry and waits for their running calls.
    void Clear()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        std::vector<std::shared_ptr<Entry>> removed;
        removed.swap(m_Entries);
        WaitIdle(lock, removed);
    }

    void Fire(Args... args) const
    {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            snapshot = m_Entries;
        }
        const auto self = std::this_thread::get_id();
        for (const auto& entry : snapshot) {
            // Marked running only while called, so an Unsubscribe waits for a call that runs,
            // never for one still to come; an entry removed meanwhile is not called any more.
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                if (std::find(m_Entries.begin(), m_Entries.end(), entry) == m_Entries.end()) {
                    continue;
                }
                entry->runners.push_back(self);
            }
            Release release{*this, *entry, self};
            entry->functor(args...);
        }
    }

    void operator()(Args... args) const { Fire(args...); }

private:
    struct Entry {
        Functor functor;
        std::vector<std::thread::id> runners; // one element per running call, under m_Lock
    };

    // Ends the mark of one running call, also when the call throws.
    struct Release {
        const CDelegate& owner;
        Entry& entry;
        std::thread::id runner;
        ~Release()
        {
            {
                std::lock_guard<std::mutex> lock(owner.m_Lock);
                auto it = std::find(entry.runners.begin(), entry.runners.end(), runner);
                if (it != entry.runners.end()) {
                    entry.runners.erase(it);
                }
            }
            owner.m_Done.notify_all();
        }
    };

    // Waits until every call of the entries runs on this thread only (a call that unsubscribes
    // itself cannot wait for its own end).
    void WaitIdle(std::unique_lock<std::mutex>& lock, const std::vector<std::shared_ptr<Entry>>& entries)
    {
        const auto self = std::this_thread::get_id();
        m_Done.wait(lock, [&] {
            return std::all_of(entries.begin(), entries.end(), [&](const std::shared_ptr<Entry>& entry) {
                return std::all_of(entry->runners.begin(), entry->runners.end(),
                                   [&](std::thread::id runner) { return runner == self; });
            });
        });
    }

    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Done;
    std::vector<std::shared_ptr<Entry>> m_Entries;
};

} // namespace XP
