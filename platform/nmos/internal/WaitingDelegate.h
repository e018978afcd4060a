#pragma once
// Internal to platform/nmos. A subscriber list whose Unsubscribe returns only once no call of
// that subscriber runs any more, so that its owner may be destroyed right after. Firing calls
// a snapshot with no lock held. A subscriber that unsubscribes itself from inside its own call
// does not wait for that call.
#include "xp/CFunctor.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Nmos::internal {

template <typename... Args>
class WaitingDelegate {
public:
    using Functor = XP::CFunctor<void(const Args&...)>;

    void Subscribe(const Functor& functor)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Entries.push_back(std::make_shared<Entry>(Entry{functor, {}}));
    }

    // Removes the first equal entry and waits for its running calls; false when none matched.
    bool Unsubscribe(const Functor& functor)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                               [&](const std::shared_ptr<Entry>& e) { return e->functor == functor; });
        if (it == m_Entries.end()) {
            return false;
        }
        std::shared_ptr<Entry> entry = *it;
        m_Entries.erase(it);
        const auto self = std::this_thread::get_id();
        m_Done.wait(lock, [&] {
            return std::all_of(entry->runners.begin(), entry->runners.end(),
                               [&](std::thread::id runner) { return runner == self; });
        });
        return true;
    }

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Entries.size();
    }

    void Fire(const Args&... args)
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
            entry->functor(args...);
            Release(*entry, self);
        }
    }

private:
    struct Entry {
        Functor functor;
        std::vector<std::thread::id> runners; // one element per running call
    };

    void Release(Entry& entry, std::thread::id self)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            auto it = std::find(entry.runners.begin(), entry.runners.end(), self);
            if (it != entry.runners.end()) {
                entry.runners.erase(it);
            }
        }
        m_Done.notify_all();
    }

    mutable std::mutex m_Lock;
    std::condition_variable m_Done;
    std::vector<std::shared_ptr<Entry>> m_Entries;
};

} // namespace Nmos::internal
