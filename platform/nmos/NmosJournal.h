#pragma once
// The last calls made to the node library, oldest first, for diagnosis and for tests: which
// operation, which action (add, remove, update or empty), which resource and which flags.
// Keeps the newest 4096. Not thread-safe: NmosConfigurator calls it under its lock.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Nmos {

class NmosJournal {
public:
    static constexpr size_t CAPACITY = 4096;
    enum Flag_e : uint32_t { FLAG_TAGS_ONLY = 1, FLAG_STREAM_MODE = 2, FLAG_REFUSED = 4 };

    struct Entry_t {
        std::string operation;
        std::string action;
        std::string id;
        uint32_t flags = 0;
    };

    void Add(Entry_t entry);
    std::vector<Entry_t> Snapshot() const { return {m_Entries.begin(), m_Entries.end()}; }

private:
    std::deque<Entry_t> m_Entries;
};

} // namespace Nmos
