#pragma once
// The files of saved values: one per group and instance ("IpmxOutput.1") in the save
// directory, and its protected part under the same name in the protected directory.
//
// Writes land together: every new file goes to "<name>.tmp" and is synced; when more than one
// file changes, a commit record (".commit" in the save directory) naming them is synced next,
// then the temporaries are renamed over the old files and the record is removed. A power cut
// therefore leaves every file of a write old or every file new: at load a complete commit
// record is carried out again, an incomplete one (and any temporary without a record) is
// dropped. A file that cannot be parsed or does not have the store's shape is set aside as
// "<name>.corrupt" ("<name>.corrupt.1", ... when that exists) and skipped.
#include "csf/CParam.h"

#include <string>
#include <utility>
#include <vector>

namespace CSF::internal {

class CConfigStore {
public:
    struct FileWrite_t {
        std::string file;
        bool prot = false;
        CParam content;
        // Delete the file instead (nothing left to save).
        bool remove = false;
    };

    // Device paths of the two directories.
    CConfigStore(const std::string& saveDir, const std::string& protectedDir);

    std::vector<std::pair<std::string, CParam>> ReadAll(bool prot) const;
    // All the writes or none of them survive a crash. False when one could not be made (the
    // files already renamed stay).
    bool WriteTogether(const std::vector<FileWrite_t>& writes) const;
    // Finishes or drops a write a crash interrupted, and removes stale temporaries.
    void Recover() const;
    bool RemoveAll(bool prot) const;
    // A plain name as the store writes it: letters, digits, '_' and dotted digits.
    static bool IsStoreName(const std::string& file);
    // The shape the store writes: {"version": n, "vars": {name: {inst: text}}, "rows": [inst]}.
    static bool IsValidContent(const CParam& content);
    // Names of the store's files in a directory (none when it does not open).
    static std::vector<std::string> StoreFiles(const std::string& dir);
    std::string PathOf(const std::string& file, bool prot) const;

private:
    std::string DirOf(bool prot) const;
    bool WriteTemp(const FileWrite_t& write) const;
    bool Apply(const std::string& file, bool prot, bool remove) const;
    void SetAside(const std::string& path) const;
    void RemoveTemporaries(bool prot) const;

    std::string m_SaveDir;
    std::string m_ProtectedDir;
};

} // namespace CSF::internal
