/*
 * Walks the engine's group descriptions and returns true at the first whose "name" equals the
 * given name, false when none does.
 */
#include "support/HasGroup.h"

#include "csf/CServerDataEngine.h"

namespace TestSupport {

bool HasGroup(CSF::CServerDataEngine& engine, const std::string& name)
{
    const CSF::CParam groups = engine.DescribeGroups();
    for (size_t i = 0; i < groups.Length(); ++i) {
        if (groups[i]["name"].ToString("") == name) {
            return true;
        }
    }
    return false;
}

} // namespace TestSupport
