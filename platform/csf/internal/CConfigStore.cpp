/*
 * Loads and saves the per-group value files in a save directory and a protected directory. ReadAll
 * lists names that pass IsStoreName, parses each one and sets aside any that fail IsValidContent.
 * WriteTogether writes synced temporaries, then a commit record when more than one file changes,
 * then renames them into place. Recover replays a complete record or drops what a crash left, and
 * every path goes through XP::DeviceRoot::Resolve.
 */
#include "csf/internal/CConfigStore.h"
#include "csf/internal/SyncedFile.h"

#include "csf/COid.h"
#include "xp/CDirectory.h"
#include "xp/CFs.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CSF::internal {

namespace {

// ".commit" has an empty group part, so IsStoreName rejects it: StoreFiles never lists the record
// and RemoveAll never deletes it.
constexpr const char* COMMIT_RECORD = ".commit";
// "IpmxOutput.1.tmp" fails IsStoreName because "tmp" is not digits, so ReadAll never loads a
// temporary.
constexpr const char* TEMP_SUFFIX = ".tmp";
// Protected files hold the secrets (write-only parameters): readable by the server's user only.
constexpr mode_t PROTECTED_MODE = 0600;
// Set-aside copies of one file kept before the oldest name is reused.
constexpr int MAX_SET_ASIDE = 1000;

log4cpp::Category& Log()
{
    return log4cpp::Category::getInstance("csf.configstore");
}

std::string WithSlash(const std::string& dir)
{
    // The slash lets PathOf append a file name by plain concatenation: "/cfg" becomes "/cfg/",
    // "/cfg/" stays as it is, and an empty directory stays empty.
    return (!dir.empty() && dir.back() != '/') ? dir + "/" : dir;
}

bool IsText(const CParam& p)
{
    // Values and row instances must be strings; a number or bool anywhere in "vars" or "rows"
    // makes the whole file invalid.
    return p.IsString();
}

} // namespace

CConfigStore::CConfigStore(const std::string& saveDir, const std::string& protectedDir)
    : m_SaveDir(WithSlash(saveDir)), m_ProtectedDir(WithSlash(protectedDir))
{
}

bool CConfigStore::IsStoreName(const std::string& file)
{
    // For "IpmxOutput.1" the group part is "IpmxOutput" and the tail ".1" is checked by the loop
    // below; with no dot the whole name is the group.
    const auto dot = file.find('.');
    const std::string group = file.substr(0, dot);
    if (group.empty()) {
        return false;
    }
    for (unsigned char c : group) {
        if (!std::isalnum(c) && c != '_') {
            return false;
        }
    }
    if (dot == std::string::npos) {
        return true;
    }
    // digit records whether the current dotted segment has a digit yet. A dot that ends an empty
    // segment fails, and so does a trailing dot: "a.1.2" passes, while "a..1", "a.1." and "a."
    // fail.
    bool digit = false;
    for (size_t i = dot; i < file.size(); ++i) {
        const char c = file[i];
        if (c == '.') {
            if (i != dot && !digit) {
                return false;
            }
            digit = false;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else {
            return false;
        }
    }
    return digit;
}

bool CConfigStore::IsValidContent(const CParam& content)
{
    // The top level and "vars" must be objects; each member of "vars" is one variable name mapping
    // instance keys to text.
    if (!content.IsObject() || !content["vars"].IsObject()) {
        return false;
    }
    const CParam& version = content["version"];
    // "version" may be absent or a number; any other type rejects the file.
    if (!version.IsNull() && !version.IsNumber()) {
        return false;
    }
    const CParam& vars = content["vars"];
    for (size_t i = 0; i < vars.Length(); ++i) {
        const CParam& insts = vars[i];
        if (vars.GetKey(i).empty() || !insts.IsObject()) {
            return false;
        }
        for (size_t j = 0; j < insts.Length(); ++j) {
            // Each instance key must parse as a valid, non-empty COid.
            const CSF::COid inst(insts.GetKey(j));
            if (!inst.IsValid() || inst.IsEmpty() || !IsText(insts[j])) {
                return false;
            }
        }
    }
    const CParam& rows = content["rows"];
    if (!rows.IsNull() && !rows.IsArray()) {
        return false;
    }
    for (size_t i = 0; i < rows.Length(); ++i) {
        // Each row entry is converted first, but non-text entries are still rejected by the IsText
        // test in the condition.
        const CSF::COid row(rows[i].ToString());
        if (!IsText(rows[i]) || !row.IsValid() || row.IsEmpty()) {
            return false;
        }
    }
    return true;
}

std::string CConfigStore::DirOf(bool prot) const
{
    return XP::DeviceRoot::Resolve(prot ? m_ProtectedDir : m_SaveDir);
}

std::string CConfigStore::PathOf(const std::string& file, bool prot) const
{
    return XP::DeviceRoot::Resolve((prot ? m_ProtectedDir : m_SaveDir) + file);
}

std::vector<std::string> CConfigStore::StoreFiles(const std::string& dir)
{
    std::vector<std::string> names;
    XP::CDirectory directory;
    // A directory that cannot be opened, for example one not yet created, yields no names, so a
    // first start reads nothing.
    if (!directory.Open(dir)) {
        return names;
    }
    // An empty name ends the listing. Filtering through IsStoreName drops ".", "..", temporaries,
    // set-aside copies and the commit record.
    for (std::string name = directory.GetNextFile(); !name.empty(); name = directory.GetNextFile()) {
        if (IsStoreName(name)) {
            names.push_back(name);
        }
    }
    return names;
}

// Moves a bad file out of the way under a name no earlier set-aside copy has.
void CConfigStore::SetAside(const std::string& path) const
{
    // RENAME_NOREPLACE fails with EEXIST rather than overwrite, so earlier copies survive. The
    // names tried are "<path>.corrupt", then ".corrupt.1" through ".corrupt.999", 1000 attempts in
    // all. Any other error stops the search; the file then stays where it is and is skipped again
    // on the next read.
    std::string aside = path + ".corrupt";
    for (int i = 1; i <= MAX_SET_ASIDE; ++i) {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            Log().error("%s()%d: saved file %s is corrupt; set aside as %s, defaults used", __func__, __LINE__,
                        path.c_str(), aside.c_str());
            return;
        }
        if (errno != EEXIST) {
            break;
        }
        aside = path + ".corrupt." + std::to_string(i);
    }
    Log().error("%s()%d: cannot rename %s: %s", __func__, __LINE__, path.c_str(), std::strerror(errno));
}

std::vector<std::pair<std::string, CParam>> CConfigStore::ReadAll(bool prot) const
{
    std::vector<std::pair<std::string, CParam>> files;
    const std::string dir = DirOf(prot);
    for (const auto& name : StoreFiles(dir)) {
        CParam content;
        // A file that does not parse or has the wrong shape is moved out and left out of the
        // result; each returned pair holds the bare file name and its parsed content.
        if (!content.DeserializeFile(dir + name) || !IsValidContent(content)) {
            SetAside(dir + name);
            continue;
        }
        files.emplace_back(name, content);
    }
    return files;
}

bool CConfigStore::WriteTemp(const FileWrite_t& write) const
{
    // The directory is created first. The content plus a newline goes to "<path>.tmp", with mode
    // 0600 for protected files and 0644 otherwise.
    return XP::CFs::MkDir(DirOf(write.prot), 0755) &&
           WriteSynced(PathOf(write.file, write.prot) + TEMP_SUFFIX, write.content.Serialize(true) + "\n",
                       write.prot ? PROTECTED_MODE : 0644, write.prot);
}

// Puts one file in place: its temporary renamed over it, or the file deleted.
bool CConfigStore::Apply(const std::string& file, bool prot, bool remove) const
{
    // A missing file counts as deleted, so replaying a deletion from the commit record also
    // succeeds.
    const std::string path = PathOf(file, prot);
    if (remove) {
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    const std::string temp = path + TEMP_SUFFIX;
    // rename replaces the old file in one step, so a reader sees either the old content or the
    // new, never a mix.
    if (::rename(temp.c_str(), path.c_str()) == 0) {
        return true;
    }
    // Carried out already (a replay after the rename): nothing left to do.
    return errno == ENOENT && ::access(path.c_str(), F_OK) == 0;
}

bool CConfigStore::WriteTogether(const std::vector<FileWrite_t>& writes) const
{
    // real holds the writes that change the disk; deleting a file that is already absent is left
    // out of both the temporaries and the record.
    std::vector<const FileWrite_t*> real;
    for (const auto& w : writes) {
        // One bad name refuses the whole batch before anything is written.
        if (!IsStoreName(w.file)) {
            return false;
        }
        // Deleting a file that is not there changes nothing on disk.
        if (!w.remove || ::access(PathOf(w.file, w.prot).c_str(), F_OK) == 0) {
            real.push_back(&w);
        }
    }
    for (const auto* w : real) {
        // Every temporary is written before any rename, so a failure here leaves all old files
        // intact; the stray temporaries are removed by Recover.
        if (!w->remove && !WriteTemp(*w)) {
            return false;
        }
    }
    // The record lists each file with its directory and whether it is deleted, which is all
    // Recover needs to repeat Apply.
    CParam record(CParam::TYPE_ARRAY);
    for (const auto* w : real) {
        CParam entry(CParam::TYPE_OBJECT);
        entry["file"] = CParam(w->file);
        entry["prot"] = CParam::FromBool(w->prot);
        entry["remove"] = CParam::FromBool(w->remove);
        record.AddParam(entry);
    }
    // One file is replaced atomically by its rename; several need the record between them.
    const std::string recordPath = DirOf(false) + COMMIT_RECORD;
    // Example: a batch writing only "Ipmx.1" skips the record, because its rename alone is atomic;
    // a batch writing "Ipmx.1" and deleting "Ipmx.2" writes the record first.
    const bool together = real.size() > 1;
    if (together) {
        const std::string temp = recordPath + TEMP_SUFFIX;
        // The record goes to a temporary and is renamed, so it is either whole or absent. SyncDir
        // then makes it durable before any file is renamed; if any step fails, nothing has been
        // renamed yet.
        if (!XP::CFs::MkDir(DirOf(false), 0755) || !WriteSynced(temp, record.Serialize() + "\n") ||
            ::rename(temp.c_str(), recordPath.c_str()) != 0) {
            return false;
        }
        SyncDir(DirOf(false));
    }
    bool ok = true;
    // Indexed by prot (false is 0, true is 1), so each directory touched is synced exactly once.
    bool touched[2] = {false, false};
    for (const auto* w : real) {
        // Apply is called before "&& ok", so every write is still attempted after one fails.
        ok = Apply(w->file, w->prot, w->remove) && ok;
        touched[w->prot] = true;
    }
    for (bool prot : {false, true}) {
        if (touched[prot]) {
            SyncDir(DirOf(prot));
        }
    }
    // The record is removed only after both directories are synced; a crash before that makes
    // Recover repeat every rename, which Apply tolerates.
    if (together) {
        ::unlink(recordPath.c_str());
        SyncDir(DirOf(false));
    }
    return ok;
}

void CConfigStore::Recover() const
{
    const std::string recordPath = DirOf(false) + COMMIT_RECORD;
    CParam record;
    // A record that exists but does not parse as an array is removed without replaying anything,
    // so the temporaries it named are dropped below and the old files stand.
    if (::access(recordPath.c_str(), F_OK) == 0) {
        // The record is renamed into place whole, so one that parses is complete.
        if (record.DeserializeFile(recordPath) && record.IsArray()) {
            for (size_t i = 0; i < record.Length(); ++i) {
                const CParam& entry = record[i];
                const std::string file = entry["file"].ToString();
                // Entries whose name fails IsStoreName are skipped rather than let the record
                // touch other paths.
                if (IsStoreName(file)) {
                    (void)Apply(file, entry["prot"].ToBool(false), entry["remove"].ToBool(false));
                }
            }
            Log().warn("%s()%d: finished a save interrupted by a restart", __func__, __LINE__);
        }
        // Both directories are synced before the record is unlinked, so the replayed renames are
        // durable before the record is gone.
        SyncDir(DirOf(false));
        SyncDir(DirOf(true));
        ::unlink(recordPath.c_str());
    }
    ::unlink((recordPath + TEMP_SUFFIX).c_str());
    // Any temporary still present belongs to a write that never committed; removing it leaves the
    // old file in force.
    RemoveTemporaries(false);
    RemoveTemporaries(true);
}

// Temporaries whose write never reached its commit.
void CConfigStore::RemoveTemporaries(bool prot) const
{
    const std::string dir = DirOf(prot);
    XP::CDirectory directory;
    if (!directory.Open(dir)) {
        return;
    }
    const std::string suffix = TEMP_SUFFIX;
    std::vector<std::string> stale;
    for (std::string name = directory.GetNextFile(); !name.empty(); name = directory.GetNextFile()) {
        // Only "<store name>.tmp" matches; ".commit.tmp" fails IsStoreName, which is why Recover
        // unlinks it separately.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            IsStoreName(name.substr(0, name.size() - suffix.size()))) {
            stale.push_back(name);
        }
    }
    for (const auto& name : stale) {
        ::unlink((dir + name).c_str());
    }
}

bool CConfigStore::RemoveAll(bool prot) const
{
    const std::string dir = DirOf(prot);
    const std::vector<std::string> names = StoreFiles(dir);
    bool ok = true;
    for (const auto& name : names) {
        // Each file is attempted even after a failure, and a file already gone counts as removed;
        // set-aside copies and temporaries are not store names and stay.
        ok = (::unlink((dir + name).c_str()) == 0 || errno == ENOENT) && ok;
    }
    SyncDir(dir);
    return ok;
}

} // namespace CSF::internal
