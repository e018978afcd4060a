/*
 * Appends an entry, first dropping the oldest once CAPACITY entries are held.
 */
#include "nmos/NmosJournal.h"

namespace Nmos {

void NmosJournal::Add(Entry_t entry)
{
    if (m_Entries.size() == CAPACITY) {
        m_Entries.pop_front();
    }
    m_Entries.push_back(std::move(entry));
}

} // namespace Nmos
