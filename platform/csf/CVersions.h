#pragma once
// Version records the server shows its clients (the "versions" request).
#include "csf/CParam.h"
#include "csf/CRet.h"

#include <mutex>
#include <string>
#include <vector>

namespace CSF {

class CVersions {
public:
    struct Version_t {
        std::string name;
        std::string displayName;
        std::string version;
        std::string extra;
    };

    // A record with the same name is replaced.
    CRet AddVersion(const std::string& name, const std::string& displayName, const std::string& version,
                    const std::string& extra);
    std::vector<Version_t> GetAll() const;
    // [{"name", "displayName", "version", "extra"}, ...]
    CParam ToParam() const;

private:
    mutable std::mutex m_Lock;
    std::vector<Version_t> m_Versions;
};

} // namespace CSF
