#pragma once
// The files of saved values: one per group and instance ("IpmxOutput.1") in the save
// directory, and its protected part under the same name in the protected directory. Writes
// go to a temporary file that is synced and renamed over the old one (then the directory is
// synced), so a crash leaves the old or the new file. A file that cannot be parsed is renamed
// to "<name>.corrupt" and skipped.
#include "csf/CParam.h"

#include <string>
#include <utility>
#include <vector>

namespace CSF::internal {

class CConfigStore {
public:
    // Device paths of the two directories.
    CConfigStore(const std::string& saveDir, const std::string& protectedDir);

    std::vector<std::pair<std::string, CParam>> ReadAll(bool prot) const;
    // remove: delete the file instead (nothing left to save).
    bool Write(const std::string& file, bool prot, const CParam& content, bool remove) const;
    bool RemoveAll(bool prot) const;
    // A plain name as the store writes it: letters, digits, '_' and dotted digits.
    static bool IsStoreName(const std::string& file);
    // Names of the store's files in a directory (none when it does not open).
    static std::vector<std::string> StoreFiles(const std::string& dir);
    std::string PathOf(const std::string& file, bool prot) const;

private:
    std::string m_SaveDir;
    std::string m_ProtectedDir;
};

} // namespace CSF::internal
