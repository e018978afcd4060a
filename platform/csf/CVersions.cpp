/*
 * Keeps a list of named version records behind one mutex: AddVersion inserts a record or replaces
 * it by name, GetAll copies the list under the lock, and ToParam builds the client array from that
 * copy.
 */
#include "csf/CVersions.h"

namespace CSF {

CRet CVersions::AddVersion(const std::string& name, const std::string& displayName, const std::string& version,
                           const std::string& extra)
{
    if (name.empty()) {
        return CRet::Fail("A version record needs a name");
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // A name already present is overwritten where it stands, so a record keeps the position of its
    // first insertion.
    for (auto& v : m_Versions) {
        if (v.name == name) {
            v = Version_t{name, displayName, version, extra};
            return CRet();
        }
    }
    m_Versions.push_back(Version_t{name, displayName, version, extra});
    return CRet();
}

std::vector<CVersions::Version_t> CVersions::GetAll() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Versions;
}

CParam CVersions::ToParam() const
{
    CParam list(CParam::TYPE_ARRAY);
    // The loop runs over the copy GetAll returns, so the lock is already released while the array
    // is built.
    for (const auto& v : GetAll()) {
        CParam r(CParam::TYPE_OBJECT);
        r["name"] = CParam(v.name);
        r["displayName"] = CParam(v.displayName);
        r["version"] = CParam(v.version);
        r["extra"] = CParam(v.extra);
        list.AddParam(r);
    }
    return list;
}

} // namespace CSF
