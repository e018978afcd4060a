// The engine's persistence: loading the saved files, building a group's file from the values,
// and writing a set of files together.
#include "csf/CServerDataEngine.h"

#include "csf/internal/CServerDataEngineImpl.h"

namespace CSF {

using internal::CConfigStore;

// Loads the saved values into memory once, rebuilds a group's file contents from the values and
// saved rows in memory, and writes a set of files through the store. Load reads the definitions
// and then the saved files, unprotected parts before protected ones; each file's values go into
// m_Vars and its rows into the owning list, while its raw values and version wait in
// m_PendingSaved until HandOverSaved gives them to the group's handler. m_Lock guards memory and
// m_WriteLock keeps disk writes apart; WriteFiles takes the write lock first and the memory lock
// inside it, and ClearSavedSettings takes them one after the other, never nested the other way.
// ClearSavedSettings drops every unprotected saved mark and saved row before removing the files.
void CServerDataEngine::Load()
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    if (m_Impl->m_Loaded) {
        return;
    }
    // Set before any loading, so a later call, including one made on this thread while loading
    // runs under the recursive lock, returns at once; a load that fails part way is not retried
    // either.
    m_Impl->m_Loaded = true;
    if (!m_Impl->m_Options.definitionsPath.empty()) {
        // Missing or unreadable definitions only log a warning; the saved values are still loaded.
        if (!m_Impl->m_Defs.Load(m_Impl->m_Options.definitionsPath)) {
            m_Impl->m_Log.warn("%s()%d: no parameter definitions from %s; every parameter is dynamic", __func__, __LINE__,
                               m_Impl->m_Options.definitionsPath.c_str());
        }
    }
    m_Impl->LoadSaved();
}

bool CServerDataEngine::ClearSavedSettings()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        for (auto& [name, insts] : m_Impl->m_Vars) {
            for (auto& [inst, var] : insts) {
                // Protected values keep their saved mark and file name; only unprotected ones are
                // forgotten.
                if (var.saved && !var.prot) {
                    var.saved = false;
                    var.file.clear();
                }
            }
        }
        for (auto& [lower, list] : m_Impl->m_Groups) {
            for (auto& g : list) {
                // Only the saved set is cleared: the rows stay live in memory, so the next save
                // writes the group file without them.
                g->savedRows.clear();
            }
        }
    }
    // Not in the middle of a save that would put a file back.
    std::lock_guard<std::mutex> writeLock(m_Impl->m_WriteLock);
    // Taken only after the memory lock is released, so it is never waited for while m_Lock is
    // held, which is the reverse of WriteFiles' order. With persistence off there is nothing on
    // disk and the call succeeds.
    return !m_Impl->m_Options.persist || m_Impl->m_Store.RemoveAll(false);
}

// ---- loading ---------------------------------------------------------------------------------

void CServerDataEngine::Impl::LoadSaved()
{
    if (!m_Options.persist) {
        return;
    }
    // A save that a power cut interrupted is finished or dropped as a whole first.
    m_Store.Recover();
    // Unprotected parts are read first, so a name and instance found in both parts ends with the
    // protected value and prot set, because LoadFile overwrites.
    for (bool prot : {false, true}) {
        for (const auto& [file, content] : m_Store.ReadAll(prot)) {
            LoadFile(file, content, prot);
        }
    }
}

// One file the store has checked (CConfigStore::IsValidContent).
void CServerDataEngine::Impl::LoadFile(const std::string& file, const CParam& content, bool prot)
{
    // "Serial.1" gives the group "Serial" at instance ".1"; a file of the global group adds values
    // only, never rows.
    const auto [groupName, inst] = SplitFile(file);
    const CParam& vars = content["vars"];
    for (size_t i = 0; i < vars.Length(); ++i) {
        const std::string name = vars.GetKey(i);
        const CParam& insts = vars[i];
        for (size_t j = 0; j < insts.Length(); ++j) {
            // operator[] creates the entry when it is missing, so saved values exist even for
            // names no group has declared yet.
            auto& var = m_Vars[name][COid(insts.GetKey(j))];
            var.value = insts[j].ToString();
            var.saved = true;
            var.prot = prot;
            var.file = file;
        }
    }
    const CParam& rows = content["rows"];
    if (rows.Length() > 0 && groupName != internal::GLOBAL_GROUP) {
        // Creates the list when its owner has not declared it yet; EnsureGroup only ever turns
        // isList on, so a later CreateGroup leaves it a list.
        Group_t& g = EnsureGroup(groupName, inst, true);
        for (size_t i = 0; i < rows.Length(); ++i) {
            const COid row(rows[i].ToString());
            g.rows.insert(row);
            // Loaded rows are both live and saved, so BuildFile writes them back on the next save
            // of this file.
            g.savedRows.insert(row);
        }
    }
    // Keyed by file name, as HandOverSaved looks it up by g.FileName(); the two parts of one file
    // merge name by name, the protected one loaded last.
    auto& pending = m_PendingSaved[file];
    for (size_t i = 0; i < vars.Length(); ++i) {
        pending.first[vars.GetKey(i)] = vars[i];
    }
    // A file without a version reads with 0 as the fallback.
    pending.second = content["version"].ToUInt32(0);
}

// Hands the saved values of a group to its handler when it is created.
void CServerDataEngine::Impl::HandOverSaved(Group_t& g)
{
    CParam saved;
    uint32_t version = 0;
    ICsfHandler* handler = nullptr;
    std::string name;
    COid inst;
    {
        // The entry is copied and erased under the lock and the handler is called outside it, so
        // saved values reach a handler at most once.
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        handler = g.handler;
        if (!handler) {
            // With no handler the entry stays pending, so a later CreateGroup or CreateList that
            // supplies a handler still hands the values over.
            return;
        }
        auto it = m_PendingSaved.find(g.FileName());
        if (it == m_PendingSaved.end()) {
            return;
        }
        saved = it->second.first;
        version = it->second.second;
        m_PendingSaved.erase(it);
        name = g.name;
        inst = g.inst;
    }
    // Migration runs only when the file's version differs from the current definitions' version,
    // and always before ProcessSavedVars.
    if (version != m_Defs.Version()) {
        CallHandler(handler, [&](ICsfHandler* h) { return h->MigrateSavedVars(name, inst, saved, version, m_Self); });
    }
    CallHandler(handler, [&](ICsfHandler* h) { return h->ProcessSavedVars(name, inst, saved, m_Self); });
}

// ---- building and writing --------------------------------------------------------------------

// The contents of one group file (saved or protected part).
CParam CServerDataEngine::Impl::BuildFile(const std::string& file, bool prot) const
{
    CParam vars(CParam::TYPE_OBJECT);
    for (const auto& [name, insts] : m_Vars) {
        for (const auto& [inst, var] : insts) {
            // A value goes into the file it was marked with, and only into the part, saved or
            // protected, that matches its prot flag.
            if (var.saved && var.prot == prot && var.file == file) {
                vars[name][inst.OidStr()] = CParam(var.value);
            }
        }
    }
    CParam rows(CParam::TYPE_ARRAY);
    // Rows are written only in the unprotected part; the protected part always carries an empty
    // rows array.
    if (!prot) {
        for (const auto& [lower, list] : m_Groups) {
            for (const auto& g : list) {
                if (g->FileName() == file) {
                    for (const auto& r : g->savedRows) {
                        rows.AddParam(CParam(r.OidStr()));
                    }
                }
            }
        }
    }
    CParam content(CParam::TYPE_OBJECT);
    // The current definitions' version is stamped, so after a reload HandOverSaved migrates only
    // if the definitions have changed since.
    content["version"] = CParam::FromUInt(m_Defs.Version());
    content["vars"] = vars;
    content["rows"] = rows;
    return content;
}

std::pair<std::string, COid> CServerDataEngine::Impl::SplitFile(const std::string& file) const
{
    // Splits at the first dot: "Serial.1.2" gives "Serial" and ".1.2", and "Global" with no dot
    // gives an empty instance.
    const auto dot = file.find('.');
    if (dot == std::string::npos) {
        return {file, COid()};
    }
    return {file.substr(0, dot), COid(file.substr(dot))};
}

bool CServerDataEngine::Impl::WriteFiles(const Files_t& files)
{
    // With persistence off, or nothing to write, saving counts as done.
    if (!m_Options.persist || files.empty()) {
        return true;
    }
    // Held across building and writing, so two saves never interleave; the memory lock is held
    // only while the contents are built and is released before the store writes.
    std::lock_guard<std::mutex> writeLock(m_WriteLock);
    std::vector<CConfigStore::FileWrite_t> writes;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        for (const auto& file : files) {
            // Both parts of every file are written, even when only one changed, with a flag
            // telling the store whether a part has no values and no rows.
            for (bool prot : {false, true}) {
                CParam content = BuildFile(file, prot);
                const bool empty = content["vars"].Length() == 0 && content["rows"].Length() == 0;
                writes.push_back({file, prot, std::move(content), empty});
            }
        }
    }
    if (!m_Store.WriteTogether(writes)) {
        // The message names only the first file of the set, though the files are written together.
        m_Log.error("%s()%d: cannot save %s", __func__, __LINE__, files.begin()->c_str());
        return false;
    }
    return true;
}

} // namespace CSF
