/*
 * Only stores the name; locking lives in the inline members.
 */
#include "xp/CMutex.h"

namespace XP {

CMutex::CMutex(std::string name) : m_Name(std::move(name)) {}

} // namespace XP
