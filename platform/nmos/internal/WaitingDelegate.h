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
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            snapshot = m_Entries;
            for (auto& entry : snapshot) {
                entry->runners.push_back(self);
            }
        }
        for (size_t i = 0; i < snapshot.size(); ++i) {
            bool current = false;
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                current = std::find(m_Entries.begin(), m_Entries.end(), snapshot[i]) != m_Entries.end();
            }
            // An entry removed while earlier ones ran is not called any more.
            if (current) {
                snapshot[i]->functor(args...);
            }
            Release(*snapshot[i], self);
        }
    }

private:
    struct Entry {
        Functor functor;
        std::vector<std::thread::id> runners; // one element per running (or pending) call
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
